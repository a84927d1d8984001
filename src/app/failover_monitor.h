#pragma once
// The failover monitor of a standby installation (its state and the gate it
// closes are system/failover.h). It polls the primary over HTTP every
// interval seconds; after the configured number of failed checks it asks a
// reference host, and when that one answers it takes over: it loads the
// database, registers every trunk again and sends the configured action
// URL.
//
// The settings live in "meltrix-failover.xml" in the server directory.
// Everything here runs with ctrl_run_mutex held (job thread for the poll
// and time-outs, main thread for the other completions, REST and start-up).
#include "core/str.h"
#include "system/failover.h"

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
