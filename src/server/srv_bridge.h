#pragma once
// The command and event queues: the only road between the halves.
//
// Commands: control-half code (main thread, job thread; ctrl_run_mutex held)
// appends with nastel_post; nastel_flush, at the top of every pass of the
// main loop and the job loop, hands over what was posted. Both loops run
// the drains themselves (nastel_flush_runs_drains), so a received SIP packet
// is dispatched, and the events it gives handled, by the main loop that read
// it, without waking the SIP timer thread and the job thread: when
// srv_run_mutex is free, the flush takes it (ctrl_run_mutex before
// srv_run_mutex, as the lock order allows; never waiting for a busy server
// thread) and runs nastel_soap on its own thread, lets it go, runs the
// events that gave (meltrix_soap, ctrl_run_mutex being held) and goes round
// again for the commands those posted, a bounded number of rounds; so an
// event's commands and the events they give are handled without waking
// another thread. Otherwise, and on any other thread, the flush schedules
// nastel_soap on the SIP timer queue; there, in the SIP timer thread with
// srv_run_mutex held, it takes every command posted so far off in one
// locked step and dispatches them with the queue mutex released, then looks
// again for those posted meanwhile (the event drain does the same). Either
// way one thread at a time drains each queue, oldest first, so both stay in
// posting order.
//
// Events: server-half code (SIP timer, SIP client and RTP threads, or a
// control loop's flush; srv_run_mutex held) appends with out_post. Posted
// from a server loop's own thread, the events wait for out_flush at the top
// of that loop's next pass, which schedules meltrix_soap
// on the job queue once for all the events of the job just run; posted from
// a control loop's thread, they wait for its next flush, which runs them;
// while a control loop's flush runs, it watches the queue and takes every
// event that arrives before it ends, so nothing is scheduled meanwhile;
// posted from anywhere else, the event schedules it at once when the queue
// was empty (a fuller queue has its run scheduled, running or promised by a
// flush, and that run empties it).
//
// Locks: a queue mutex is held only for one list operation and the pending
// flag, and nothing else is taken while it is held; the timer mutex is taken
// after it is released. So a run mutex may be held while a queue mutex or
// the timer mutex is taken, never the reverse, and posting never waits for
// the other half.
//
// Bound: the command queue drops received SIP packets (command 38 with a
// packet) while it holds command_queue_high_water messages or
// command_queue_high_water_bytes bytes, and counts them; every other command
// is always queued, so a UDP flood cannot grow memory without limit and no
// state change of the control half is ever lost.
#include <cstdint>

#include "core/str.h"
#include "server/srv_dispatch.h"
#include "system/srv_registry.h"

// Appends one command (one outer element). Thread-safe; never blocks on the
// server half. A command built for the post alone is handed over whole.
void nastel_post(const str& message);
void nastel_post(str&& message);
// Hands over the posted commands; nothing when none was posted. On a
// control loop's thread (nastel_flush_runs_drains; ctrl_run_mutex held) it
// runs them, and the events, as the header comment says; a flush inside
// that flush (from a handler) leaves its work to the outer one.
void nastel_flush();
// The calling thread runs a control loop (main loop, job loop) that holds
// ctrl_run_mutex whenever it flushes and flushes at the top of every pass.
// Once, at the loop's start.
void nastel_flush_runs_drains();
// The run: dispatches every queued command, oldest first, the ones posted
// meanwhile included, so the next flush schedules no run for them. SIP timer
// thread or a control loop's flush, srv_run_mutex held.
void nastel_soap();
// Commands waiting ("srv_queue" of the memory report).
int64_t command_queue_size();
// Received SIP packets dropped at the high-water mark since start.
int64_t command_queue_dropped();
extern int64_t command_queue_high_water;         // messages (10000)
extern int64_t command_queue_high_water_bytes;   // bytes (32 MiB)

// Appends one event; schedules the handling in the job thread when the
// queue was empty, or leaves that to the next out_flush of a server loop.
// An event built for the post alone is handed over whole.
void out_post(const str& message);
void out_post(str&& message);
// The calling thread runs a server loop whose every pass starts with
// out_flush: its events wait for that flush. Once, at the loop's start.
void out_post_flushed_by_loop();
// Schedules the event job when a loop's events wait for it.
void out_flush();
// The event-processing job (job thread, or a control loop's flush; under
// ctrl_run_mutex): takes the events out of event_queue (system/threads.h),
// all that wait in one locked step, and dispatches them with the queue
// mutex released. Runs until it finds the queue empty.
void meltrix_soap();

// Command 60: one setting (name and text) for the server half's copy.
void post_setting(const str& name, const str& text);
// Posts all 424 settings (as the registry holds them), then "finished" with
// "true", then every domain's log settings, to the server half. Once, at
// start-up.
void registry_post_all();
// Command 77: a domain's log settings text for its SIP log filter
// (built with the filter's handler, trusted_commands.cpp).
void set_sip_filter(int domain_row, const str& text);
