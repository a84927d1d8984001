#pragma once
// The start of the threads that system/threads.h lists, and the job
// thread's loop.

// Names the run mutexes, applies thread_level, switches locking on and
// creates the six threads. Once, from run_server.
void start_threads();
// The job thread: runs one due job of the job queue per pass, holding
// ctrl_run_mutex. Never returns.
[[noreturn]] void* cthread_func(void* argument);
