// The transaction layer per second: requests sent (record, CSeq, Via,
// branch, routing to a literal address, the send event), responses matched
// against an open transaction, and the sweep of the transaction table with
// 10,000 open transactions.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/mutex.h"
#include "sip/cseq_table.h"
#include "sip/pending_packet.h"
#include "sip/transaction.h"
#include "system/bridge/srv_catalogue.h"
#include "system/threads.h"

namespace {

sip_message request(const std::string& call_id)
{
    name_addr from(str("<sip:alice@pbx.example.com>"));
    from.set_tag(str("ftag"));
    sip_message m = sip_message::make_request(str("OPTIONS"), from, name_addr(str("<sip:bob@192.0.2.5>")),
                                              str(call_id.c_str()), str("OPTIONS"));
    m.request_uri.assign(str("sip:bob@192.0.2.5"));
    return m;
}

// Empties the table and the send events no control half takes here; the
// test hook of sent messages stays off, as in a running server.
void reset()
{
    clear_pending_packets();
    event_queue.mutex.lock("transaction_bench", 3);
    event_queue.events.clear();
    event_queue.mutex.unlock("transaction_bench", 4);
}

// Sending: each pass opens one transaction; the table is emptied every
// 4096 so that its size stays in the range a busy server has.
void send_request(benchmark::State& state)
{
    srv_run_mutex.lock("transaction_bench", 1);
    reset();
    int n = 0;
    for (auto _ : state) {
        send_packet(request("bench-" + std::to_string(n & 4095)));
        if (++n % 4096 == 0) {
            state.PauseTiming();
            reset();
            state.ResumeTiming();
        }
    }
    reset();
    srv_run_mutex.unlock("transaction_bench", 2);
    state.SetItemsProcessed(state.iterations());
}

// Matching: a 100 Trying for one of 1,000 open transactions (absorbed).
void match_response(benchmark::State& state)
{
    srv_run_mutex.lock("transaction_bench", 1);
    reset();
    std::vector<sip_message> answers;
    for (int i = 0; i < 1000; i++) {
        send_packet(request("match-" + std::to_string(i)));
        const pending_packet_ptr p = pending_packets.find(str(("match-" + std::to_string(i)).c_str()))->second;
        answers.push_back(sip_message::make_response(100, str("Trying"), p->message()));
    }
    size_t i = 0;
    for (auto _ : state) {
        sip_message& a = answers[i++ % answers.size()];
        if (!message_repetition(a, str("udp")))
            state.SkipWithError("a 100 Trying was not absorbed");
    }
    reset();
    srv_run_mutex.unlock("transaction_bench", 2);
    state.SetItemsProcessed(state.iterations());
}

// The sweep over 10,000 open transactions (one link in 16 runs it).
void sweep_10000(benchmark::State& state)
{
    srv_run_mutex.lock("transaction_bench", 1);
    clear_pending_packets();
    for (int i = 0; i < 10000; i++) {
        pending_packet_ptr p(new pending_packet);
        link_pending_packet(str(("open-" + std::to_string(i)).c_str()), p);
    }
    const str call_id("sweep");
    for (auto _ : state) {
        pending_link_count = 0;
        pending_packet_ptr p(new pending_packet);
        link_pending_packet(call_id, p);
        state.PauseTiming();
        erase_pending_packet(p, call_id);
        state.ResumeTiming();
    }
    if (pending_packets.size() != 10000)
        state.SkipWithError("the sweep removed young transactions");
    clear_pending_packets();
    srv_run_mutex.unlock("transaction_bench", 2);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(send_request);
BENCHMARK(match_response);
BENCHMARK(sweep_10000);
