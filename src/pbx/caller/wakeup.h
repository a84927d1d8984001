#pragma once
// The wake-up list: calls the system places at a given time (the daily
// wake-up call of an extension, callbacks, cell-phone callbacks, the joins
// of a scheduled conference), in one process-wide list ordered by due time.
// Elements with equal due times keep the order they were added in. The
// list lives in memory only (callbacks are lost with the process; wake-up
// times are rebuilt from the "wakeup" settings at start).
//
// Built in pbx/srvflag/wakeup_list.cpp. Control half, ctrl_run_mutex held.
#include <cstdint>
#include <map>

#include "core/clock.h"
#include "core/str.h"

// An element: whose call, its kind ("wakeup", "callback", "cell_callback",
// "conf_join") and two values whose meaning the kind gives.
struct wakeup_element {
    int account = 0;
    str kind;
    str value1;
    str value2;
};

// Inserts an element and fires what is due at once (an element already due
// fires during the add).
void add_wakeup_element(time_ms due, int account, const str& kind, const str& value1, const str& value2);
// reference 0: the earliest element of the account and kind; otherwise
// every one of them whose second value is the reference.
void remove_wakeup_elements(int account, const str& kind, int reference);
// Fires at most ten due elements (keep-alive job, and every add).
void process_wakeup_elements();
// At start: the "wakeup" elements again from the extensions' settings.
void load_wakeup_elements();
// The next moment the daily time ("h:mm") comes in the zone; within the
// current minute it is now.
time_ms next_daily_time(const str& time, const str& zone);

// The list as it stands (memory report, tests).
const std::multimap<time_ms, wakeup_element>& wakeup_list();
void clear_wakeup_list();
