#pragma once
// Conference rooms: the "conference" call-object class. A caller of a room
// chooses a language, hears the welcome, types a PIN, may record a name,
// and enters the room, where the server half mixes every port of the same
// conference number; the entry and hang-up rules (tones, recording,
// moderator mute rules, music for a lone participant) are here as well.
//
// A conference is the set of call rows with the same owner "iu" and the
// same conference number "i4": "-" and the room's (or owner's) account for
// rooms and calls put into a conference, the "schedules" row number for a
// scheduled conference (never its PIN: PINs of other rooms or tenants can
// be equal, and "0123" and "123" are one number to the mixer).
//
// The class keeps nothing between events: it is built over the call row for
// one event and writes back the cells it changed. Control half,
// ctrl_run_mutex held.
#include <vector>

#include "core/str.h"
#include "pbx/call/hold_music.h"

struct call_class;

class conference_call {
public:
    // leg 0: the call's "leg".
    conference_call(int call, int leg);
    ~conference_call();
    conference_call(const conference_call&) = delete;
    conference_call& operator=(const conference_call&) = delete;

    // A new caller of the room: answered, admission begun, 90 s to get in.
    void start();
    // An answered call straight into the owner's conference.
    void enter(int owner);
    // An accepted call-out of the owner (with a schedule: of that schedule).
    void join_from_callout(int owner, const str& number, int schedule_row);
    void on_playback_end();
    void on_dtmf(const str& key);
    // Mails the participant list to the account (its "email_address").
    void send_participant_list(int recipient);
    void on_timeout();
    void on_hangup();

    void set_state(const str& next);
    str state_prompts();
    str initial_state();
    bool play_next_prompt();
    void admit();
    bool needs_pin();
    int count_participants(bool in_room_only);
    str intro();
    bool recording_enabled();
    int domain();
    // The room's rules; a schedule's value, when set, overrides the room's.
    str moderator_enter_rule();
    str moderator_exit_rule();
    bool moderator_present();
    bool is_last_moderator();
    bool music_source(hold_music& music);
    void start_music();
    void stop_music_of_others(int spared_call);

    str port_id;
    int call = 0;  // 0 after a hand-over: nothing is written back
    int leg = 0;
    str state;       // "is"
    str digits;      // "i1"
    str command;     // "i2"
    str role;        // "i3" first field: "chair", "participant" or ""
    str prompts;     // "if"
    str conference;  // "i4"
    int schedule = 0;  // "i3" second field
    str name_file;   // "i6"

private:
    // The keypad commands inside the room.
    void on_room_key(const str& key);
    void enter_room();
    void store_conference(const str& number);
    void music_rule();
    str room_cell(const str& column);
    str schedule_cell(const str& column);
    str orig_is, orig_if, orig_i1, orig_i2, orig_i3, orig_i4, orig_i6;
};

// The registry row of the type "conference" (call_objects.cpp).
call_class conference_call_class();
// "recordings/conference<number>.wav": the recording of a scheduled
// conference, named by its schedule row number.
str conference_recording_path(int number);
// Whether the control half has a running recording of the conference.
bool is_conference_recording(int number);
// The languages a room offers: its "conflangs" that the system has.
void conference_languages(int call, std::vector<str>& out);
