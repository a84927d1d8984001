#pragma once
// The keep-alive job: every 15 seconds of wall time it checks the system's
// health and carries out requested reboots and exits.
#include "core/timer.h"

extern timeout& keep_alive_timer;
// The job itself, run from keep_alive_timer on the job queue.
void keep_alive_job();
