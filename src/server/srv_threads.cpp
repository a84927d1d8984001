// Ownership: the load measurement belongs to the server half and is used
// under srv_run_mutex; only the load figure (system/rtp_load.h) is read
// from other threads, as one atomic integer.
#include "server/srv_threads.h"

#include <cerrno>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "core/log.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "media/media_file.h"
#include "net/poll_set.h"
#include "server/settings.h"
#include "server/srv_bridge.h"
#include "sip/dns_resolver.h"
#include "system/rtp_load.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

constexpr int sip_client_wait_ms = 60000;
// A load sample covers at least this much of the RTP thread's time.
constexpr int64_t sample_ns = int64_t(200) * 1000000;
constexpr int64_t drop_interval_ms = 2000;
constexpr int default_performance_limit = 50;

// Load measurement: the totals and the last drop belong to the RTP thread.
int64_t busy_total = 0;
int64_t idle_total = 0;
time_ns last_drop;

}  // namespace

void sip_timer_pass(condition& wakeup, int timer_fd)
{
    out_flush();
    time_ns now;
    int32_t id = 0;
    bool signalled = false;
    if (timer_fd >= 0) {
        // The descriptor is registered and armed in the same locked step as
        // the delay, and stays armed for the first job while the thread
        // sleeps: any end of the sleep is a reason to look again.
        if (sip_timer_queue.delay_timer_fd(now, id, timer_fd) != 0) {
            srv_run_mutex.unlock("run_nastel_sip_timer", 4);
            pollfd ready{timer_fd, POLLIN, 0};
            [[maybe_unused]] int n = poll(&ready, 1, -1);
            srv_run_mutex.lock("run_nastel_sip_timer", 5);
            sip_timer_queue.unregister_wakeup();
            return;
        }
    } else {
        // The wake-up is registered in the same locked step as the delay, so
        // a job inserted from here on ends the wait.
        const int delay = sip_timer_queue.delay(now, id, &wakeup);
        if (delay != 0) {
            srv_run_mutex.unlock("run_nastel_sip_timer", 2);
            signalled = wakeup.wait_ms(delay) == 2;
            srv_run_mutex.lock("run_nastel_sip_timer", 3);
            sip_timer_queue.unregister_wakeup();
        }
    }
    // Only the job waited for: an earlier arrival makes the next pass
    // compute a new wait.
    if (!signalled && sip_timer_queue.wait_id() == id)
        sip_timer_queue.next();
}

void run_nastel_sip_timer()
{
    out_post_flushed_by_loop();
    condition wakeup;
    // Sleeping on a timer descriptor, the thread is not woken for a job
    // armed for later (a retransmission, say) nor again for one cleared
    // before it falls due; without one it sleeps on the condition.
    const int timer_fd = timerfd_create(monotonic_clock_id, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_fd < 0)
        PBX_LOG(fac_general, 2, "SIP timer thread: no timer descriptor (errno %d)", format_arg_int(errno));
    srv_run_mutex.lock("run_nastel_sip_timer", 1);
    for (;;)
        sip_timer_pass(wakeup, timer_fd);
}

void sip_client_pass(sip_client_state& state, poll_set& set, int wait_ms)
{
    out_flush();
    set.clear();
    srv_run_mutex.must_own("run_nastel_sip", 1);
    set.add(dns_client_socket4.get_fd(), true, false);
    set.add(dns_client_socket6.get_fd(), true, false);
    srv_run_mutex.unlock("run_nastel_sip", 4);
    const int result = set.wait(wait_ms);
    const int error = errno;
    srv_run_mutex.lock("run_nastel_sip", 5);
    srv_run_mutex.must_own("run_nastel_sip", 6);
    if (result < 0) {
        if (error != EINTR && error != EBADF)
            PBX_LOG(fac_general, 4, "select returns error %d (sip)", format_arg_int(error));
        return;
    }
    if (result > 0) {
        state.timeouts = 0;
        for (udp_socket* socket : {&dns_client_socket4, &dns_client_socket6}) {
            if (!set.is_readable(socket->get_fd()))
                continue;
            str datagram;
            ip_address source;
            if (socket->receive(datagram, source))
                server_dns_resolver.on_pdu_available(datagram, source);
        }
        return;
    }
    const uint64_t before = state.timeouts++;
    if (before % 60 == 0 && state.timeouts > 1)
        PBX_LOG(fac_general, 4, "SIP client waited for %d sec!", format_arg_uint64(60 * state.timeouts));
}

void run_nastel_sip()
{
    out_post_flushed_by_loop();
    srv_run_mutex.lock("run_nastel_sip", 1);
    poll_set set;
    sip_client_state state;
    for (;;)
        sip_client_pass(state, set, sip_client_wait_ms);
}

int cpu_limit_threshold(int limit)
{
    return limit + (3 * (100 - limit)) / 4;
}

void performance_statistics(time_ns previous_end, time_ns wait_start, time_ns wait_end)
{
    srv_run_mutex.must_own("performance_statistics", 1);
    if (previous_end.value == 0 || wait_start.value == 0 || wait_end.value == 0)
        return;
    const int64_t busy = wait_start.value - previous_end.value;
    const int64_t idle = wait_end.value - wait_start.value;
    if (busy < 0 || idle < 0 || busy + idle <= 0)
        return;
    busy_total += busy;
    idle_total += idle;
    const int64_t total = busy_total + idle_total;
    if (total < sample_ns)
        return;
    const int64_t sample = busy_total * 10000 / total;
    const int load = int((int64_t(rtp_load_hundredths()) * 7 + sample + 4) / 8);
    set_rtp_load_hundredths(load);
    busy_total = 0;
    idle_total = 0;

    const str limit_text = srv_read_registry(setting::performance_limit);
    const int limit = limit_text.is_empty() ? default_performance_limit : limit_text.to_int();
    const int threshold = cpu_limit_threshold(limit);
    if (call_port_map.empty() || int64_t(threshold) * 100 >= load)
        return;
    if (last_drop.value != 0 && ns_diff_ms(wait_end, last_drop) <= drop_interval_ms)
        return;
    for (const auto& [call_id, index] : call_port_map) {
        if (index < 0 || index > 1023)
            continue;
        const call_port* port = get_call_port(index);
        if (!port || !port->sending)
            continue;
        resource_hangup(index, (load + 50) / 100, limit, int(call_port_map.size()));
        last_drop = wait_end;
        return;
    }
}

void reset_rtp_load(int hundredths)
{
    set_rtp_load_hundredths(hundredths);
    busy_total = 0;
    idle_total = 0;
    last_drop = time_ns();
}
