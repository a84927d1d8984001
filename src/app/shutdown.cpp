#include "app/shutdown.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/log_writer.h"
#include "core/mutex.h"
#include "db/large_table.h"
#include "db/row_sync.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/call_port_alloc.h"
#include "pbx/acd/queue_row_saves.h"
#include "pbx/call/call_rows.h"
#include "pbx/records/statistics.h"
#include "system/settings_file.h"
#include "system/threads.h"

// Writes a profiling build's branch counts (linked only into one).
extern "C" void __gcov_dump(void) __attribute__((weak));

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define PBX_LEAK_CHECK 1
#endif

namespace {

// Written by the handlers (in whichever thread takes the signal); read by
// the main loop and the supervisor. Lock-free atomics are safe in a
// handler.
std::atomic<int> stop_signals{0};
std::atomic<pid_t> supervised_child{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);
int pipe_read = -1;
int pipe_write = -1;

void on_stop_signal(int)
{
    const int saved = errno;
    if (stop_signals.exchange(1) > 0)
        _exit(1);
    const char byte = 's';
    // A full pipe already wakes the loop: nothing is lost when this fails.
    const ssize_t written = write(pipe_write, &byte, 1);
    (void)written;
    errno = saved;
}

void on_supervisor_signal(int signal_number)
{
    const int saved = errno;
    stop_signals.fetch_add(1);
    const pid_t child = supervised_child.load();
    if (child > 0)
        kill(child, signal_number);
    errno = saved;
}

// The handler for both signals; restart is off for the supervisor, whose
// waits must end to see the stop.
void set_handlers(void (*handler)(int), bool restart)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// The first word of a request, empty for an answer or no SIP at all.
str request_method(const str& packet)
{
    const int blank = packet.find_char(' ');
    if (blank <= 0)
        return str();
    const str first = packet.left(blank);
    if (first.left(4) == "SIP/")
        return str();
    return first;
}

// Hangs up every call there is (503; at_once: finished now, else once its
// legs have gone); the number of calls. Collected first, since a hang-up
// may take rows out of the table, its own or another call's.
int hang_up_every_call(bool at_once)
{
    std::vector<int> calls;
    for (int call = tbl_cobjs.first(); call != 0; call = tbl_cobjs.next(call))
        calls.push_back(call);
    for (int call : calls)
        if (call_exists(call))
            hangup_call(call, 503, str("Service Unavailable"), at_once);
    return int(calls.size());
}

}  // namespace

void install_stop_signals()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        PBX_LOG(fac_general, 0, "Could not make the stop signal pipe (error %d): a signal ends the process at once",
                format_arg_int(errno));
        return;
    }
    pipe_read = fds[0];
    pipe_write = fds[1];
    set_handlers(on_stop_signal, true);
}

void without_stop_signals(void (*start)())
{
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    start();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

int stop_signal_fd()
{
    return pipe_read;
}

bool stop_requested()
{
    if (pipe_read >= 0) {
        char buffer[64];
        while (read(pipe_read, buffer, sizeof buffer) > 0) {
        }
    }
    return stop_signals.load() > 0;
}

int begin_stop()
{
    ctrl_run_mutex.must_own("begin_stop", 1);
    PBX_LOG(fac_general, 0, "Shutting down");
    const int calls = hang_up_every_call(false);
    PBX_LOG(fac_general, 5, "Hanging up %d calls", format_arg_int(calls));
    return calls;
}

bool stop_done(time_ns started, time_ns now)
{
    if (tbl_cobjs.first() == 0 && tbl_legs.first() == 0)
        return true;
    return now.value - started.value >= int64_t(stop_grace_ms) * 1000000;
}

void write_held_back_changes()
{
    ctrl_run_mutex.must_own("write_held_back_changes", 1);
    // The queues' last changes of their order of service wait for a timer.
    acd_save_queue_rows();
    // Rows whose files a full disk refused get one more try.
    const int unsaved = save_unsaved_rows_of_all_tables();
    if (unsaved > 0)
        PBX_LOG(fac_general, 0, "Shut down: %d changed rows could not be written (%s)", format_arg_int(unsaved),
                format_arg_str(write_error_reason()));
    if (!registry_save_kept())
        PBX_LOG(fac_general, 0, "Shut down: the changed settings could not be written to %s (%s)",
                format_arg_str(settings_file_path), format_arg_str(write_error_reason()));
    int count = 0;
    const schema_table* catalogue = schema_catalogue(count);
    for (int i = 0; i < count; i++)
        if (catalogue[i].large)
            catalogue[i].large->flush();
    // The call totals and the series since the last six-minute write, so
    // that the start after this stop goes on from them.
    write_stats_file();
}

void finish_stop(int calls_hung_up)
{
    ctrl_run_mutex.must_own("finish_stop", 1);
    // What the server half did not end in time is ended here, its records
    // written as an ordinary end writes them.
    const int calls = hang_up_every_call(true);
    if (calls > 0)
        PBX_LOG(fac_general, 1, "Ended %d calls that were still up", format_arg_int(calls));
    write_held_back_changes();
    // The RTP pairs kept bound for later calls are closed, and a port that
    // ends from now on closes its own.
    srv_run_mutex.lock("finish_stop", 2);
    set_rtp_pair_pool_capacity(0);
    srv_run_mutex.unlock("finish_stop", 3);
    PBX_LOG(fac_general, 0, "Shut down: %d calls ended, tables and call records written",
            format_arg_int(calls_hung_up));
    // That line is the last: the threads still running take no more. A
    // thread that passed its level check before this writes under log_mutex
    // too, and finds the global log closed.
    log_mutex.lock("finish_stop", 1);
    logging_active.store(false);
    global_log.stopped.store(true, std::memory_order_relaxed);
    log_mutex.unlock("finish_stop", 1);
    // The writer thread writes what is queued and stops; what it left is
    // written here.
    stop_logging_loop();
    for (int i = 0; i < 100 && !logging_loop_stopped(); i++)
        usleep(10000);
    if (logging_loop_stopped())
        drain_log_writer_queue();
    log_flush_console();
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit runs no exit hooks: the last batch of row files is synced here,
    // and the row journal is left empty.
    row_sync_checkpoint();
    // A profiling build's counts, which no exit hook writes after _exit.
    if (__gcov_dump)
        __gcov_dump();
#ifdef PBX_LEAK_CHECK
    // _exit skips the leak check that an AddressSanitizer build runs at
    // exit: memory no table, queue or thread still reaches is reported
    // here, so that a run of the whole program tells what it lost.
    __lsan_do_recoverable_leak_check();
#endif
    // The other threads still run: no static destructor may pull their
    // state away from under them.
    _exit(0);
}

bool sip_allowed_while_stopping(const str& packet)
{
    const str method = request_method(packet);
    return method.is_empty() || method == "BYE" || method == "CANCEL" || method == "ACK";
}

void install_supervisor_signals()
{
    set_handlers(on_supervisor_signal, false);
}

void set_supervised_child(pid_t child)
{
    supervised_child.store(child);
}

bool supervisor_stopping()
{
    return stop_signals.load() > 0;
}
