#pragma once
// The server half's own copy of the 423 system settings, and whether the
// calling thread runs the server half's commands for a control loop.
//
// The copy is fed only by command 60 (soap_setting, server/settings.h) and
// read only by server-half code holding srv_run_mutex and not
// ctrl_run_mutex (asserted), so it needs no lock of its own: it is changed
// and read under srv_run_mutex. The control half never reads it. The SIP
// stack and the call ports read it here, below the server half that feeds
// it.
#include "core/str.h"

// The server half's copy of a setting; empty outside 0..423.
str srv_read_registry(int index);
// The same copy read in place, for a caller that compares it or takes its
// number at once: valid until the next command 60.
const str& srv_registry_cell(int index);
// The number the copy reads as (str::to_int), and whether it is exactly
// "true": both kept by each store, so that a reader parses nothing. 0 and
// false outside 0..423.
int srv_registry_int(int index);
bool srv_registry_true(int index);

// Stores a value in the copy, without the reactions to a change (those are
// soap_setting's); an index outside 0..423 is ignored. For command 60 and
// for tests that need a value in the copy without a running server half.
void srv_store_setting(int index, const str& value);
// The same store, giving back the value it replaced (empty outside 0..423).
str srv_exchange_setting(int index, const str& value);

// True while a control loop's flush runs the commands on the calling
// thread: server-half code then runs with ctrl_run_mutex held as well. The
// command queue's flush sets and clears it around its run.
bool commands_run_by_control_loop();
void set_commands_run_by_control_loop(bool running);
