#pragma once
// Joining the leg that answered to the caller. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// The ports are the legs' "id" texts; primary_port may be empty.
void connect_answered_leg(int call, int primary_leg, const str& primary_port, int answering_leg,
                          const str& answering_port);
