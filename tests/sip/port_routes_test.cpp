// Route sets of a call port: learned from the peer's INVITE and from the
// responses to ours, given by the control half, and used by the requests
// the port sends.
#include "core/tlv_message.h"
#include "port_dialog_fixture.h"
#include "server/settings.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_trunks.h"
#include "sip/port_dialog.h"
#include "sip/registration_intake.h"
#include "support/log_capture.h"
#include "system/settings_table.h"

namespace {

std::vector<std::string> texts_of(const std::vector<name_addr>& list)
{
    std::vector<std::string> out;
    for (const name_addr& a : list)
        out.push_back(to_std(a.get_uri().to_text()));
    return out;
}

using strings = std::vector<std::string>;

}  // namespace

TEST_F(port_dialog_test, a_forked_invite_keeps_one_route_set_per_tag_and_the_2xx_fixes_its_own)
{
    call_port& port = fresh_port(5, "fork@pbx");
    learn_route_set(port, peer_response(port, 180, "phone1",
                                        "Record-Route: <sip:192.0.2.31;lr>, <sip:192.0.2.32;lr>\r\n"
                                        "Contact: <sip:300@192.0.2.41>\r\n"));
    learn_route_set(port, peer_response(port, 180, "phone2",
                                        "Record-Route: <sip:192.0.2.33;lr>\r\n"
                                        "Contact: <sip:300@192.0.2.42>\r\n"));
    ASSERT_EQ(port.route_sets.size(), 2u);
    EXPECT_EQ(texts_of(port.route_sets[str("phone1")].routes),
              (strings{"sip:192.0.2.32;lr", "sip:192.0.2.31;lr", "sip:300@192.0.2.41"}));
    EXPECT_FALSE(port.route_sets[str("phone1")].fixed);
    EXPECT_EQ(texts_of(port.route_sets[str("phone2")].routes), (strings{"sip:192.0.2.33;lr", "sip:300@192.0.2.42"}));

    // A later provisional response of the same tag replaces its set; the
    // 2xx fixes it and nothing replaces it any more.
    learn_route_set(port, peer_response(port, 183, "phone1", "Contact: <sip:300@192.0.2.43>\r\n"));
    EXPECT_EQ(texts_of(port.route_sets[str("phone1")].routes), (strings{"sip:300@192.0.2.43"}));
    learn_route_set(port, peer_response(port, 200, "phone1",
                                        "Record-Route: <sip:192.0.2.31;lr>\r\nContact: <sip:300@192.0.2.41>\r\n"));
    EXPECT_TRUE(port.route_sets[str("phone1")].fixed);
    learn_route_set(port, peer_response(port, 200, "phone1", "Contact: <sip:300@192.0.2.99>\r\n"));
    EXPECT_EQ(texts_of(port.route_sets[str("phone1")].routes), (strings{"sip:192.0.2.31;lr", "sip:300@192.0.2.41"}));

    // A BYE of that dialog goes along it.
    port.remote_party.set_tag(str("phone1"));
    take_posted();
    send_port_bye(port, str("phone1"));
    const std::vector<sip_message> sent = take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_std(sent[0].request_uri.to_text()), "sip:300@192.0.2.41");
    EXPECT_EQ(texts_of(sent[0].route), (strings{"sip:192.0.2.31;lr"}));
    EXPECT_EQ(to_std(sent[0].remote.to_string()), "192.0.2.31:5060");
}

TEST_F(port_dialog_test, responses_without_contact_and_failures)
{
    call_port& port = fresh_port(6, "nocontact@pbx");
    // Nothing known yet: nothing to learn.
    learn_route_set(port, peer_response(port, 180, "a", ""));
    EXPECT_TRUE(port.route_sets.empty());
    // The initial route lends its remote target to a tag without one.
    set_initial_route(port, {name_addr(str("<sip:300@192.0.2.50>"))}, str(), str());
    learn_route_set(port, peer_response(port, 180, "a", "Record-Route: <sip:192.0.2.31;lr>\r\n"));
    EXPECT_EQ(texts_of(port.route_sets[str("a")].routes), (strings{"sip:192.0.2.31;lr", "sip:300@192.0.2.50"}));
    // ... and a later one of that tag takes its own entry's.
    learn_route_set(port, peer_response(port, 200, "a", ""));
    EXPECT_EQ(texts_of(port.route_sets[str("a")].routes), (strings{"sip:300@192.0.2.50"}));
    EXPECT_TRUE(port.route_sets[str("a")].fixed);
    // A failure learns nothing.
    learn_route_set(port, peer_response(port, 486, "b", "Contact: <sip:x@192.0.2.60>\r\n"));
    EXPECT_EQ(port.route_sets.count(str("b")), 0u);
}

