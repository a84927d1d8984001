#pragma once
// Events of the server half about a call port's dialog for the control
// half. Built under srv_run_mutex in the thread that notices the event.
#include "core/str.h"

// Event 15: a key received on the port (element 19 the port index, 46 the
// key character).
void out_dtmf(int port_index, char key);
