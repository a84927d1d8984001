// Who owns what: the command queue below belongs to this file; the event
// queue (system/threads.h) is shared with the server half's threads, which
// append to it, and emptied by meltrix_soap at the end of this file.
// Each queue's mutex guards its list, its byte count and its pending flag;
// the timeouts that carry the scheduled drain runs are guarded by the timer
// mutex like every timeout.
#include "server/srv_bridge.h"

#include <mutex>
#include <utility>
#include <vector>

#include "core/callback.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/timer.h"
#include "core/tlv_message.h"
#include "system/bridge/srv_catalogue.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/threads.h"

int64_t command_queue_high_water = 10000;
int64_t command_queue_high_water_bytes = int64_t(32) << 20;

namespace {

struct srv_command_queue {
    debug_mutex mutex;
    // Vectors, swapped at each drain: both keep their room, so a command
    // posted and run allocates nothing of the queue's.
    std::vector<str> commands;
    // The batch a drain took out in one go (nastel_soap): its commands are
    // run from there and given back together at its end, so until then they
    // still count, with their bytes, against the high-water marks. Used by
    // the one drain at a time (srv_run_mutex held); the count is read under
    // the mutex.
    std::vector<str> batch;
    int64_t batch_count = 0;
    int64_t bytes = 0;
    int64_t dropped = 0;
    bool pending = false;
    timeout drain;
};

// The room for commands a drained list keeps; a larger one, left by a
// backlog, is given back.
constexpr size_t kept_batch_room = 1024;

// Never destroyed: a server thread may still dispatch while the process exits.
never_destroyed<srv_command_queue> command_queue_storage;
srv_command_queue& command_queue = command_queue_storage.value;

never_destroyed<timeout> event_drain_storage;
timeout& event_drain = event_drain_storage.value;

// A received packet, as opposed to the empty command 38 by which a closed
// stream connection is announced: that one changes state and is kept.
bool is_received_packet(const str& message)
{
    // Asked of every command posted: the elements are read in place, the
    // command's first element and then the elements of its value.
    tlv_view_reader rest(message);
    int tag = 0, at = 0, length = 0;
    if (!rest.next_span(tag, at, length) || tag != cmd_receive_packet)
        return false;
    tlv_group_reader elements(rest.value_bytes(), at, length);
    int inner = 0, inner_at = 0, inner_length = 0;
    while (elements.next_span(inner, inner_at, inner_length))
        if (inner == tlv_packet && inner_length > 0)
            return true;
    return false;
}

}  // namespace

// Both forms of nastel_post: the queue takes a copy, or the value itself.
template <typename Message>
void post_command(Message&& message)
{
    // Decided before the lock: the queue mutex is held for the append alone.
    const bool droppable = message.at(0) == cmd_receive_packet && is_received_packet(message);
    const int64_t length = message.length();
    command_queue.mutex.lock("nastel_post", 1);
    if (droppable && (int64_t(command_queue.commands.size()) + command_queue.batch_count >= command_queue_high_water ||
                      command_queue.bytes >= command_queue_high_water_bytes)) {
        command_queue.dropped++;
        command_queue.mutex.unlock("nastel_post", 2);
        return;
    }
    command_queue.commands.push_back(std::forward<Message>(message));
    command_queue.bytes += length;
    command_queue.pending = true;
    command_queue.mutex.unlock("nastel_post", 2);
}

void nastel_post(const str& message) { post_command(message); }

void nastel_post(str&& message) { post_command(std::move(message)); }

