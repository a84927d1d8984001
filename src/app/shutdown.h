#pragma once
// The orderly stop on SIGTERM and SIGINT.
//
// The signal handler does nothing but count the signal and write one byte
// to a pipe whose read end the control main loop polls; a second signal
// ends the process at once (status 1) from the handler. The main loop then
// stops in order (begin_stop, stop_done, finish_stop, all under
// ctrl_run_mutex): it takes no new connections, lets no new request in but
// those that end dialogs, hangs up every call (BYE on answered legs, 503 or
// CANCEL on the others), waits until the server half has ended the legs and
// the call records are written (at most stop_grace_ms), ends what is left
// at once, writes the large tables' pending rows and index records, logs
// "Shutting down" first and "Shut down" last, lets the log writer write
// what is queued and exits with status 0.
//
// A respawn supervisor passes each signal on to its child, which runs in
// its own process group (so that a Ctrl-C on the terminal reaches the child
// once, through the supervisor), and ends with the child instead of
// starting the next one.
#include <sys/types.h>

#include "core/clock.h"
#include "core/str.h"

// How long the stop waits for the legs to end before it ends them itself.
constexpr int stop_grace_ms = 3000;

// The server process's handlers of SIGTERM and SIGINT and the pipe. Once,
// at start-up; a failure to make the pipe is logged and leaves the default
// handlers (the signal then ends the process at once).
void install_stop_signals();
// Runs start (which makes threads) with the stop signals blocked, so that
// the threads it makes inherit the block and only the main thread takes
// the signals: no wait of another thread ends early for them.
void without_stop_signals(void (*start)());
// The pipe's read end for the poll set; -1 without one.
int stop_signal_fd();
// Empties the pipe; true when a stop signal arrived since the handlers were
// installed.
bool stop_requested();

// The stop's first step, in the main loop. Returns the number of calls
// hung up.
int begin_stop();
// Whether every call and leg is gone, or the grace time is over.
bool stop_done(time_ns started, time_ns now);
// Writes what waits for a later write: the queues' changed rows, rows and
// settings that a full disk refused (each failure logged), the large
// tables' pending records and the statistics file. Every way the process
// ends itself runs it first, under ctrl_run_mutex.
void write_held_back_changes();
// Ends what is left, writes the tables and the log, exits with status 0.
[[noreturn]] void finish_stop(int calls_hung_up);
// Whether a received SIP datagram may still enter while stopping: answers,
// and the requests that end a dialog or a transaction (BYE, CANCEL, ACK).
bool sip_allowed_while_stopping(const str& packet);

// The respawn supervisor: handlers that pass SIGTERM and SIGINT on to the
// current child.
void install_supervisor_signals();
void set_supervised_child(pid_t child);
// Whether the supervisor got a stop signal.
bool supervisor_stopping();
