// A new call through the whole intake with the control-half stand-in
// answering the caller check: the port asks once, says 100 Trying once
// however often the INVITE is repeated, and reports the call once the
// check is answered.
#include <vector>

#include "media/call_port.h"
#include "server/received_sip.h"
#include "server/settings.h"
#include "server/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "support/control_standin.h"
#include "system/settings_table.h"

namespace {

// What the dialog does with the check's answer, reduced to the part these
// tests need: the port is accepted and its waiting requests run again.
void accept_port(const str& value)
{
    call_port* port = get_call_port(tlv_element(value, tlv_port_number).to_int());
    if (!port || port->is_free() || tlv_element(value, 55) != "true")
        return;
    port->accepted = true;
    // The stand-in vouches for the caller by its address, so no digest
    // challenge comes between the check and the incoming call.
    port->auth_addresses = str("192.0.2.9");
    std::vector<sip_message> waiting;
    waiting.swap(port->check_queue);
    for (sip_message& m : waiting)
        handle_port_request(port->index, m, true);
}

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
        saved = set_command_handler(cmd_pass_requests, accept_port);
    }
    void TearDown() override
    {
        set_command_handler(cmd_pass_requests, saved);
        free_all_call_ports();
        server_test::TearDown();
    }
    static str packet(const std::string& text)
    {
        const ip_address source(str("\xc0\x00\x02\x09", 4), 5070);
        const ip_address local(str("\xc0\x00\x02\x01", 4), 5060);
        return build_received_sip(str("udp:1"), str(text.data(), int(text.size())), source, local, str("udp"));
    }
    srv_handler saved = nullptr;
};

}  // namespace

TEST_F(port_standin, a_repeated_invite_gets_one_trying_and_one_caller_check)
{
    control_standin control;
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