TEST_F(port_dialog_test, the_peers_invite_fixes_its_tag_and_a_reinvite_moves_only_the_target)
{
    call_port& port = fresh_port(7, "in@pbx");
    const std::string head = "INVITE sip:200@pbx.example.com SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 192.0.2.7;branch=z9hG4bK-9\r\n"
                             "From: <sip:300@example.net>;tag=peer\r\n"
                             "To: <sip:200@pbx.example.com>\r\n"
                             "Call-ID: in@pbx\r\nCSeq: 1 INVITE\r\n";
    learn_route_set(port, received(head +
                                       "Record-Route: <sip:192.0.2.31;lr>, <sip:192.0.2.32;lr>\r\n"
                                       "Contact: <sip:300@192.0.2.7:5070>\r\nContent-Length: 0\r\n\r\n",
                                   ipv4("192.0.2.7", 5060)));
    call_port::route_entry& entry = port.route_sets[str("peer")];
    EXPECT_TRUE(entry.fixed);
    // RFC 3261 12.1.1: the UAS keeps the Record-Route order.
    EXPECT_EQ(texts_of(entry.routes), (strings{"sip:192.0.2.31;lr", "sip:192.0.2.32;lr", "sip:300@192.0.2.7:5070"}));

    learn_route_set(port, received(head + "Record-Route: <sip:192.0.2.99;lr>\r\n"
                                          "Contact: <sip:300@192.0.2.8>\r\nContent-Length: 0\r\n\r\n",
                                   ipv4("192.0.2.8", 5060)));
    EXPECT_EQ(texts_of(port.route_sets[str("peer")].routes),
              (strings{"sip:192.0.2.31;lr", "sip:192.0.2.32;lr", "sip:300@192.0.2.8"}));

    // Another method leaves the fixed set alone; a request without Contact
    // changes nothing at all.
    std::string info = head;
    info.replace(0, 6, "INFO  ");
    learn_route_set(port, received("INFO sip:200@pbx.example.com SIP/2.0\r\n" + head.substr(head.find("Via")) +
                                       "Contact: <sip:300@192.0.2.9>\r\nContent-Length: 0\r\n\r\n",
                                   ipv4("192.0.2.8", 5060)));
    EXPECT_EQ(to_std(port.route_sets[str("peer")].routes.back().get_uri().to_text()), "sip:300@192.0.2.8");
    const size_t sets = port.route_sets.size();
    learn_route_set(port, received(head + "Content-Length: 0\r\n\r\n", ipv4("192.0.2.8", 5060)));
    EXPECT_EQ(port.route_sets.size(), sets);
}

