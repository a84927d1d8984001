#pragma once
// Calls the exchange places itself (type "caller"): camp-on callbacks,
// voicemail announcements, click-to-dial, conference invitations, wake-up
// calls, queue calls, callbacks and faxes. The first party is called at
// once; what its answer, keys, silence or refusal do depends on the mode
// ("is").
//
// Like every call object it keeps nothing between events: built over the
// call row for one event, the destructor writes the changed columns back.
// A method that hands the row to another class sets `call` to 0.
// Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

struct call_class;
struct leg_response;

class caller_call {
public:
    // leg 0: the call's own leg ("leg" of the row).
    caller_call(int call, int leg);
    ~caller_call();
    caller_call(const caller_call&) = delete;
    caller_call& operator=(const caller_call&) = delete;

    // A new "caller" row for the account; reference: the "id" the starting
    // interface finds the call by again.
    static caller_call* create(int account, const str& from, const str& to, const str& reference);

    // -- the starters; a first party that cannot be called ends the call
    // with 486 "Busy Here".
    void start_camp(const str& number, int flag, int seconds);
    void start_mwi(const str& number, int seconds);
    bool start_c2d(const str& to, const str& from, const str& caller_id, int seconds);
    bool start_c2d2(const str& to, const str& from, const str& caller_id, int seconds);
    void start_jc(const str& number, const str& second_number, int conference, int seconds);
    // False when the room could not be rung at all (the call has then
    // ended).
    bool start_wakeup(const str& number, const str& second_number, int seconds);
    void start_fax(const str& number, const std::vector<str>& pages, int seconds);
    // A queue's callback or list number: entry is the "outbounds" row the
    // call serves (kept in "i5"); dial_plan 0: the queue's own. False when
    // the number cannot be called (the call has then ended).
    bool start_acd(const str& number, const str& second_number, int entry, int seconds, bool auto_answer,
                   int dial_plan = 0);
    void start_cb(const str& number, const str& second_number, int owner, int seconds);
    void start_ccb(const str& number, const str& second_number, int owner, int seconds);

    // Calls the first party; false when it cannot be called. dial_plan 0:
    // the account's own.
    bool dial(bool auto_answer, int dial_plan = 0);

    // -- the events of the call's legs
    void on_answer(const leg_response& response);
    void on_failure(int code, const str& failed_port, const str& extra_text);
    void on_timeout(const str& name, const str& argument, int timer_leg);
    void on_hangup(int hung_up_leg, int primary_leg);
    void on_eof();
    void on_dtmf(const str& digits);
    int on_hold();

    // The prompts the answered party hears.
    str build_prompt() const;
    // Presents `caller_id` as the calling number of the next dialling.
    void rewrite_from();
    // A "cb" call becomes an external call that asks for a number.
    void to_external_call();
    int get_domain() const;

    str port_id;
    int call = 0;
    int leg = 0;
    str mode;           // "is"
    int account = 0;    // "i1"
    int seconds = 0;    // "i2"
    str second_number;  // "i3"
    str first_number;   // "i4"
    int extra = 0;      // "i5"
    str caller_id;      // "i6"
    str orig_is, orig_i1, orig_i2, orig_i3, orig_i4, orig_i5, orig_i6;

private:
    bool finish_start(bool auto_answer);
    // The common part of the starters without a result.
    bool start_mode(const char* name, const str& first, int time, bool auto_answer);
    void dial_second_number(const str& number);
};

// Click-to-dial with a confirmation prompt (c2d) or without (c2d2): the
// account's phone "from" is called first, then "to". True when the first
// party is being called.
bool start_c2d_call(const str& reference, int account, const str& from, const str& to, const str& caller_id);
bool start_c2d2_call(const str& reference, int account, const str& from, const str& to, const str& caller_id);

// The wake-up time five minutes after the local time given, "%d:%d"
// (hour, minute); the day wraps at midnight.
str wakeup_snooze_time(int hours, int minutes);

// The registry row of the type "caller" (call_objects.h).
call_class caller_call_class();

// Ringing time of a first party whose starter gave no time of its own.
constexpr int caller_default_ring_seconds = 60;
