// A new call through the whole intake with the control-half stand-in
// answering the caller check: the port asks once, says 100 Trying once
// however often the INVITE is repeated, and reports the call once the
// check is answered; a caller the check refuses gets 403 and no port, and
// a caller who sends too much before the answer loses what it sent.
#include <vector>

#include "media/call_port.h"
#include "media/call_port_map.h"
#include "server/received_sip.h"
#include "server/settings.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "sip/port_sip_state.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "support/control_standin.h"
#include "system/settings_table.h"

namespace {

std::string invite(const std::string& call_id)
{
    const std::string body = "v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
                             "m=audio 4000 RTP/AVP 0\r\n";
    return "INVITE sip:100@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5070;branch=z9hG4bK-" + call_id +
           "\r\nFrom: <sip:200@192.0.2.9>;tag=f-" + call_id + "\r\nTo: <sip:100@192.0.2.1>\r\nCall-ID: " + call_id +
           "\r\nCSeq: 1 INVITE\r\nContact: <sip:200@192.0.2.9:5070>\r\nMax-Forwards: 70\r\n"
           "Content-Type: application/sdp\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class port_standin : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        free_all_call_ports();
        clear_sent_sip_messages();
        reset_invite_rate_window();
        srv_store_setting(setting::max_udp_invite, str("0"));
        srv_store_setting(setting::performance_limit, str("0"));
        srv_store_setting(setting::loop_detection, str("false"));
    }
    void TearDown() override
    {
        free_all_call_ports();
        server_test::TearDown();
    }
    static str packet(const std::string& text)
    {
        const ip_address source(str("\xc0\x00\x02\x09", 4), 5070);
        const ip_address local(str("\xc0\x00\x02\x01", 4), 5060);
        return build_received_sip(str("udp:1"), str(text.data(), int(text.size())), source, local, str("udp"));
    }
    // The stand-in vouches for the caller by its address, so no digest
    // challenge comes between the check and the incoming call.
    static control_standin::policy by_address()
    {
        control_standin::policy answers;
        answers.trusted_networks = str("192.0.2.9/32");
        return answers;
    }
};

}  // namespace

TEST_F(port_standin, a_repeated_invite_gets_one_trying_and_one_caller_check)
{
    control_standin control(by_address());
    const std::string first = invite("standin-1@192.0.2.9");
    control.post(packet(first));
    str reported;
    ASSERT_TRUE(control.wait_for_event(evt_incoming_call, 60000, &reported));
    control.post(packet(first));
    control.post(packet(first));
    // A second call behind the repeats: once it is checked, the repeats
    // have been taken (the command queue keeps its order).
    control.post(packet(invite("standin-2@192.0.2.9")));
    ASSERT_TRUE(control.wait_for_event(evt_incoming_call, 60000, nullptr, 2));

    int checks = 0;
    for (const recorded_message& e : control.events())
        if (e.tag == evt_authenticate_call)
            checks++;
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(to_std(tlv_element(reported, 131)), "standin-1@192.0.2.9");
    EXPECT_EQ(control.answers_posted().size(), 2u);

    srv_run_mutex.lock("port_standin", 1);
    int tryings = 0;
    for (const sip_message& m : sent_sip_messages())
        if (m.status == 100 && m.call_id == "standin-1@192.0.2.9")
            tryings++;
    srv_run_mutex.unlock("port_standin", 2);
    EXPECT_EQ(tryings, 1);
}

TEST_F(port_standin, a_refused_caller_gets_403_and_the_port_is_released)
{
    control_standin::policy refuse = by_address();
    refuse.accept_calls = false;
    control_standin control(refuse);
    control.post(packet(invite("refused-1@192.0.2.9")));
    ASSERT_TRUE(control.wait_for_event(evt_port_erased, 60000));
    EXPECT_FALSE(control.wait_for_event(evt_incoming_call, 0));

    srv_run_mutex.lock("port_standin", 1);
    std::vector<std::string> sent;
    for (const sip_message& m : sent_sip_messages())
        if (m.call_id == "refused-1@192.0.2.9")
            sent.push_back(std::to_string(m.status) + " " + to_std(m.reason));
    const bool mapped = call_port_map.count(str("refused-1@192.0.2.9")) != 0;
    srv_run_mutex.unlock("port_standin", 2);
    // The caller's own address was listed: the refusal holds all the same.
    EXPECT_EQ(sent, (std::vector<std::string>{"100 Trying", "403 Forbidden"}));
    EXPECT_FALSE(mapped);
}

TEST_F(port_standin, too_many_requests_before_the_check_are_dropped)
{
    control_standin::policy silent = by_address();
    silent.answer_caller_check = false;
    control_standin control(silent);
    // Eleven INVITEs of one call (new transactions of the same dialog
    // attempt) wait for an answer that does not come.
    const std::string first = invite("flood-1@192.0.2.9");
    for (int cseq = 1; cseq <= 12; cseq++) {
        std::string text = first;
        text.replace(text.find("CSeq: 1 INVITE"), 14, "CSeq: " + std::to_string(cseq) + " INVITE");
        text.replace(text.find("branch=z9hG4bK-"), 15, "branch=z9hG4bK-" + std::to_string(cseq) + "-");
        control.post(packet(text));
    }
    str check;
    ASSERT_TRUE(control.wait_for_event(evt_authenticate_call, 60000, &check));
    // The answer comes after all twelve (commands keep their order): only
    // the twelfth, queued again from empty, is left to run.
    str answer = tlv_encode(tlv_port_number, tlv_element(check, tlv_port_number));
    answer.append(tlv_encode_flag(55, true));
    answer.append(tlv_encode_cstr(148, "192.0.2.9/32"));
    answer.append(tlv_encode_cstr(106, "localhost"));
    answer.append(tlv_encode_flag(146, false));
    answer.append(tlv_encode_int(43, 1));
    control.post(tlv_encode(cmd_pass_requests, answer));
    str reported;
    ASSERT_TRUE(control.wait_for_event(evt_incoming_call, 60000, &reported));
    EXPECT_EQ(log_count("Security has 11 pending packets"), 1);
    int checks = 0;
    for (const recorded_message& e : control.events())
        if (e.tag == evt_authenticate_call)
            checks++;
    EXPECT_EQ(checks, 1);
    srv_run_mutex.lock("port_standin", 1);
    const call_port* port = get_call_port(tlv_element(reported, tlv_port_number).to_int());
    std::vector<uint32_t> waiting;
    for (const sip_message& m : sip_state(*port).state_queue)
        waiting.push_back(m.cseq);
    srv_run_mutex.unlock("port_standin", 2);
    EXPECT_EQ(waiting, std::vector<uint32_t>{12});
}
