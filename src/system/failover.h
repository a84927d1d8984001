#pragma once
// The failover state. A second installation can stand by for a primary
// one: while monitoring is configured (an interval above 0) and it has not
// taken over, its tables load no rows and write no files and its settings
// are not saved. The monitor that polls the primary and takes over is
// app/failover_monitor.h; the storage layers only read the state here.
//
// The state is written with ctrl_run_mutex held (job thread for the poll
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
// The gate closed or opened again (the monitor's settings were loaded, or
// it took over): the next dropped write of each kind is logged again.
void forget_noted_standby_writes();
