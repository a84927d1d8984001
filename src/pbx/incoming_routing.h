#pragma once
// The routing and set-up of an incoming call that passed the intake.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

struct incoming_call_event;

void process_incoming_call(incoming_call_event& call, const str& score, const str& melody);