namespace {

// What the loop running on a thread does with the queues: a server loop
// flushes its events at the top of every pass (out_flush); a control loop
// (main loop, job loop, ctrl_run_mutex held) drains both queues itself at
// the top of every pass (nastel_flush), its own events included.
enum class loop_role { none, server_loop, control_loop };
thread_local loop_role role = loop_role::none;
// A control loop's flush runs on this thread: a nested flush leaves its
// work to it.
thread_local bool flushing = false;

// Rounds of one control loop's flush (commands, then the events they gave,
// then the commands those gave ...) before the rest goes to the SIP timer
// thread and the job thread, so no thread serves the other half for long.
constexpr int flush_rounds = 8;

// A larger backlog goes to the SIP timer thread even when srv_run_mutex is
// free: under load the control loop keeps receiving while the server half
// works through it, instead of doing both in turn.
constexpr size_t inline_command_limit = 16;

bool backlog_waiting()
{
    command_queue.mutex.lock("backlog_waiting", 1);
    const bool backlog = command_queue.commands.size() > inline_command_limit;
    command_queue.mutex.unlock("backlog_waiting", 2);
    return backlog;
}

bool take_posted()
{
    command_queue.mutex.lock("take_posted", 1);
    const bool posted = command_queue.pending;
    command_queue.pending = false;
    command_queue.mutex.unlock("take_posted", 2);
    return posted;
}

bool commands_posted()
{
    command_queue.mutex.lock("commands_posted", 1);
    const bool posted = command_queue.pending;
    command_queue.mutex.unlock("commands_posted", 2);
    return posted;
}

void schedule_command_drain()
{
    command_queue.drain.callback_unless_armed(sip_timer_queue, callback_argument(nastel_soap));
}

void schedule_event_drain()
{
    event_drain.callback_unless_armed(job_queue, callback_argument(meltrix_soap));
}

bool events_waiting()
{
    event_queue.mutex.lock("events_waiting", 1);
    const bool waiting = !event_queue.events.empty();
    event_queue.mutex.unlock("events_waiting", 2);
    return waiting;
}

// Ends the control loop's watch over the event queue, in the same locked
// step as the look at the queue, so an event posted later is scheduled as
// usual. Unless forced, only an empty queue ends it. True when the queue
// was empty.
bool end_event_watch(bool force)
{
    event_queue.mutex.lock("end_event_watch", 1);
    const bool empty = event_queue.events.empty();
    if (empty || force)
        event_queue.control_draining = false;
    event_queue.mutex.unlock("end_event_watch", 2);
    return empty;
}

// The flush of a control loop. The commands run here, under srv_run_mutex
// taken after ctrl_run_mutex as the lock order allows, when that mutex is
// free; a busy server thread is never waited for: the SIP timer thread is
// woken for them instead. The events run here too, with srv_run_mutex let go
// again, as the job thread would run them: this thread holds ctrl_run_mutex,
// so the job thread is not inside meltrix_soap, and one queue handled by one
// thread at a time keeps both in order. While the flush watches the event
// queue, an event posted by a server thread schedules no job run: the flush
// takes it before it ends.
void flush_control_loop()
{
    event_queue.mutex.lock("flush_control_loop", 1);
    event_queue.control_draining = true;
    event_queue.mutex.unlock("flush_control_loop", 2);
    for (int round = 0; round < flush_rounds; round++) {
        if (take_posted()) {
            if (!backlog_waiting() && srv_run_mutex.try_lock("nastel_flush", 3)) {
                // The server threads woken by timers armed here could not
                // run before srv_run_mutex is let go.
                hold_timer_wakeups();
                set_commands_run_by_control_loop(true);
                nastel_soap();
                set_commands_run_by_control_loop(false);
                srv_run_mutex.unlock("nastel_flush", 4);
                release_timer_wakeups();
            } else {
                schedule_command_drain();
            }
        }
        if (events_waiting())
            meltrix_soap();
        if (!commands_posted() && end_event_watch(false))
            return;
    }
    // Out of rounds: the server half's threads and the job thread take the
    // rest.
    if (take_posted())
        schedule_command_drain();
    if (!end_event_watch(true))
        schedule_event_drain();
}

}  // namespace

void nastel_flush_runs_drains()
{
    role = loop_role::control_loop;
}

void nastel_flush()
{
    if (role != loop_role::control_loop) {
        if (take_posted())
            schedule_command_drain();
        return;
    }
    if (flushing)
        return;
    flushing = true;
    flush_control_loop();
    flushing = false;
}

void nastel_soap()
{
    srv_run_mutex.must_own("nastel_soap", 1);
    command_queue.mutex.lock("nastel_soap", 2);
    while (!command_queue.commands.empty()) {
        // Everything posted so far is taken in one locked step and run with
        // the mutex released; what the handlers post meanwhile waits behind
        // it for the next round, so the order stays that of the posting.
        // A drain inside a handler's (none is known) takes its own list.
        std::vector<str> nested;
        std::vector<str>& batch = command_queue.batch.empty() ? command_queue.batch : nested;
        batch.swap(command_queue.commands);
        const int64_t count = int64_t(batch.size());
        command_queue.batch_count += count;
        command_queue.mutex.unlock("nastel_soap", 3);
        int64_t batch_bytes = 0;
        for (str& command : batch) {
            batch_bytes += command.length();
            dispatch_taken_srv_command(command);
        }
        batch.clear();
        // The room a backlog took is given back.
        if (batch.capacity() > kept_batch_room)
            std::vector<str>().swap(batch);
        // The commands went back before the queue is locked again.
        command_queue.mutex.lock("nastel_soap", 6);
        command_queue.bytes -= batch_bytes;
        command_queue.batch_count -= count;
    }
    // Every command posted is run, those posted since the last flush
    // included: no drain waits to be scheduled for them.
    command_queue.pending = false;
    command_queue.mutex.unlock("nastel_soap", 7);
}

