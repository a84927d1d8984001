// Incoming calls through a call port per second: each iteration is one
// whole dialog on a new Call-ID, INVITE (100 Trying, the caller check and
// its answer, the incoming-call event and the control half's 200 state),
// 200 with SDP, ACK, BYE and its 200, the port released. The control
// half's part is played at once by the event handlers installed here, and
// both queues are run by hand on this thread, so the figure is the work of
// the two halves without their thread hand-overs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "core/mutex.h"
#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/codec_table.h"
#include "server/leg_state.h"
#include "server/settings.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

const ip_address caller(str("\xc0\x00\x02\x0a", 4), 5060);
const ip_address local_address(str("\xc0\x00\x02\x01", 4), 5060);

const char* const offer =
    "v=0\r\no=caller 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
    "m=audio 30000 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=sendrecv\r\n";

std::string text_of(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

str request(const char* method, const str& call_id, int cseq, const str& to_tag, const char* branch)
{
    std::string text = std::string(method) + " sip:200@192.0.2.1 SIP/2.0\r\n" +
                       "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-" + branch + "-" + text_of(call_id) +
                       "\r\nFrom: <sip:100@192.0.2.10>;tag=caller\r\nTo: <sip:200@192.0.2.1>" +
                       (to_tag.is_empty() ? std::string() : ";tag=" + text_of(to_tag)) +
                       "\r\nCall-ID: " + text_of(call_id) + "\r\nCSeq: " + std::to_string(cseq) + " " +
                       method + "\r\nContact: <sip:100@192.0.2.10:5060>\r\nMax-Forwards: 70\r\n";
    if (std::strcmp(method, "INVITE") == 0)
        text += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(std::strlen(offer)) +
                "\r\n\r\n" + offer;
    else
        text += "Content-Length: 0\r\n\r\n";
    return str(text.c_str());
}

void receive(const str& text)
{
    filter_sip_traffic(str("udp:1"), text, caller, local_address, str("udp"));
}

// The control half, reduced to the two answers a call needs.
void drop_event(const str&) {}

// The port number element of an event.
str port_of(const str& value)
{
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element))
        if (tag == tlv_port_number)
            return element;
    return str();
}

void answer_caller_check(const str& value)
{
    const str port = port_of(value);
    str elements = tlv_encode(tlv_port_number, port);
    elements.append(tlv_encode_flag(55, true));
    elements.append(tlv_encode(148, str("192.0.2.0/24")));
    elements.append(tlv_encode(106, str("pbx.test")));
    elements.append(tlv_encode_flag(146, false));
    elements.append(tlv_encode_int(tlv_domain, 1));
    elements.append(tlv_encode_int(48, 0));
    nastel_post(tlv_encode(cmd_pass_requests, elements));
}

void answer_incoming_call(const str& value)
{
    const str port = port_of(value);
    set_leg_dialog_state(0, {.port = port, .code = 200, .reason = str("Ok")});
}

// Both queues until neither holds anything: the events as the job thread
// runs them, the commands as the SIP timer thread does.
void run_queues()
{
    for (int round = 0; round < 4; round++) {
        srv_run_mutex.unlock("invite_dialog_bench", 3);
        ctrl_run_mutex.lock("invite_dialog_bench", 4);
        meltrix_soap();
        ctrl_run_mutex.unlock("invite_dialog_bench", 5);
        srv_run_mutex.lock("invite_dialog_bench", 6);
        if (command_queue_size() == 0)
            return;
        nastel_soap();
    }
}

str answer_tag(const str& call_id)
{
    for (const sip_message& m : sent_sip_messages())
        if (m.status == 200 && m.cseq_method == "INVITE" && m.call_id == call_id)
            return m.to.get_tag();
    return str();
}

struct bench_setup {
    std::array<srv_handler, 256> saved{};
    bench_setup()
    {
        init_codec_table();
        srv_store_setting(setting::max_udp_invite, str("0"));
        srv_store_setting(setting::performance_limit, str("0"));
        srv_store_setting(setting::loop_detection, str("false"));
        for (int tag = 0; tag < 256; tag++)
            saved[size_t(tag)] = set_event_handler(tag, drop_event);
        set_event_handler(evt_authenticate_call, answer_caller_check);
        set_event_handler(evt_incoming_call, answer_incoming_call);
        srv_run_mutex.lock("invite_dialog_bench", 1);
        init_codec_preference();
        clear_sent_sip_messages();
    }
    ~bench_setup()
    {
        for (int i = 0; i < call_port_count; i++)
            if (!get_call_port(i)->is_free())
                get_call_port(i)->clear();
        clear_sent_sip_messages();
        srv_run_mutex.unlock("invite_dialog_bench", 2);
        meltrix_soap();
        for (int tag = 0; tag < 256; tag++)
            set_event_handler(tag, saved[size_t(tag)]);
    }
};

// One whole dialog; the error, or nullptr when it went through.
const char* one_dialog(const str& call_id)
{
    reset_invite_rate_window();
    receive(request("INVITE", call_id, 1, str(), "i"));
    run_queues();
    const str tag = answer_tag(call_id);
    if (tag.is_empty())
        return "the INVITE was not answered with 200";
    receive(request("ACK", call_id, 1, tag, "a"));
    receive(request("BYE", call_id, 2, tag, "b"));
    run_queues();
    if (call_port_map.count(call_id) != 0)
        return "the BYE did not release the port";
    clear_sent_sip_messages();
    return nullptr;
}

void invite_to_200_dialog(benchmark::State& state)
{
    bench_setup setup;
    // The first call sets up the port table and the codec states; it is
    // not one of the measured ones.
    if (const char* error = one_dialog(str("warm-up@bench"))) {
        state.SkipWithError(error);
        return;
    }
    int64_t n = 0;
    for (auto _ : state) {
        if (const char* error = one_dialog(str("dialog-") + str(n++, 0) + "@bench")) {
            state.SkipWithError(error);
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(invite_to_200_dialog);
