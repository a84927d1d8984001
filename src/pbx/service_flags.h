#pragma once
// Time-based service flags.
//
// Placeholder until the star codes and service flags exist (SEAMS.md): no
// flag is evaluated.

// Evaluates the service flags and returns the seconds to the next run of
// the keep-alive job: 15 minus the wall-clock seconds modulo 15 (1 to 15).
int service_flag_tick();