TEST_F(port_dialog_test, initial_route_through_registrations_and_trunk_flows)
{
    srv_registration udp_flow;
    udp_flow.source = ipv4("192.0.2.70", 40000);
    udp_flow.transport = sip_transport(1);
    udp_flow.use_flow = true;
    udp_flow.connection_id = str("udp:2");
    udp_flow.user_agent = str("Phone/1.0");
    udp_flow.route = {name_addr(str("<sip:300@192.0.2.70:40000;wrtc=true>"))};
    reg_ins[str("reg-udp")] = udp_flow;
    srv_registration tcp_flow = udp_flow;
    tcp_flow.transport = sip_transport(2);
    tcp_flow.connection_id = str("tcp:9");
    tcp_flow.route = {name_addr(str("<sip:192.0.2.1;lr>")), name_addr(str("<sip:300@192.0.2.70;wrtc>"))};
    reg_ins[str("reg-tcp")] = tcp_flow;
    srv_registration tunnel;
    tunnel.connection_id = str("ttl:4");
    reg_ins[str("reg-tunnel")] = tunnel;

    const std::vector<name_addr> route = {name_addr(str("<sip:300@192.0.2.70:40000>"))};
    call_port& a = fresh_port(8, "udp@pbx");
    set_initial_route(a, route, str("sip:192.0.2.1"), str("reg-udp"));
    EXPECT_EQ(to_std(a.outbound_proxy), "sip:192.0.2.70:40000;transport=udp");
    EXPECT_TRUE(a.use_outbound_proxy);
    EXPECT_EQ(to_std(a.contact_text), "udp:2");
    EXPECT_TRUE(a.webrtc);
    EXPECT_EQ(to_std(a.peer_user_agent), "Phone/1.0");
    EXPECT_TRUE(log_has("Using outbound proxy sip:192.0.2.70:40000;transport=udp because of flow-label"));

    call_port& b = fresh_port(9, "tcp@pbx");
    set_initial_route(b, route, str("sip:192.0.2.1"), str("reg-tcp"));
    EXPECT_EQ(to_std(b.outbound_proxy), "sip:192.0.2.1");
    EXPECT_FALSE(b.use_outbound_proxy);
    EXPECT_EQ(to_std(b.contact_text), "tcp:9");
    EXPECT_FALSE(b.webrtc);  // a Path in front: not the browser's own binding

    call_port& c = fresh_port(10, "tunnel@pbx");
    set_initial_route(c, route, str(), str("reg-tunnel"));
    EXPECT_EQ(to_std(c.contact_text), "ttl:4");

    // An unknown registration keeps the proxy given, without a log line.
    call_port& d = fresh_port(11, "unknown@pbx");
    set_initial_route(d, route, str("sip:192.0.2.1"), str("reg-none"));
    EXPECT_EQ(to_std(d.outbound_proxy), "sip:192.0.2.1");
    EXPECT_EQ(texts_of(d.route_sets[str()].routes), (strings{"sip:300@192.0.2.70:40000"}));

    srv_trunk& trunk = srvtrunks[str("12")];
    trunk.flow_transport = sip_transport(3);
    trunk.flow_address = ipv4("192.0.2.80", 5061);
    call_port& e = fresh_port(12, "trunk@pbx");
    e.trunk = str("12");
    set_initial_route(e, route, str("sip:192.0.2.1"), str());
    EXPECT_EQ(to_std(e.outbound_proxy), "sip:192.0.2.80:5061;transport=tls");
    EXPECT_FALSE(e.use_outbound_proxy);
    EXPECT_TRUE(log_has("Using outbound proxy sip:192.0.2.80:5061;transport=tls because of registration trunk"));

    // The initial INVITE leaves through that proxy.
    take_posted();
    sip_message invite = sip_message::make_request(str("INVITE"), e.local_party, e.remote_party, e.call_id,
                                                   str("INVITE"));
    send_port_request(e, std::move(invite));
    const std::vector<posted_packet> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(to_std(posted[0].destination.to_string()), "192.0.2.80:5061");
    EXPECT_EQ(start_line_of(posted[0].text), "INVITE sip:300@192.0.2.70:40000 SIP/2.0");
}

TEST_F(port_dialog_test, route_set_log_text_and_its_setting)
{
    call_port& port = fresh_port(13, "log@pbx");
    port.route_sets[str()].routes = {name_addr(str("<sip:192.0.2.1;lr>")), name_addr(str("<sip:300@192.0.2.2>"))};
    port.route_sets[str("t1")].routes = {name_addr(str("<sip:300@192.0.2.3>"))};
    port.route_sets[str("t1")].fixed = true;
    port.outbound_proxy = str("sip:192.0.2.9");
    EXPECT_EQ(to_std(route_set_text(port)),
              "Route: <sip:192.0.2.1;lr>, <sip:300@192.0.2.2>\r\n"
              "Route t1: <sip:300@192.0.2.3> (fixed)\r\n"
              "Outbound Proxy: sip:192.0.2.9\r\n");

    // Off by default; a change of the setting is seen by the next log.
    mark_routing_log_stale();
    log_route_set(port, str("t1"));
    EXPECT_FALSE(log_has("Port 13: Route Set", true));
    srv_store_setting(setting::log_sip_routing, str("true"));
    log_route_set(port, str("t1"));
    EXPECT_FALSE(log_has("Port 13: Route Set", true));  // the copy stands until told
    // The change as the control half sends it (command 60).
    srv_store_setting(setting::log_sip_routing, str("false"));
    soap_setting(tlv_encode(tlv_name, str("finished")));
    soap_setting(tlv_encode(tlv_name, str("log_sip_routing")) + tlv_encode(tlv_value, str("true")));
    log_route_set(port, str("t1"));
    EXPECT_TRUE(log_has("Port 13: Route Set (tag=t1):"));
    log_route_set(port, str());
    EXPECT_TRUE(log_has("Port 13: Route Set:"));
    srv_store_setting(setting::log_sip_routing, str("false"));
    mark_routing_log_stale();
}
