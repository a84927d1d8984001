// Who owns what: the command queue below belongs to this file; the event
// queue (system/threads.h) is shared with the job thread's meltrix_soap.
// Each queue's mutex guards its list, its byte count and its pending flag;
// the timeouts that carry the scheduled drain runs are guarded by the timer
// mutex like every timeout.
#include "server/srv_bridge.h"

#include <deque>
#include <mutex>

#include "core/callback.h"
#include "core/never_destroyed.h"
#include "core/timer.h"
#include "server/srv_catalogue.h"
#include "server/tlv_message.h"
#include "system/threads.h"

int64_t command_queue_high_water = 10000;
int64_t command_queue_high_water_bytes = int64_t(32) << 20;

namespace {

struct srv_command_queue {
    debug_mutex mutex;
    std::deque<str> commands;
    int64_t bytes = 0;
    int64_t dropped = 0;
    bool pending = false;
    timeout drain;
};

// Never destroyed: a server thread may still dispatch while the process exits.
never_destroyed<srv_command_queue> command_queue_storage;
srv_command_queue& command_queue = command_queue_storage.value;

never_destroyed<timeout> event_drain_storage;
timeout& event_drain = event_drain_storage.value;

// A received packet, as opposed to the empty command 38 by which a closed
// stream connection is announced: that one changes state and is kept.
bool is_received_packet(const str& message)
{
    str rest = message;
    int tag = 0;
    str value;
    if (!tlv_decode_next(rest, tag, value) || tag != cmd_receive_packet)
        return false;
    int inner = 0;
    str element;
    while (tlv_decode_next(value, inner, element))
        if (inner == tlv_packet && !element.is_empty())
            return true;
    return false;
}

}  // namespace

void nastel_post(const str& message)
{
    // Decided before the lock: the queue mutex is held for the append alone.
    const bool droppable = message.at(0) == cmd_receive_packet && is_received_packet(message);
    command_queue.mutex.lock("nastel_post", 1);
    if (droppable && (int64_t(command_queue.commands.size()) >= command_queue_high_water ||
                      command_queue.bytes >= command_queue_high_water_bytes)) {
        command_queue.dropped++;
        command_queue.mutex.unlock("nastel_post", 2);
        return;
    }
    command_queue.commands.push_back(message);
    command_queue.bytes += message.length();
    command_queue.pending = true;
    command_queue.mutex.unlock("nastel_post", 2);
}

void nastel_flush()
{
    command_queue.mutex.lock("nastel_flush", 1);
    const bool pending = command_queue.pending;
    command_queue.pending = false;
    command_queue.mutex.unlock("nastel_flush", 2);
    if (pending)
        command_queue.drain.callback(sip_timer_queue, 0, callback_argument(nastel_soap));
}

void nastel_soap()
{
    srv_run_mutex.must_own("nastel_soap", 1);
    command_queue.mutex.lock("nastel_soap", 2);
    while (!command_queue.commands.empty()) {
        str command = command_queue.commands.front();
        command_queue.commands.pop_front();
        command_queue.bytes -= command.length();
        command_queue.mutex.unlock("nastel_soap", 3);
        dispatch_srv_commands(command);
        command_queue.mutex.lock("nastel_soap", 6);
        command = str();
    }
    command_queue.mutex.unlock("nastel_soap", 7);
}

int64_t command_queue_size()
{
    command_queue.mutex.lock("command_queue_size", 1);
    const int64_t n = int64_t(command_queue.commands.size());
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

namespace {
// Set in the server loops' own threads, whose every pass starts with
// out_flush: their events wait for that flush.
thread_local bool flushed_at_pass_top = false;
}  // namespace

void out_post_flushed_by_loop()
{
    flushed_at_pass_top = true;
}

void out_post(const str& message)
{
    event_queue.mutex.lock("out_post", 90);
    const bool was_empty = event_queue.events.empty();
    event_queue.events.push_back(message);
    // One drain per batch: a queue that held events already has its drain
    // armed, running (a drain runs until it finds the queue empty under
    // this mutex) or promised by a loop's next flush. A server loop's events
    // wait for the flush at the top of its next pass, which follows the end
    // of the job that posted them: the job thread then wakes once for all
    // the events of that job instead of racing the rest of it.
    const bool arm_now = was_empty && !flushed_at_pass_top;
    if (was_empty && flushed_at_pass_top)
        event_queue.pending = true;
    event_queue.mutex.unlock("out_post", 93);
    if (arm_now)
        event_drain.callback(job_queue, 0, callback_argument(meltrix_soap));
}

void out_flush()
{
    event_queue.mutex.lock("out_flush", 102);
    const bool pending = event_queue.pending;
    event_queue.pending = false;
    event_queue.mutex.unlock("out_flush", 105);
    if (pending)
        event_drain.callback(job_queue, 0, callback_argument(meltrix_soap));
}

void post_setting(const str& name, const str& text)
{
    str elements = tlv_encode(tlv_name, name);
    elements.append(tlv_encode(tlv_value, text));
    nastel_post(tlv_encode(cmd_setting, elements));
}
