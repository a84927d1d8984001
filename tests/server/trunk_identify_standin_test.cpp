// An INVITE that names a trunk by its line parameter, through the whole
// intake with the control-half stand-in: from the trunk's own address the
// call passes unchallenged; from any other address it must answer the
// trunk's credentials.
#include <chrono>
#include <thread>
#include <vector>

#include "media/call_port.h"
#include "server/received_sip.h"
#include "server/settings.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server/srv_trunks.h"
#include "server_fixture.h"
#include "sip/port_sip_state.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "sip/trunk_line.h"
#include "sip/user_agent.h"
#include "support/control_standin.h"
#include "system/settings_table.h"

namespace {

// The caller check answered as the control half answers a call from a
// trunk: accepted, the trunk kept bound, the trunk's credentials given.
void accept_as_trunk(const str& value)
{
    call_port* port = get_call_port(tlv_element(value, tlv_port_number).to_int());
    if (!port || port->is_free() || tlv_element(value, 55) != "true")
        return;
    port->accepted = true;
    port->auth_realm = str("pbx.example");
    port->credentials = {{str("4930"), str("trunk-secret")}};
    request_queue waiting;
    waiting.swap(sip_state(*port).check_queue);
    for (sip_message& m : waiting)
        handle_port_request(port->index, m, true);
}

std::string invite(const std::string& call_id, const std::string& line, const std::string& source)
{
    const std::string body = "v=0\r\no=- 1 1 IN IP4 " + source + "\r\ns=-\r\nc=IN IP4 " + source +
                             "\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";
    return "INVITE sip:4930@192.0.2.1;line=" + line + " SIP/2.0\r\nVia: SIP/2.0/UDP " + source +
           ":5060;branch=z9hG4bK-" + call_id + "\r\nFrom: <sip:+4930555@carrier.example>;tag=f-" + call_id +
           "\r\nTo: <sip:4930@192.0.2.1>\r\nCall-ID: " + call_id + "\r\nCSeq: 1 INVITE\r\nContact: <sip:+4930555@" +
           source + ":5060>\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

str packet(const std::string& text, const char* source)
{
    const ip_address from(parse_ip(str(source)), 5060);
    const ip_address local(parse_ip(str("192.0.2.1")), 5060);
    return build_received_sip(str("udp:1"), str(text.data(), int(text.size())), from, local, str("udp"));
}

// The statuses sent so far for the Call-ID, in order.
std::vector<int> statuses_sent(const str& call_id)
{
    std::vector<int> out;
    srv_run_mutex.lock("trunk_standin", 1);
    for (const sip_message& m : sent_sip_messages())
        if (!m.is_request && m.call_id == call_id)
            out.push_back(m.status);
    srv_run_mutex.unlock("trunk_standin", 2);
    return out;
}

class trunk_standin : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        free_all_call_ports();
        clear_sent_sip_messages();
        reset_invite_rate_window();
        srv_store_setting(setting::max_udp_invite, str("0"));
        srv_store_setting(setting::performance_limit, str("0"));
        saved = set_command_handler(cmd_pass_requests, accept_as_trunk);
        srv_run_mutex.lock("trunk_standin", 3);
        clear_srvtrunks();
        srv_trunk& t = srvtrunks[str("5")];
        t.key = str("5");
        t.name = str("carrier");
        t.outbound_proxy = str("sip:proxy.carrier.example");
        t.trusted_addresses = {str("udp:192.0.2.50:5060")};
        t.set_line(trunk_line_key(t.key));
        line = to_std(t.line);
        srv_run_mutex.unlock("trunk_standin", 4);
    }
    void TearDown() override
    {
        set_command_handler(cmd_pass_requests, saved);
        srv_run_mutex.lock("trunk_standin", 5);
        clear_srvtrunks();
        srv_run_mutex.unlock("trunk_standin", 6);
        free_all_call_ports();
        server_test::TearDown();
    }
    srv_handler saved = nullptr;
    std::string line;
};

}  // namespace

TEST_F(trunk_standin, a_line_from_elsewhere_is_challenged_and_from_the_trunk_passes)
{
    control_standin control;
    control.post(packet(invite("own@carrier", line, "192.0.2.50"), "192.0.2.50"));
    ASSERT_TRUE(control.wait_for_event(evt_incoming_call, 60000));
    EXPECT_TRUE(log_has("Identify trunk (line match) 5"));
    for (int status : statuses_sent(str("own@carrier")))
        EXPECT_NE(status, 401);

    control.post(packet(invite("forged@elsewhere", line, "203.0.113.66"), "203.0.113.66"));
    // Readiness: the challenge is the last answer the port sends, after the
    // caller check came back.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<int> sent;
    do {
        sent = statuses_sent(str("forged@elsewhere"));
        if (!sent.empty() && sent.back() == 401)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 401);
    // Only the call from the trunk's address was reported.
    int incoming = 0;
    for (const recorded_message& e : control.events())
        if (e.tag == evt_incoming_call)
            incoming++;
    EXPECT_EQ(incoming, 1);
}
