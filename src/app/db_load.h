#pragma once
// The run-time state that lives beside the tables, rebuilt at the end of
// every database load: registration expiries on this run's monotonic clock,
// the registration index, per-extension presence, trunk status and the
// manual access lists.
//
// Runs under ctrl_run_mutex (or in start-up before the threads exist).
void refresh_runtime_state();
