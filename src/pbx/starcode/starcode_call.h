#pragma once
// The star-code application: a call row of "cobjs" whose "type" is
// "starcode". A user dialled a feature code (or another application handed
// one over); the recogniser acts on it and answers a state, whose prompts
// the object plays item by item; the dialog states take further keys.
//
// Like every call application the object keeps nothing between events: it
// is built over the call row for one event, one method runs, and the
// destructor writes back the columns that changed ("is", "if", "i1" to
// "i5"), the row saved once. An object whose call is 0 is detached: the
// call went to another application and nothing is written over its cells.
//
// Columns: "is" the state, "if" the prompts still to play, "i1" the typed
// input or the recogniser's argument, "i2"/"i3" dialog values, "i4" when
// the state was entered ("%d.%03d"), "i5" a per-dialog flag, "iu" the user.
// PINs typed on the phone never reach a cell (see starcode_pins.h).
//
// Control half, ctrl_run_mutex held; the object lives on one stack frame.
#include "core/str.h"

class starcode_call {
public:
    explicit starcode_call(int call);
    ~starcode_call();
    starcode_call(const starcode_call&) = delete;
    starcode_call& operator=(const starcode_call&) = delete;

    // ---- Entry and playback (starcode_call.cpp)
    // Runs the recogniser on the dialled text and plays its answer (or
    // hands the call to the mailbox).
    void process(const str& dialled, bool pin_checked);
    // Enters a state: call phase, entry time, its prompts started.
    void set_state(const str& new_state);
    // Plays the first pending prompt item; false when none is left.
    bool play_next_prompt();
    void on_eof();
    // 200 "Ok" with nothing to play: stops the prompt that is playing.
    void answer();
    // Ends the call with 486 "Busy Here".
    void hangup();
    void on_hangup(int hung_leg, int primary_leg);
    bool on_hold() const { return true; }
    // Whole seconds since the state was entered.
    int64_t seconds_in_state() const;

    // ---- Prompts of the states (starcode_prompts.cpp)
    str state_prompts();

    // ---- Recordings by code (starcode_recordings.cpp)
    // The recording value2 of "recs" marked heard ("r") or not heard.
    void mark_recording(bool heard);
    // Mails the user the call record of recording value2; false when the
    // recording has no record.
    bool send_recording_followup();
    // Moves value2 through the unheard recordings of the target; answers
    // the state to enter.
    str step_recording(int steps);
    // Undoes the recording of the instruction in input.
    void discard_recording();
    // Starts recording into the instruction's file and stores its value.
    void start_recording();

    // The row, 0 once detached.
    int call = 0;
    int leg = 0;
    int user = 0;
    int domain = 0;
    str state, input, value2, value3, entered, flag5, prompts;

    void detach() { call = 0; }
    str language() const;

private:
    int loaded_call = 0;
    str read_state, read_input, read_value2, read_value3, read_entered, read_flag5, read_prompts;
};

// The entry of a dialled code on the call (type "starcode" and its user
// already set by the caller). pin_checked: the user has proven who they are
// (the recorder asks no PIN then).
void process_star_code(int call, const str& code, bool pin_checked);

// A DTMF key on a star-code call (starcode_dialog.cpp).
void star_code_dialog(starcode_call& object, const str& key);

// The action keyword for a dialled code (starcode_recogniser.cpp); acts on
// the codes that need no further input at once. May change i1 to i3, the
// user and (to 0) the call of the object.
str recognize_star_code(starcode_call& object, const str& dialled, bool pin_checked);

// The press prompt of the key and "space10" after the prompt; "*" and "#"
// are said as star and pound (bi_press_star, bi_press_pound), the names
// the prompts ship under.
str append_press_prompt(const str& key, const str& prompt);
// The n-th (from 0) blank-separated entry of an extension's "callback"
// setting; empty for other accounts or when there is none.
str get_extension_callback_number(int account, int n);

// ---- Address-book lists and caller-ID (starcode_codes.cpp)
// Puts the number (empty: the user's caller of the last 300 seconds) on
// the user's address-book list by setting column to value; input gets the
// number. False when there was no number to put.
bool add_number_to_adrbook_list(starcode_call& object, int user, const str& number, const str& column,
                                const str& value);

// ---- Redirection of groups (starcode_redirection.cpp)
// Puts ("#t" and the destination first) or, with an empty destination,
// removes the unconditional redirection of a group; 1 when the user may
// redirect the group, else 0 (nothing changed).
int set_group_redirection(int domain, int user, int group, const str& table_name, const str& flag_column,
                          const str& night_column, const str& destination);
// The same for every enabled group of the table's type in the domain; the
// number of groups changed.
int set_all_group_redirections(int user, int domain, const str& table_name, const str& flag_column,
                               const str& night_column, const str& destination);

// ---- Call menu (starcode_menu.cpp)
// The party of parked call a joins the call of parked call b.
void bridge_parked_calls(int user, int call_a, int call_b);
// Moves a parked call into the user's conference: "trans", or "unavail".
str conference_parked_call(starcode_call& object, int parked, int user);
// Keys of the menu states ("cm", "cmd", "cmt", "cblist") and of "ob".
void call_menu_key(starcode_call& object, const str& key);
void number_entry_key(starcode_call& object, const str& key);
void callback_list_key(starcode_call& object, const str& key);
void outbound_list_key(starcode_call& object, const str& key);
// Keys of the recording states (starcode_recordings.cpp): true when the
// key was taken.
bool recording_key(starcode_call& object, const str& key);
// "#" or "*" in the redirection entry (starcode_redirection.cpp).
void apply_group_redirection(starcode_call& object, const str& destination);
