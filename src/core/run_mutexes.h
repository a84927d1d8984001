#pragma once
// The two run mutexes: ctrl_run_mutex, held by whichever control-half thread
// (main thread, job thread) is running, and srv_run_mutex, held by whichever
// server-half thread (RTP, SIP, SIP timer) is. Who takes them, and in which
// order, is said in system/threads.h; the tables of the lower layers assert
// them, so they live here.
//
// Never destroyed, and built at compile time: they are ready before any
// dynamic initialiser runs, and a thread may still hold or wait for them
// while the process exits.
#include "core/mutex.h"

extern debug_mutex& ctrl_run_mutex;
extern debug_mutex& srv_run_mutex;
