#pragma once
// The failover monitor. A second installation can stand by for a primary
// one: while monitoring is configured (an interval above 0) and it has not
// taken over, its tables load no rows and write no files and its settings
// are not saved. It polls the primary over HTTP every interval seconds;
// after the configured number of failed checks it asks a reference host,
// and when that one answers it takes over: it loads the database, registers
// every trunk again and sends the configured action URL.
//
// The settings live in "meltrix-failover.xml" in the server directory.
// Everything here runs with ctrl_run_mutex held (job thread for the poll
// and time-outs, main thread for the other completions, REST and start-up).
#include "core/str.h"

enum failover_phase : int {
    failover_starting = 0,   // no answer of the primary yet
    failover_waiting = 1,    // the primary answered; watching it
    failover_verifying = 2,  // the primary failed; asking the reference host
    failover_active = 3,     // taken over
};

struct failover_monitor {
    int interval = 0;        // seconds between checks; 0: not configured
    int failures = 5;        // failed checks that start the verification
    str primary;             // URL fetched to check the primary
    str validate;            // URL of the reference host
    str action_url = "{}";   // JSON object text sent at take-over
    int phase = failover_starting;
    int failure_count = 0;   // consecutive failed primary checks
};
extern failover_monitor failover_state;

// True when failover monitoring is configured (its interval is above 0).
bool is_failover_configured();
// True unless the monitor has taken over.
bool is_failover_standby();
// Both: the standby gate is closed, and tables and settings are not
// written. Whatever is changed in memory meanwhile is gone at the take-over,
// which loads the database from disk; so the web interfaces refuse writes
// outright (web/http/standby_gate.h) and the storage layers report every
// write they drop through note_standby_write.
bool failover_blocks_writes();
// A write that the standby gate kept from disk: kind is "table" or
// "settings", name the table or file. The first of each kind since the gate
// closed is logged at level 2; any thread may call it.
void note_standby_write(const char* kind, const str& name);

// Start-up and system restart: the phase goes back to "starting", then the
// settings file is read quietly and, when it holds anything, the timer is
// set from it.
void load_failover_settings();
// Writes the settings file, then sets the timer.
void save_failover_settings();
// Arms the poll interval seconds from now, or clears it for interval 0.
void set_failover_timer();

// The settings and the phase as one JSON object: "interval", "failures",
// "primary", "validate", "actionurl" (raw JSON) and "state".
str get_failover_settings_json();
// Takes "interval", "failures", "primary", "validate" (strings only) and the
// object "actionurl" of the request (members sorted by name, values as
// strings); an absent member, or one of another kind, keeps its value. Then
// saves. The phase and the failure count stay.
void set_failover_settings(const str& request);

// The poll (timer callback on the job queue).
void poll_failover();
// The result of a check with its HTTP status (408: time-out, 500: no
// answer); judged by the phase it finds.
void on_failover_check(int status);
