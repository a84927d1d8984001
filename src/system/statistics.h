#pragma once
// Statistics kept across restarts.
//
// Placeholder until the maintenance subsystem exists (SEAMS.md): nothing is
// read.

// Reads "stats.json" at start-up.
void read_stats_json();
