#pragma once
// The service-flag application: a call row of "cobjs" whose "type" is
// "srvflag", the caller working the flag ("iu") by phone. An admitted
// caller (or one who typed the flag's access code) toggles a manual flag,
// or reaches the menu of a clock flag that moves today's start or end of
// the schedule or marks today as a holiday or not; the menu writes only
// the flag's one-day override ("today").
//
// The object keeps nothing between events: it is built over the call row,
// one method runs, the destructor writes back the changed "is", "i1",
// "if". The access code typed is kept in memory only (starcode_pins.h),
// never in "i1" or a log line. The call's timer "true" (60 s, restarted on
// every key) ends it.
//
// Control half, ctrl_run_mutex held.
#include "core/str.h"

class srvflag_call {
public:
    // leg 0: the call's "leg".
    srvflag_call(int call, int leg);
    ~srvflag_call();
    srvflag_call(const srvflag_call&) = delete;
    srvflag_call& operator=(const srvflag_call&) = delete;

    void start();
    void on_dtmf(const str& key);
    void on_eof();
    void on_timeout();
    bool is_caller_allowed() const;
    void on_authorized();
    void set_state(const str& new_state);
    str state_prompts() const;
    bool play_prompts();
    void stop_prompts();

private:
    void time_key(const str& key);

    str leg_call_id;
    int call;
    int leg;
    int flag;
    int flag_row;
    str state, digits, prompts;
    str read_state, read_digits, read_prompts;
};

// The flag's "allow_ext" admits the extension ("**" everybody, empty
// nobody; hotel and resident extensions never).
bool may_use_service_flag(int flag, int extension);
// The flag's local date "YYYY MM DD".
str flag_today_text(int flag);
// The schedule with its first range starting at start / its last range
// ending at end.
str set_schedule_start(const str& schedule, const str& start);
str set_schedule_end(const str& schedule, const str& end);
// The account's name against a list of words: "*", "low-high" integer
// ranges, dial patterns; an empty list gives fallback.
bool is_account_in_list(int account, const str& list, bool fallback);
// Whether typed digits form a time of day (wake-up code, flag menu);
// ended: "#" was pressed.
bool is_complete_time_entry(const str& digits, bool ended);
