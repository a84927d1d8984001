// Digest registrations through the server half per second: each iteration
// is one phone's first registration on a new Call-ID (REGISTER held for the
// policy, the policy, 401, REGISTER with Authorization, the report, the
// decision, 200) and the removal of its record; a second benchmark sends the
// plain refresh that the server half answers itself. The control half's
// answers are the commands the test stand-in posts, run by hand.
#include <benchmark/benchmark.h>

#include "core/mutex.h"
#include "core/tlv_message.h"
#include "crypto/digest_response.h"
#include "server/registration_events.h"
#include "server/settings.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "sip/registration_intake.h"
#include "sip/sip_entry.h"
#include "net/sip/text_helpers.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

const ip_address phone(str("\xc0\x00\x02\x09", 4), 5070);
const ip_address local_address(str("\xc0\x00\x02\x01", 4), 5060);

void drop_event(const str&) {}

str register_text(const str& call_id, int cseq, const str& authorization)
{
    str text = str("REGISTER sip:192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-") +
               str(cseq, 0) + "\r\nFrom: <sip:200@192.0.2.1>;tag=ft\r\nTo: <sip:200@192.0.2.1>\r\nCall-ID: " +
               call_id + "\r\nCSeq: " + str(cseq, 0) +
               " REGISTER\r\nContact: <sip:200@192.0.2.9:5070>\r\nMax-Forwards: 70\r\nExpires: 3600\r\n";
    if (!authorization.is_empty())
        text = text + "Authorization: " + authorization + "\r\n";
    return text + "Content-Length: 0\r\n\r\n";
}

void receive(const str& text)
{
    filter_sip_traffic(str("udp:1"), text, phone, local_address, str("udp"));
}

void policy(const str& call_id)
{
    str elements = tlv_encode(19, call_id);
    elements.append(tlv_encode_flag(55, true));
    elements.append(tlv_encode(148, str()));
    elements.append(tlv_encode(106, str("pbx.test")));
    elements.append(tlv_encode(153, str("200")));
    elements.append(tlv_encode(95, str("secret")));
    elements.append(tlv_encode_int(43, 1));
    soap_register_policy_set(elements);
}

void decision(const str& call_id, int cseq)
{
    str elements = tlv_encode(19, call_id);
    elements.append(tlv_encode_unsigned(36, uint32_t(cseq)));
    elements.append(tlv_encode_int(26, 200));
    elements.append(tlv_encode(51, str("Ok")));
    elements.append(tlv_encode_int(50, 3600));
    soap_register_response(elements);
}

// The phone's answer to the last 401 sent.
str answer_challenge()
{
    str challenge;
    for (const sip_message& m : sent_sip_messages())
        if (m.status == 401)
            challenge = m.get_header(str("WWW-Authenticate"), str());
    const str params = challenge.words_from(1, str(" "));
    const str nonce = get_list_param(params, str("nonce"), ',');
    const str response = digest_response(nonce, str("200"), str("pbx.test"), str("secret"), str("REGISTER"),
                                         str("sip:192.0.2.1"), str(), str(), str());
    return str("Digest username=\"200\",realm=\"pbx.test\",nonce=\"") + nonce +
           "\",uri=\"sip:192.0.2.1\",response=\"" + response + "\",algorithm=MD5";
}

bool last_answer_is(int status)
{
    const std::vector<sip_message> sent = sent_sip_messages();
    return !sent.empty() && sent.back().status == status;
}

struct bench_setup {
    srv_handler saved[4];
    bench_setup()
    {
        srv_store_setting(setting::blacklist_user_agent, str("friendly-scanner"));
        srv_store_setting(setting::reg_grace, str("15"));
        const int tags[] = {evt_register_unauthenticated, evt_register_request, evt_registration_update,
                            evt_registration_removed};
        for (int i = 0; i < 4; i++)
            saved[i] = set_event_handler(tags[i], drop_event);
        srv_run_mutex.lock("register_bench", 1);
        clear_srv_registrations();
        clear_sent_sip_messages();
    }
    ~bench_setup()
    {
        clear_srv_registrations();
        clear_sent_sip_messages();
        srv_run_mutex.unlock("register_bench", 2);
        meltrix_soap();
        const int tags[] = {evt_register_unauthenticated, evt_register_request, evt_registration_update,
                            evt_registration_removed};
        for (int i = 0; i < 4; i++)
            set_event_handler(tags[i], saved[i]);
    }
};

void digest_registration(benchmark::State& state)
{
    bench_setup setup;
    int64_t n = 0;
    for (auto _ : state) {
        const str call_id = str("bench-") + str(n++, 0);
        receive(register_text(call_id, 1, str()));
        policy(call_id);
        receive(register_text(call_id, 2, answer_challenge()));
        decision(call_id, 2);
        if (!last_answer_is(200)) {
            state.SkipWithError("the authenticated REGISTER was not answered 200");
            break;
        }
        registration_expired(call_id);
        clear_sent_sip_messages();
        srv_run_mutex.unlock("register_bench", 3);
        meltrix_soap();
        srv_run_mutex.lock("register_bench", 4);
    }
    state.SetItemsProcessed(state.iterations());
}

void plain_refresh(benchmark::State& state)
{
    bench_setup setup;
    const str call_id("bench-refresh");
    receive(register_text(call_id, 1, str()));
    policy(call_id);
    receive(register_text(call_id, 2, answer_challenge()));
    decision(call_id, 2);
    int cseq = 3;
    for (auto _ : state) {
        // The countdown of challenge-free requests is renewed by hand, so
        // that every iteration is a refresh answered at once.
        reg_ins[call_id].auth_countdown = 100;
        receive(register_text(call_id, cseq++, str()));
        if (!last_answer_is(200)) {
            state.SkipWithError("the refresh was not answered 200");
            break;
        }
        clear_sent_sip_messages();
        srv_run_mutex.unlock("register_bench", 3);
        meltrix_soap();
        srv_run_mutex.lock("register_bench", 4);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(digest_registration);
BENCHMARK(plain_refresh);
