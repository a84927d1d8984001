#pragma once
// The one way the system restarts the machine. Nothing else in the program
// calls reboot(2).
//
// The real restart runs only in a production run: start-up allows it when
// the process runs as a daemon (or as the child of a daemon respawn
// supervisor), so a foreground run ("--no-daemon", as `make run` starts it)
// and every test program refuse it. Tests install their own function
// instead.

// Set by start-up for a daemon run; false otherwise (and in tests).
extern bool machine_restart_allowed;

using machine_restart_fn = int (*)();
// nullptr restores the real restart.
void set_machine_restart_function(machine_restart_fn fn);

// Flushes the file systems and restarts the machine. Returns only when the
// restart was refused or failed (-1, logged).
int platform_restart_machine();
