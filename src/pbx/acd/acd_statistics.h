#pragma once
// What the queues did on a day, for people and for the web interface: the
// statistics JSON of one or more queues (with a short-lived answer cache,
// since the web interface polls it), the agents' availability over a day,
// the statistics report of the report e-mail and the rows of the queue
// view.
//
// Control half, ctrl_run_mutex held: the functions read tables and write
// nothing but the answer cache (acd_containers().acd_cache), which
// acd_clear_cache empties per domain whenever a queue's state changes.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/str.h"
#include "db/resultset.h"

// One cached statistics answer.
struct acd_cache_entry {
    resultset acds;
    str day;
    time_ms begin;
    time_ms end;
    time_ms computed;
    str json;
};

// The periods of a day in which an agent was logged out of the queues or in
// do-not-disturb. The caller sets begin, end and now.
struct availability_window {
    time_ms begin;
    time_ms end;
    time_ms now;
    std::vector<std::pair<time_ms, time_ms>> intervals;
    time_ms since;  // unavailable since then, while the day runs; 0 unset
};

// The statistics of the queues acds of the domain for the day ("YYYYMMDD",
// local midnight begin, end = begin + 86400 s): calls waiting now, the
// day's finished calls, counters per queue and per agent. An identical
// request (same set, same day) at most 9 s after a computed one gets that
// answer again.
str acd_statistics_json(int domain, const resultset& acds, const str& day, time_ms now, time_ms begin, time_ms end);

// Fills intervals and since from the agent's "login" rows (all days, row
// order); the state before the first row counts as available.
void compute_agent_availability(int agent, availability_window& window);
// {"begin":..,"end":..,"now":..,"segments":[[s,e],..](,"since":..)} with
// times as seconds.milliseconds numbers.
str format_agent_availability_json(int agent, time_ms now, time_ms begin, time_ms end);

// The variables of the statistics report of a queue, text or HTML rows
// (format "txt" or anything else), over days days ending with the local day
// that was current 30 minutes before now.
using acd_report_variables = std::map<str, str>;
void acd_statistics_report(int acd, acd_report_variables& variables, int days, const str& format);
void acd_statistics_report(int acd, acd_report_variables& variables, int days, const str& format, time_ms now);

// The queue's calls as HTML rows for the queue view, with the label of the
// call's state and its waiting time.
str acd_waiting_calls_rows(int domain, int acd, const str& connected_label, const str& ringing_label,
                           const str& other_label);
str acd_waiting_calls_rows(int domain, int acd, const str& connected_label, const str& ringing_label,
                           const str& other_label, time_ms now);

// "" for 0, "MM:SS" below an hour, "H:MM:SS" from an hour on.
str acd_duration_text(int64_t seconds);
// "HH:MM" of a minute of the day, or with twelve "%2d:%02dA" up to 719
// and "%2d:%02dP" from 720 on (hours 12, 1 .. 11; 1440 reads 12:00A).
str acd_minute_of_day_text(int minutes, bool twelve);
