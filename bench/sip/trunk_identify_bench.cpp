// Identifying the trunk of an incoming INVITE among 10, 100 and 1000
// trunks: every search visits every trunk once, so the time grows with the
// number of trunks. The sender is the proxy address of the trunk in the
// middle of the map, which also carries the called number; the "line"
// case looks one trunk up by its line parameter instead.
#include <benchmark/benchmark.h>

#include <string>

#include "core/mutex.h"
#include "core/ip_address.h"
#include "server/srv_trunks.h"
#include "sip/message.h"
#include "sip/trunk_line.h"
#include "sip/user_agent.h"
#include "system/threads.h"

namespace {

// n trunks, each with its own proxy address (192.0.2.x / 198.51.100.x), a
// domain name, a number and a registration account, as a carrier
// configuration has them.
void make_trunks(int n)
{
    clear_srvtrunks();
    for (int i = 1; i <= n; i++) {
        const str id(i, 0);
        srv_trunk& t = srvtrunks[id];
        t.key = id;
        t.name = str("carrier ") + id;
        t.outbound_proxy = str("sip:proxy") + id + ".example";
        t.trusted_addresses = {str("udp:10.") + str(i / 256, 0) + "." + str(i % 256, 0) + ".1:5060"};
        t.domain_names = {str("pbx") + id + ".example"};
        t.numbers = {str("+4930") + str(100000 + i, 0)};
        t.reg_account = str("acct") + id;
        t.glob = str("row");
        t.country_code = str("49");
        t.area_code = str("30");
        t.set_line(trunk_line_key(id));
    }
}

sip_message invite_from(int i, const str& uri)
{
    const std::string text = "INVITE " + std::string(uri.data(), size_t(uri.length())) +
                             " SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-1\r\n"
                             "From: <sip:caller@carrier.example>;tag=f1\r\nTo: <sip:0301@pbx.example>\r\n"
                             "Call-ID: bench@carrier\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    sip_message m(str(text.data(), int(text.size())));
    m.remote = ip_address(parse_ip(str("10.") + str(i / 256, 0) + "." + str(i % 256, 0) + ".1"), 5060);
    m.transport = sip_transport(1);
    return m;
}

void find_trunk_by_address(benchmark::State& state)
{
    const int n = int(state.range(0));
    srv_run_mutex.lock("trunk_identify_bench", 1);
    make_trunks(n);
    const int middle = n / 2 + 1;
    sip_message request = invite_from(middle, str("sip:") + str(100000 + middle, 0) + "@pbx.example");
    for (auto _ : state)
        benchmark::DoNotOptimize(find_trunk(request, false));
    state.SetItemsProcessed(state.iterations());
    clear_srvtrunks();
    srv_run_mutex.unlock("trunk_identify_bench", 2);
}

void find_trunk_by_line(benchmark::State& state)
{
    const int n = int(state.range(0));
    srv_run_mutex.lock("trunk_identify_bench", 3);
    make_trunks(n);
    const int middle = n / 2 + 1;
    sip_message request =
        invite_from(middle, str("sip:0301@pbx.example;line=") + trunk_line_key(str(middle, 0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(find_trunk(request, false));
    state.SetItemsProcessed(state.iterations());
    clear_srvtrunks();
    srv_run_mutex.unlock("trunk_identify_bench", 4);
}

}  // namespace

BENCHMARK(find_trunk_by_address)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(find_trunk_by_line)->Arg(10)->Arg(100)->Arg(1000);
