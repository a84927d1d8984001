// Received SIP packets through the entry and the dispatch per second: a BYE
// outside a dialog (answered 481), an OPTIONS that is dropped, and a
// keep-alive NOTIFY (answered by the entry itself).
#include <benchmark/benchmark.h>

#include "server/settings.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "system/settings_table.h"

namespace {

const ip_address peer(str("\xc0\x00\x02\x09", 4), 5070);
const ip_address local_address(str("\xc0\x00\x02\x01", 4), 5060);

str packet(const char* method, const char* extra)
{
    return str(method) + " sip:100@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5:5070;branch=z9hG4bK-1\r\n" +
           "From: <sip:200@192.0.2.9>;tag=f1\r\nTo: <sip:100@192.0.2.1>\r\nCall-ID: bench@192.0.2.9\r\n" +
           "CSeq: 1 " + method + "\r\nMax-Forwards: 70\r\nUser-Agent: bench/1.0\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

void run(benchmark::State& state, const str& text)
{
    srv_store_setting(setting::blacklist_user_agent, str("friendly-scanner"));
    for (auto _ : state) {
        filter_sip_traffic(str("udp:1"), text, peer, local_address, str("udp"));
        clear_sent_sip_messages();
    }
    state.SetItemsProcessed(state.iterations());
}

void bye_outside_dialog(benchmark::State& state)
{
    run(state, packet("BYE", ""));
}
void dropped_options(benchmark::State& state)
{
    run(state, packet("OPTIONS", ""));
}
void keep_alive_notify(benchmark::State& state)
{
    run(state, packet("NOTIFY", "Event: keep-alive\r\n"));
}

}  // namespace

BENCHMARK(bye_outside_dialog);
BENCHMARK(dropped_options);
BENCHMARK(keep_alive_notify);
