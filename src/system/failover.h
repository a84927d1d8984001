#pragma once
// The failover monitor's state as the table database sees it. While failover
// is configured and this system is the standby, tables load no rows and
// write no files.
#include "core/str.h"

// Placeholder until the failover monitor exists: the two values below are
// its state (interval 0: not configured; taken_over: the monitor has taken
// over from the primary).
extern int failover_interval;
extern bool failover_taken_over;

// True when failover monitoring is configured (its interval is above 0).
bool is_failover_configured();
// True unless the failover monitor has taken over.
bool is_failover_standby();

// Reads "meltrix-failover.xml" in server_dir, quietly (placeholder: reads
// nothing).
void load_failover_settings();

// The failover settings as one JSON object: "interval", "failures",
// "primary", "validate", "actionurl" (an object) and "state".
// Placeholder: the interval above, the other values empty, "starting".
str get_failover_settings_json();
// Takes "interval", "failures", "primary", "validate" (strings) and the
// object "actionurl" of the request; an absent member keeps its value.
// Placeholder: takes nothing (an interval set here would make this system
// a standby whose tables write no files); writes no file, starts no timer.
void set_failover_settings(const str& request);
