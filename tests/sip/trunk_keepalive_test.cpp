// Keep-alives of a registered trunk: which packet and how often, chosen
// from the outbound proxy, the flow's transport or the registrar's firewall
// option; what leaves for the control half; and the control half's
// connections of a trunk whose registration timed out, closed by the
// control half itself.
#include <poll.h>

#include "core/clock.h"
#include "net/stun.h"
#include "net/listen_port.h"
#include "net/poll_set.h"
#include "net/sip_client.h"
#include "net/udp_socket.h"
#include "server/srv_trunks.h"
#include "sip/cseq_table.h"
#include "sip/packet_assembly.h"
#include "sip/pending_packet.h"
#include "sip/sip_client_table.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "sip/trunk_registration.h"
#include "support/log_capture.h"
#include "system/threads.h"
#include "transaction_fixture.h"
#include "trunk_fixture.h"

namespace {

const str loopback("\x7f\x00\x00\x01", 4);

class trunk_keepalive_test : public transaction_test {
protected:
    void SetUp() override
    {
        clear_sent_sip_messages();
        transaction_test::SetUp();
        clear_srvtrunks();
    }
    void TearDown() override
    {
        clear_srvtrunks();
        transaction_test::TearDown();
    }
    // The trunk registered: its 200 came over the transport, from the
    // address, on the connection.
    srv_trunk& registered(const char* outbound_proxy, int transport, const char* connection, int keepalive = 0,
                          const std::string& extra = "")
    {
        srv_trunk& t = make_trunk();
        t.outbound_proxy = str(outbound_proxy);
        t.keepalive_interval = keepalive;
        t.start_registration();
        sip_message ok = trunk_answer(t, 200, "OK", "Contact: <sip:x@192.0.2.200>;expires=3600\r\n" + extra,
                                      registrar);
        ok.transport = sip_transport(transport);
        ok.connection = str(connection);
        take_trunk_events();
        travel_backward(ok);
        return t;
    }
    std::vector<trunk_event> packets()
    {
        std::vector<trunk_event> out;
        for (const trunk_event& e : take_trunk_events())
            if (e.tag == 58)
                out.push_back(e);
        return out;
    }
    static str wire(const trunk_event& e)
    {
        str method;
        return assemble_sip_packet(e.pieces, ipv4("192.0.2.200", 5060), str(), str("udp"), method);
    }

    const ip_address registrar = ipv4("192.0.2.10", 5070);
};

}  // namespace

