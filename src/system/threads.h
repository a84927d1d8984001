#pragma once
// The two run mutexes of the process. The control half (main thread and job
// thread) works while holding ctrl_run_mutex, the server half while holding
// srv_run_mutex; control code takes srv_run_mutex only while holding
// ctrl_run_mutex, server threads never take ctrl_run_mutex. Both exist from
// static initialisation; the thread start names them and sets their levels.
#include "core/mutex.h"

extern debug_mutex ctrl_run_mutex;
extern debug_mutex srv_run_mutex;
