// Received SIP packets through the entry and the dispatch per second: a BYE
// outside a dialog (answered 481), an OPTIONS that is dropped, a
// keep-alive NOTIFY (answered by the entry itself), and on a call port in
// use a 183 with ICE credentials in its SDP and an INFO of the dialog.
#include <benchmark/benchmark.h>

#include "media/call_port.h"
#include "media/call_port_map.h"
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

// Port 7 holds the dialog "bench-port" with the tags "ours" and "theirs".
void take_port()
{
    call_port* port = get_call_port(7);
    port->index = 7;
    port->local_party = name_addr(str("<sip:100@192.0.2.1>;tag=ours"));
    port->remote_party = name_addr(str("<sip:200@192.0.2.9>;tag=theirs"));
    call_port_map.emplace(str("bench-port"), 7);
}

void response_on_port(benchmark::State& state)
{
    take_port();
    const str sdp("v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
                  "m=audio 4000 RTP/AVP 0\r\na=ice-ufrag:RU1\r\na=ice-pwd:RP1RP1RP1RP1RP1RP1RP1RP1\r\n");
    const str text = str("SIP/2.0 183 Session Progress\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-9\r\n"
                         "From: <sip:100@192.0.2.1>;tag=ours\r\nTo: <sip:200@192.0.2.9>;tag=theirs\r\n"
                         "Call-ID: bench-port\r\nCSeq: 2 INVITE\r\nContent-Type: application/sdp\r\n"
                         "Content-Length: ") +
                     str(int64_t(sdp.length()), 0) + "\r\n\r\n" + sdp;
    run(state, text);
}

void request_on_port(benchmark::State& state)
{
    take_port();
    const str text = str("INFO sip:100@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-2\r\n"
                         "From: <sip:200@192.0.2.9>;tag=theirs\r\nTo: <sip:100@192.0.2.1>;tag=ours\r\n"
                         "Call-ID: bench-port\r\nCSeq: 3 INFO\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    run(state, text);
}

}  // namespace

BENCHMARK(response_on_port);
BENCHMARK(request_on_port);
BENCHMARK(bye_outside_dialog);
BENCHMARK(dropped_options);
BENCHMARK(keep_alive_notify);