int64_t command_queue_size()
{
    command_queue.mutex.lock("command_queue_size", 1);
    const int64_t n = int64_t(command_queue.commands.size()) + command_queue.batch_count;
    command_queue.mutex.unlock("command_queue_size", 2);
    return n;
}

int64_t command_queue_dropped()
{
    command_queue.mutex.lock("command_queue_dropped", 1);
    const int64_t n = command_queue.dropped;
    command_queue.mutex.unlock("command_queue_dropped", 2);
    return n;
}

void out_post_flushed_by_loop()
{
    role = loop_role::server_loop;
}

namespace {

template <typename Message>
void post_event(Message&& message);

}  // namespace

void out_post(const str& message) { post_event(message); }

void out_post(str&& message) { post_event(std::move(message)); }

namespace {

// Both forms of out_post: the queue takes a copy, or the value itself.
template <typename Message>
void post_event(Message&& message)
{
    // What an event into an empty queue asks for, decided before the lock.
    bool flushed_by_loop = false;
    switch (role) {
    case loop_role::server_loop:
    case loop_role::control_loop:
        flushed_by_loop = true;
        break;
    case loop_role::none:
        break;
    default:
        PBX_LOG(fac_general, 1, "out_post: unknown loop role %d", format_arg_int(int(role)));
        break;
    }
    const bool server_loop = role == loop_role::server_loop;
    event_queue.mutex.lock("out_post", 90);
    const bool was_empty = event_queue.events.empty();
    event_queue.events.push_back(std::forward<Message>(message));
    // One drain per batch: a queue that held events already has its drain
    // armed, running, promised by a loop's next flush or watched by a
    // control loop's flush (a drain runs until it finds the queue empty
    // under this mutex). A server loop's events wait for the flush at the
    // top of its next pass, which follows the end of the job that posted
    // them: the job thread then wakes once for all the events of that job
    // instead of racing the rest of it. A control loop's events wait for
    // its own next flush, which runs them itself.
    const bool first = was_empty && !event_queue.control_draining;
    if (first && server_loop)
        event_queue.pending = true;
    event_queue.mutex.unlock("out_post", 93);
    if (first && !flushed_by_loop)
        schedule_event_drain();
}

}  // namespace

void out_flush()
{
    event_queue.mutex.lock("out_flush", 102);
    // A control loop's flush that watches the queue takes the events.
    const bool pending = event_queue.pending && !event_queue.control_draining;
    event_queue.pending = false;
    event_queue.mutex.unlock("out_flush", 105);
    if (pending)
        schedule_event_drain();
}

void post_setting(const str& name, const str& text)
{
    str elements = tlv_encode(tlv_name, name);
    elements.append(tlv_encode(tlv_value, text));
    nastel_post(tlv_encode(cmd_setting, elements));
}

void registry_post_all()
{
    for (int i = 0; i < registry_setting_count; i++)
        post_setting(registry_name_of(i), ctrl_read_registry(i));
    post_setting(str("finished"), str("true"));
    for (int row = tbl_domains.first(); row != 0; row = tbl_domains.next(row))
        set_sip_filter(row, tbl_domains.get(row, col::domains::log_level));
}

void meltrix_soap()
{
    event_queue.mutex.lock("meltrix_soap", 1);
    resource_usage_scope scope("SOAP processing");
    // The events are taken in one locked step per round, as nastel_soap
    // takes the commands: one thread at a time runs this (ctrl_run_mutex
    // held), and what arrives meanwhile waits for the next round.
    while (!event_queue.events.empty()) {
        // A drain inside a handler's (none is known) takes its own list.
        std::vector<str> nested;
        std::vector<str>& batch = event_queue.batch.empty() ? event_queue.batch : nested;
        batch.swap(event_queue.events);
        event_queue.mutex.unlock("meltrix_soap", 2);
        for (str& event : batch)
            dispatch_taken_srv_event(event);
        batch.clear();
        // The room a backlog took is given back.
        if (batch.capacity() > kept_batch_room)
            std::vector<str>().swap(batch);
        event_queue.mutex.lock("meltrix_soap", 3);
    }
    // Every event is handled: a server loop's flush has nothing to schedule.
    event_queue.pending = false;
    event_queue.mutex.unlock("meltrix_soap", 4);
}