TEST_F(trunk_keepalive_test, the_choice_follows_proxy_transport_and_setting)
{
    struct {
        const char* what;
        const char* proxy;
        int transport;
        int keepalive;          // the trunk's own interval before the answer
        int mode;
        int interval;
        bool armed;
    } cases[] = {
        {"stun over UDP", "sip:proxy.example;keepalive=stun", 1, 0, keepalive_stun, 20, true},
        {"stun over TCP", "sip:proxy.example;keepalive=STUN", 2, 0, keepalive_stun, 60, true},
        {"stun over TLS, no scheme", "proxy.example;keepalive=stun", 3, 0, keepalive_stun, 60, true},
        {"crlf with its interval", "sip:proxy.example;keepalive=crlf;interval=15", 1, 0, keepalive_crlf, 15, true},
        {"an interval that is no number", "sip:proxy.example;keepalive=crlf;interval=soon", 1, 0, keepalive_crlf, 20,
         true},
        {"a negative interval sends nothing", "sip:proxy.example;keepalive=crlf;interval=-5", 1, 0, keepalive_crlf,
         -5, false},
        {"no parameter, TCP", "", 2, 0, keepalive_crlf, 30, true},
        {"no parameter, TLS", "sip:proxy.example", 3, 0, keepalive_crlf, 30, true},
        {"no parameter, UDP with an interval", "", 1, 25, keepalive_none, 25, false},
        {"no parameter, UDP", "", 1, 0, keepalive_none, 0, false},
        {"no parameter, TCP with an interval", "", 2, 25, keepalive_none, 25, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_srvtrunks();
        srv_trunk& t = registered(c.proxy, c.transport, c.transport == 1 ? "udp:0" : "tcp:4", c.keepalive);
        EXPECT_EQ(t.keepalive_mode, c.mode);
        EXPECT_EQ(t.keepalive_interval, c.interval);
        ASSERT_EQ(t.keepalive_timer.is_armed(), c.armed);
        if (c.armed) {
            EXPECT_EQ(t.keepalive_timer.seconds_left(), c.interval);
        }
    }
}

TEST_F(trunk_keepalive_test, a_refresh_does_not_restart_a_running_cadence)
{
    srv_trunk& t = registered("sip:proxy.example;keepalive=stun", 1, "udp:0");
    ASSERT_TRUE(t.keepalive_timer.is_armed());
    const str due = t.keepalive_timer.due_hex();
    t.send_registration();
    trunk_registration_response(t, trunk_answer(t, 200, "OK", "Contact: <sip:x@192.0.2.200>;expires=3600\r\n",
                                                registrar));
    EXPECT_EQ(t.keepalive_timer.due_hex(), due);
}

TEST_F(trunk_keepalive_test, stun_leaves_over_the_udp_flow_every_20_seconds)
{
    srv_trunk& t = registered("sip:proxy.example;keepalive=stun", 1, "udp:2");
    packets();
    ASSERT_EQ(t.keepalive_timer.seconds_left(), 20);
    for (int tick = 0; tick < 2; tick++) {
        fire(t.keepalive_timer);
        const std::vector<trunk_event> sent = packets();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_FALSE(sent[0].has_call_port);
        EXPECT_EQ(sent[0].domain, 3);
        EXPECT_EQ(to_std(sent[0].connection), "udp:2");
        EXPECT_EQ(sent[0].destination, registrar);
        const str bytes = wire(sent[0]);
        ASSERT_EQ(bytes.length(), 28);
        const stun_message m(bytes, false);
        EXPECT_TRUE(m.valid);
        EXPECT_EQ(m.type, stun_binding_request);
        EXPECT_EQ(m.transaction_id.length(), 16);
        for (int i = 0; i < m.transaction_id.length(); i++) {
            const char ch = m.transaction_id.at(i);
            EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z'));
        }
        EXPECT_EQ(m.attribute(stun_attribute_change_request), str('\0', 4));
        EXPECT_EQ(to_std(bytes.substr(20, 4)), std::string("\x00\x03\x00\x04", 4));
        EXPECT_EQ(t.keepalive_timer.seconds_left(), 20);
    }
}

TEST_F(trunk_keepalive_test, a_tcp_flow_sends_crlf_every_30_seconds)
{
    srv_trunk& t = registered("", 2, "ctcp:192.0.2.10:5070");
    packets();
    ASSERT_EQ(t.keepalive_timer.seconds_left(), 30);
    fire(t.keepalive_timer);
    const std::vector<trunk_event> sent = packets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_std(sent[0].connection), "ctcp:192.0.2.10:5070");
    EXPECT_EQ(to_std(wire(sent[0])), "\r\n");
    EXPECT_EQ(t.keepalive_timer.seconds_left(), 30);
}

