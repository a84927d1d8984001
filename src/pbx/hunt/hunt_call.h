#pragma once
// Hunt groups: a call to a "hunts" account rings the group's members in up
// to three stages, one stage after the other, and then goes to the group's
// final destination or ends busy. Before the first stage the group may
// divert the call (spam callers, night service).
//
// A group keeps nothing in memory between the events of a call: the call
// is a "cobjs" row of type "hunt" whose "iu" is the group. For each event a
// hunt_call is built on the stack over the row, one method runs, and the
// destructor writes back the two columns it keeps ("is": the stage, "i2":
// the number a click-to-hunt call dials once a member answers). A method
// that hands the call to another application sets call_id to 0, and then
// nothing is written. The round-robin memory lives in the group's "hunts"
// row.
//
// Control half (main or job thread), ctrl_run_mutex held; one event at a
// time per call.
#include <set>
#include <vector>

#include "core/str.h"

struct leg_response;
struct call_class;

class hunt_call {
public:
    // leg 0: the call's own primary leg ("leg" of the row).
    hunt_call(int call, int leg);
    ~hunt_call();
    hunt_call(const hunt_call&) = delete;
    hunt_call& operator=(const hunt_call&) = delete;

    // ---- the call as a whole
    // destination: empty for a call routed to the group; the number a
    // click-to-hunt call dials once a member answers.
    void start(const str& destination);
    void next_stage();
    void timeout(const str& name);
    // Whether a hold is passed on to the other side.
    bool hold() const;
    void music_on_hold_source(str& source, str& seek, int& volume, int& moh_row) const;
    void hangup(int leg, int primary_leg);
    void ring_caller(const str& prompt);
    bool all_members_unregistered() const;
    // The destination of the first night-service rule that holds, else empty.
    str night_service_destination() const;

    // ---- the members' calls
    // 1: something rings (or the call went to an IVR node), 0: nothing.
    int start_member_calls(int stage_index, const str& new_list, const str& previous_list, const str& ring_time,
                           bool previous_missed);
    // account may become the target of the member's call forwarding.
    bool member_available(int& account) const;

    // ---- the members' answers
    void member_ringing(const leg_response& response);
    // 1: the core connects the answering leg with the caller.
    int member_answered(const leg_response& response, bool internal);
    void member_failed(int code, const leg_response& response);
    void member_dtmf(const str& port, const str& digits);
    void member_playback_end(const str& port);
    void inject_leg_response(int leg, int code);
    int play_to_member(int leg, const str& prompts);

    str leg_port;           // legs "id" of leg_id
    int call_id = 0;        // 0: handed on, nothing is written back
    int leg_id = 0;         // the caller's leg; 0 for click-to-hunt until answered
    int group_id = 0;       // cobjs "iu"
    int domain_id = 0;
    str stage;              // cobjs "is"
    str dial_after_answer;  // cobjs "i2"

private:
    int hunts_row() const;
    str group_column(const str& column) const;
    str group_name() const;
    void hangup_busy();

    str loaded_stage;
    str loaded_dial_after_answer;
    // The hunt hung the call up in this event (no destination, a loop): the
    // row lingers until its legs are gone, but nothing waits any more.
    bool hung_up = false;
    // The group's "hunts" row once asked for: an event reads several of
    // the group's columns.
    mutable int group_row = 0;
};

// "the text itself" for an integer, "" for the empty text, else "10".
str hunt_stage_duration(const str& text);
// Places a call that rings the group's members and connects the first who
// answers to number.
void click_to_hunt(int group, const str& number);
// The member names of a member list: split at blanks, empty fields dropped.
std::vector<str> hunt_member_names(const str& list);

// The registry row of the type "hunt" (call_objects.h).
call_class hunt_call_class();

// The confirmation prompt a cell phone hears before it is connected.
const str& hunt_connect_prompt();
