#pragma once
// The in-memory database of the control half, built at start-up (and again
// on a restart ordered from the administration side and on a failover
// take-over).
//
// Runs in the main thread before the other threads exist, later under
// ctrl_run_mutex.

// Settings (with the settings file), tables, rates, the corruption checks,
// the logging settings, and empty call tables. Ends the process (exit code
// 1) when the stored data cannot be read with the settings at hand, unless
// "--ignore-corrupt" was given.
void load_database();
// The phone and button-template data held in memory beside the tables.
void load_phone_buttons();
