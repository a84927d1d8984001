#pragma once
// The command and event queues: the only road between the halves.
//
// Commands: control-half code (main thread, job thread; ctrl_run_mutex held)
// appends with nastel_post; nastel_flush, at the top of every pass of the
// main loop and the job loop, schedules nastel_soap on the SIP timer queue
// when something was posted; nastel_soap, in the SIP timer thread with
// srv_run_mutex held, takes the commands off one at a time and dispatches
// each with the queue mutex released.
//
// Events: server-half code (SIP timer, SIP client and RTP threads;
// srv_run_mutex held) appends with out_post. Posted from a server loop's
// own thread, the events wait for out_flush at the top of that loop's next
// pass, which schedules meltrix_soap (system/threads.h) on the job queue
// once for all the events of the job just run; posted from anywhere else,
// the event schedules it at once when the queue was empty (a fuller queue
// has its run scheduled, running or promised by a flush, and that run
// empties it).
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

// Appends one command (one outer element). Thread-safe; never blocks on the
// server half.
void nastel_post(const str& message);
// Schedules the run of the posted commands; nothing when none was posted.
void nastel_flush();
// The scheduled run: dispatches every queued command, oldest first, the
// ones posted meanwhile included. SIP timer thread, srv_run_mutex held.
void nastel_soap();
// Commands waiting ("srv_queue" of the memory report).
int64_t command_queue_size();
// Received SIP packets dropped at the high-water mark since start.
int64_t command_queue_dropped();
extern int64_t command_queue_high_water;         // messages (10000)
extern int64_t command_queue_high_water_bytes;   // bytes (32 MiB)

// Appends one event; schedules the handling in the job thread when the
// queue was empty, or leaves that to the next out_flush of a server loop.
void out_post(const str& message);
// The calling thread runs a server loop whose every pass starts with
// out_flush: its events wait for that flush. Once, at the loop's start.
void out_post_flushed_by_loop();
// Schedules the event job when a loop's events wait for it.
void out_flush();

// Command 60: one setting (name and text) for the server half's copy.
void post_setting(const str& name, const str& text);
// Command 77: a domain's log settings text for its SIP log filter
// (built with the filter's handler, trusted_commands.cpp).
void set_sip_filter(int domain_row, const str& text);