TEST_F(trunk_keepalive_test, the_registrar_s_firewall_option_brings_crlf_every_10_seconds)
{
    struct {
        const char* what;
        const char* header;
        bool found;
    } cases[] = {
        {"alone", "Supported: com.nortelnetworks.firewall\r\n", true},
        {"in a list", "Supported: path,  outbound , com.nortelnetworks.firewall\r\n", true},
        {"blank-separated", "Supported: path com.nortelnetworks.firewall\r\n", true},
        {"compact form", "k: com.nortelnetworks.firewall\r\n", true},
        {"a second header", "Supported: path\r\nSupported: com.nortelnetworks.firewall\r\n", true},
        {"only a longer tag", "Supported: com.nortelnetworks.firewall2\r\n", false},
        {"none", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_srvtrunks();
        srv_trunk& t = registered("", 1, "udp:0", 0, c.header);
        EXPECT_EQ(t.firewall_keepalive, c.found);
        EXPECT_EQ(t.keepalive_timer.is_armed(), c.found);
        if (c.found) {
            EXPECT_EQ(t.keepalive_mode, keepalive_crlf);
            EXPECT_EQ(t.keepalive_timer.seconds_left(), 10);
        }
    }
    // From then on every REGISTER asks for the option.
    srv_trunk& t = srvtrunks[str("7")];
    t.firewall_keepalive = true;
    t.send_registration();
    const std::vector<sip_message> sent = sent_sip_messages();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(to_std(sent.back().get_header(str("Proxy-Require"), str())), "com.nortelnetworks.firewall");

    // The proxy's own choice wins over the option.
    clear_srvtrunks();
    srv_trunk& proxied =
        registered("sip:proxy.example;keepalive=stun;interval=45", 1, "udp:0", 0, "Supported: com.nortelnetworks.firewall\r\n");
    EXPECT_TRUE(proxied.firewall_keepalive);
    EXPECT_EQ(proxied.keepalive_mode, keepalive_stun);
    EXPECT_EQ(proxied.keepalive_timer.seconds_left(), 45);
}

TEST_F(trunk_keepalive_test, ticks_without_a_flow_or_a_mode)
{
    // With reregister_dns no flow is ever kept: every tick only logs.
    srv_trunk& t = make_trunk();
    t.reregister_dns = true;
    t.outbound_proxy = str("sip:proxy.example;keepalive=crlf");
    t.start_registration();
    sip_message ok = trunk_answer(t, 200, "OK", "Contact: <sip:x@192.0.2.200>;expires=3600\r\n", registrar);
    travel_backward(ok);
    packets();
    ASSERT_TRUE(t.keepalive_timer.is_armed());
    fire(t.keepalive_timer);
    EXPECT_TRUE(log_has("Cannot send keep alive on trunk carrier because socket is not clear"));
    EXPECT_TRUE(packets().empty());
    EXPECT_TRUE(t.keepalive_timer.is_armed()) << "the cadence goes on";

    // Set up again while the timer ran: four zero bytes, then no more.
    t.flow_connection = str("udp:0");
    t.flow_address = registrar;
    t.keepalive_mode = keepalive_none;
    fire(t.keepalive_timer);
    const std::vector<trunk_event> sent = packets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(wire(sent[0]), str('\0', 4));
    EXPECT_FALSE(t.keepalive_timer.is_armed());

    // A deleted trunk's tick does nothing.
    send_keep_alive(str("99"));
    EXPECT_TRUE(packets().empty());
}

TEST_F(trunk_keepalive_test, a_timed_out_register_has_the_control_half_close_the_trunk_s_connections)
{
    srv_trunk& t = registered("", 2, "ctcp:127.0.0.1:5070");
    ASSERT_TRUE(t.flow_transport.is_set());
    // The control half's connection of the trunk.
    listen_port far;
    ASSERT_TRUE(far.open(0, loopback));
    srv_run_mutex.unlock("trunk_keepalive_test", 1);
    ctrl_run_mutex.lock("trunk_keepalive_test", 2);
    connect_sip_client(ip_address(loopback, far.get_port()), false, str(), str(), str("7"));
    ctrl_run_mutex.unlock("trunk_keepalive_test", 3);
    srv_run_mutex.lock("trunk_keepalive_test", 4);
    ASSERT_EQ(sip_client_connections.size(), 1u);

    // The refresh is never answered: its transaction times out.
    t.send_registration();
    pending_packet_ptr record;
    for (int n = 0; record_of(t.reg_call_id, n).get(); n++)
        record = record_of(t.reg_call_id, n);
    ASSERT_TRUE(record.get());
    ASSERT_FALSE(record->answered);
    take_trunk_events();
    fire(record->transaction_timer);
    EXPECT_TRUE(log_has("Registration on trunk 7 (carrier) failed with code 408. Retry in 60 seconds"));
    EXPECT_TRUE(log_has("Clearing outbound proxy for trunk 7 (carrier)"));
    EXPECT_FALSE(t.flow_transport.is_set());
    EXPECT_FALSE(t.keepalive_timer.is_armed());
    // Not touched from this thread ...
    EXPECT_EQ(sip_client_connections.size(), 1u);

    // ... but by the control half's next pass.
    srv_run_mutex.unlock("trunk_keepalive_test", 5);
    ctrl_run_mutex.lock("trunk_keepalive_test", 6);
    poll_set none;
    sip_clients_serve(none, time_ns::now());
    const size_t left = sip_client_connections.size();
    ctrl_run_mutex.unlock("trunk_keepalive_test", 7);
    srv_run_mutex.lock("trunk_keepalive_test", 8);
    EXPECT_EQ(left, 0u);
}
