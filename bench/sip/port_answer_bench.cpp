// A call port's side of a call per second: the caller's offer taken and
// answered with 200 and SDP (codecs chosen, the answer written and sent),
// and the port's own INVITE built.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/mutex.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/pending_packet.h"
#include "sip/port_dialog.h"
#include "sip/port_invite.h"
#include "system/threads.h"
#include "sip/port_sip_state.h"

namespace {

const char* const offer =
    "v=0\r\no=peer 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
    "m=audio 30000 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\na=sendrecv\r\n";

sip_message incoming_invite()
{
    const std::string text = std::string("INVITE sip:alice@pbx.example.com SIP/2.0\r\n"
                                         "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-bench\r\n"
                                         "From: <sip:bob@example.net>;tag=rtag\r\n"
                                         "To: <sip:alice@pbx.example.com>\r\n"
                                         "Call-ID: bench@pbx\r\nCSeq: 1 INVITE\r\n"
                                         "Contact: <sip:bob@192.0.2.10>\r\n"
                                         "Content-Type: application/sdp\r\nContent-Length: ") +
                             std::to_string(strlen(offer)) + "\r\n\r\n" + offer;
    sip_message m(str(text.c_str()));
    m.remote = ip_address(parse_ip(str("192.0.2.10")), 5060);
    m.transport = sip_transport(1);
    m.connection = str("udp:0");
    return m;
}

void reset()
{
    clear_pending_packets();
    event_queue.mutex.lock("port_answer_bench", 3);
    event_queue.events.clear();
    event_queue.mutex.unlock("port_answer_bench", 4);
}

call_port& fresh_port(const sip_message& invite)
{
    call_port& p = *get_call_port(100);
    if (p.index >= 0)
        p.clear();
    p.index = 100;
    setup_call_port(p, str("bench@pbx"));
    sip_state(p).last_invite_received = invite;
    p.remote_party = invite.from;
    p.local_party = invite.to;
    p.local_party.set_tag(str("ltag"));
    return p;
}

void answer_offer(benchmark::State& state)
{
    init_codec_table();
    init_codec_preference();
    srv_run_mutex.lock("port_answer_bench", 1);
    reset();
    const sip_message invite = incoming_invite();
    const str sdp(offer);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        call_port& p = fresh_port(invite);
        state.ResumeTiming();
        process_remote_sdp(p, sdp, false);
        p.state_code = 200;
        p.state_reason = str("OK");
        connect_port(p);
        if (p.offer_state != 5)
            state.SkipWithError("no answer was sent");
        if (++n % 1024 == 0) {
            state.PauseTiming();
            reset();
            state.ResumeTiming();
        }
    }
    get_call_port(100)->clear();
    reset();
    srv_run_mutex.unlock("port_answer_bench", 2);
    state.SetItemsProcessed(state.iterations());
}

void build_port_invite(benchmark::State& state)
{
    init_codec_table();
    init_codec_preference();
    srv_run_mutex.lock("port_answer_bench", 1);
    call_port& p = fresh_port(incoming_invite());
    p.history_info = {str("<sip:100@pbx>;index=1")};
    p.diversion = str("<sip:100@pbx>");
    for (auto _ : state) {
        p.invite_done = true;  // no ring timer to arm and clear
        benchmark::DoNotOptimize(build_invite(p));
    }
    p.clear();
    srv_run_mutex.unlock("port_answer_bench", 2);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(answer_offer);
BENCHMARK(build_port_invite);
