// The retransmission schedule in real time (optional: 32 seconds of wall
// time, so it runs only with PBX_BENCH_REALTIME=1). An INVITE to an address
// that never answers is sent, the SIP timer passes run as in the server,
// and the moment each send event is posted is compared with RFC 3261
// timer A (0, 0.5, 1.5, 3.5, 7.5, 15.5, 31.5 s) and the local 408 at 32 s.
// Counters: the largest lateness of a transmission and of the time-out, in
// milliseconds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/mutex.h"
#include "server/srv_threads.h"
#include "sip/pending_packet.h"
#include "sip/transaction.h"
#include "system/threads.h"

namespace {

size_t queued_events()
{
    event_queue.mutex.lock("retransmission_realtime", 1);
    const size_t n = event_queue.events.size();
    event_queue.events.clear();
    event_queue.mutex.unlock("retransmission_realtime", 2);
    return n;
}

void invite_schedule_realtime(benchmark::State& state)
{
    const int64_t expected_ms[] = {0, 500, 1500, 3500, 7500, 15500, 31500};
    for (auto _ : state) {
        srv_run_mutex.lock("retransmission_realtime", 1);
        clear_pending_packets();
        queued_events();
        name_addr from(str("<sip:alice@pbx.example.com>"));
        from.set_tag(str("rt"));
        sip_message invite = sip_message::make_request(str("INVITE"), from, name_addr(str("<sip:sink@192.0.2.5>")),
                                                       str("realtime-1"), str("INVITE"));
        invite.request_uri.assign(str("sip:sink@192.0.2.5"));
        const time_ns start = monotonic_now();
        send_packet(invite);
        std::vector<int64_t> sent_ms;
        for (size_t n = queued_events(); n > 0; n--)
            sent_ms.push_back(0);
        condition wakeup;
        int64_t timeout_ms = -1;
        while (timeout_ms < 0 && ns_diff_ms(monotonic_now(), start) < 40000) {
            sip_timer_pass(wakeup);
            const int64_t now_ms = ns_diff_ms(monotonic_now(), start);
            for (size_t n = queued_events(); n > 0; n--)
                sent_ms.push_back(now_ms);
            if (pending_packets.count(str("realtime-1")) == 0)
                timeout_ms = now_ms;
        }
        srv_run_mutex.unlock("retransmission_realtime", 2);
        if (sent_ms.size() != 7 || timeout_ms < 0) {
            state.SkipWithError("the INVITE did not leave seven times and end in its time-out");
            return;
        }
        int64_t worst = 0;
        for (size_t i = 0; i < 7; i++) {
            if (sent_ms[i] < expected_ms[i]) {
                state.SkipWithError("a retransmission left early");
                return;
            }
            worst = std::max(worst, sent_ms[i] - expected_ms[i]);
        }
        state.counters["late_ms"] = double(worst);
        state.counters["timeout_late_ms"] = double(timeout_ms - 32000);
    }
}

// Registered only on request: it takes 32 seconds of wall time.
const bool registered = [] {
    const char* on = std::getenv("PBX_BENCH_REALTIME");
    if (on && on[0] == '1')
        benchmark::RegisterBenchmark("invite_schedule_realtime", invite_schedule_realtime)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
