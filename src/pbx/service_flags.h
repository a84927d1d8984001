#pragma once
// Time-based service flags.
//
// Placeholder until the star codes and service flags exist (SEAMS.md): no
// flag is evaluated.
#include "core/str.h"

// Evaluates the service flags and returns the seconds to the next run of
// the keep-alive job: 15 minus the wall-clock seconds modulo 15 (1 to 15).
int service_flag_tick();

// The current state of a service-flag account: "true" while it is on, else
// "false". Placeholder: every flag reads "false".
str service_flag_state(int account);
