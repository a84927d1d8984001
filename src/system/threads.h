#pragma once
// The threads of the process, and who holds the two run mutexes (defined
// below the tables, in core/run_mutexes.h).
//
// The main thread runs the control loop and holds ctrl_run_mutex except
// while it waits; start_threads (app/thread_start.h), called once from it,
// makes six more:
//   1 RTP thread        run_nastel_rtp         srv_run_mutex
//   2 SIP thread        run_nastel_sip         srv_run_mutex
//   3 SIP timer thread  run_nastel_sip_timer   srv_run_mutex
//   4 job thread        cthread_func           ctrl_run_mutex
//   5 logging thread    run_logging_loop       neither
//   6 media-file thread run_media_file_thread  neither
// Lock order: ctrl_run_mutex before srv_run_mutex; the server threads never
// take ctrl_run_mutex. ctrl_run_mutex is held by one of the main thread and
// the job thread at a time, each releasing it only while it waits.
// Until start_threads switches locking on, every lock and ownership
// assertion of a debug_mutex does nothing (start-up runs alone).
//
// event_queue carries the server half's events to the control half: the
// server threads append under its mutex (out_post) and schedule
// meltrix_soap (server/srv_bridge.h) on the job queue; meltrix_soap, in the
// job thread or in the flush of a control loop (main thread, job thread),
// always under ctrl_run_mutex, takes all that are queued in one locked step
// and dispatches each with the mutex released, until none is left.
#include <cstddef>
#include <vector>

#include "core/mutex.h"
#include "core/run_mutexes.h"
#include "core/str.h"

struct srv_event_queue {
    debug_mutex mutex;
    // Swapped with the drain's batch (meltrix_soap): both keep their room,
    // so an event posted and dispatched allocates nothing of the queue's.
    std::vector<str> events;
    // The events a drain took out in one go; used by the one drain at a
    // time (ctrl_run_mutex held).
    std::vector<str> batch;
    // A server loop posted into the empty queue and schedules the run at
    // its next out_flush.
    bool pending = false;
    // A control loop's flush (nastel_flush) watches the queue and runs
    // what arrives before it ends: nobody schedules a run meanwhile.
    bool control_draining = false;
};
extern srv_event_queue& event_queue;

// The lock of the network configuration (net/network_flags.h says what it
// guards and who takes it).
extern debug_mutex network_config_mutex;

// "name=level" items, blank-separated: ctrl, srv, log, ip and str set the
// debug levels of ctrl_run_mutex, srv_run_mutex, log_mutex, the network
// configuration mutex and the string mutex; an unnamed one gets 0, other
// names are ignored, the last item naming a mutex wins.
void apply_thread_level(const str& text);
// The five levels apply_thread_level would set, in the order ctrl, srv,
// log, ip, str.
void parse_thread_level(const str& text, unsigned levels[5]);

// Events waiting, for reports.
size_t event_queue_size();

// The thread names as the system shows them (/proc/<pid>/task/*/comm).
extern const char* const thread_names[6];
