// Trunk address discovery: the discover request a trunk sends, what the
// transaction layer gathers for it, and what the completion publishes and
// reports to the control half.
#include <string>
#include <vector>

#include "core/tlv_message.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_trunks.h"
#include "sip/dns_resolver.h"
#include "sip/pending_packet.h"
#include "sip/trunk_links.h"
#include "sip/trunk_registration.h"
#include "support/log_capture.h"
#include "system/threads.h"
#include "transaction_fixture.h"

namespace {

struct event {
    int tag;
    std::vector<std::pair<int, std::string>> elements;
    std::string element(int wanted) const
    {
        for (const auto& [tag, value] : elements)
            if (tag == wanted)
                return value;
        return std::string();
    }
    std::vector<std::string> all(int wanted) const
    {
        std::vector<std::string> out;
        for (const auto& [tag, value] : elements)
            if (tag == wanted)
                out.push_back(value);
        return out;
    }
};

// Every event posted since the last call, decoded one level deep.
std::vector<event> take_events()
{
    event_queue.mutex.lock("take_events", 1);
    std::vector<str> taken;
    taken.swap(event_queue.events);
    event_queue.mutex.unlock("take_events", 2);
    std::vector<event> out;
    for (str outer : taken) {
        int tag = 0;
        str value;
        while (tlv_decode_next(outer, tag, value)) {
            event e{tag, {}};
            int inner_tag = 0;
            str inner;
            while (tlv_decode_next(value, inner_tag, inner))
                e.elements.emplace_back(inner_tag, to_std(inner));
            out.push_back(e);
        }
    }
    return out;
}

std::vector<event> of_tag(const std::vector<event>& events, int tag)
{
    std::vector<event> out;
    for (const event& e : events)
        if (e.tag == tag)
            out.push_back(e);
    return out;
}

std::string raw(const char* address)
{
    return to_std(parse_ip(str(address)));
}

class trunk_discovery_test : public transaction_test {
protected:
    void SetUp() override
    {
        transaction_test::SetUp();
        clear_srvtrunks();
    }
    void TearDown() override
    {
        clear_srvtrunks();
        transaction_test::TearDown();
    }
    srv_trunk& trunk(const char* id)
    {
        srv_trunk& t = srvtrunks[str(id)];
        t.key = str(id);
        t.name = str("carrier");
        t.domain_id = 3;
        t.reg_registrar = str("sip.carrier.example:5070");
        return t;
    }
};

}  // namespace

TEST_F(trunk_discovery_test, nothing_to_resolve_completes_at_once_and_registers)
{
    srv_trunk& t = trunk("4");
    t.reg_account = str("4930");
    t.trusted_addresses = {str("udp:192.0.2.99:5060")};   // an earlier result
    t.flow_transport = sip_transport(1);
    t.flow_address = ipv4("192.0.2.99", 5060);
    send_trunk_discover(t);
    EXPECT_TRUE(log_has("Trunk 4: no need to send discover message"));
    // No discover request; the only transaction of the dialog is the
    // REGISTER that the end of the discovery sent.
    auto [first, last] = pending_packets.equal_range(t.reg_call_id);
    for (auto it = first; it != last; ++it)
        EXPECT_EQ(to_std(it->second->message().method), "REGISTER");
    EXPECT_TRUE(t.trusted_addresses.empty());
    EXPECT_TRUE(t.inbound_addresses.empty());
    EXPECT_FALSE(t.flow_transport.is_set());
    EXPECT_TRUE(t.flow_address.ip.is_empty());
    // Registered in the same step.
    ASSERT_TRUE(t.register_request);
    EXPECT_EQ(to_std(t.register_request->method), "REGISTER");
    EXPECT_EQ(t.state, reg_registering);
    const std::vector<event> events = take_events();
    const std::vector<event> status = of_tag(events, evt_trunk_status);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].element(146), "4");
    EXPECT_TRUE(status[0].all(4).empty());
    EXPECT_TRUE(status[0].element(73).empty());
    EXPECT_TRUE(of_tag(events, evt_trusted_address).empty());
    EXPECT_FALSE(log_has("Trunk 4 (carrier) is associated with the following addresses: ", true));

    // Without a registration account nothing is registered.
    srv_trunk& plain = trunk("5");
    send_trunk_discover(plain);
    EXPECT_FALSE(plain.register_request);
    EXPECT_NE(plain.state, reg_registering);
}

TEST_F(trunk_discovery_test, explicit_addresses_are_resolved_as_written)
{
    cache_answer("carrier.example", dns_a, "198.51.100.2\n198.51.100.1");
    cache_answer("carrier.example", dns_aaaa, "");
    srv_trunk& t = trunk("7");
    t.aadr = str("192.0.2.30 carrier.example:5080");
    t.outbound_proxy = str("sip:192.0.2.77:5060");   // not resolved with explicit addresses
    send_trunk_discover(t);
    EXPECT_TRUE(log_has("Trunk 7: sending discover message for sip.carrier.example:5070"));
    EXPECT_TRUE(log_has("Trunk 7: Received reply for discover method"));
    EXPECT_EQ(t.state, reg_discovering);
    EXPECT_EQ(t.inbound_addresses,
              (std::set<str>{str("192.0.2.30"), str("198.51.100.1:5080"), str("198.51.100.2:5080")}));
    EXPECT_TRUE(t.trusted_addresses.empty());
    EXPECT_TRUE(log_has("Trunk 7 (carrier) is associated with the following addresses: 192.0.2.30 "
                        "198.51.100.1:5080 198.51.100.2:5080"));
    const std::vector<event> events = take_events();
    EXPECT_TRUE(of_tag(events, evt_send_sip_packet).empty());   // never transmitted
    const std::vector<event> trusted = of_tag(events, evt_trusted_address);
    ASSERT_EQ(trusted.size(), 6u);
    const char* expected[] = {"192.0.2.30", "198.51.100.1", "198.51.100.2"};
    for (size_t i = 0; i < trusted.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(trusted[i].element(4), raw(expected[i / 2]));
        EXPECT_EQ(trusted[i].element(107), i % 2 == 0 ? "1" : "2");
        EXPECT_TRUE(trusted[i].all(101).empty());   // the whole address
        EXPECT_TRUE(trusted[i].all(48).empty());    // without expiry
        EXPECT_EQ(trusted[i].element(117), "Trunk carrier");
    }
    const std::vector<event> status = of_tag(events, evt_trunk_status);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].all(4),
              (std::vector<std::string>{"192.0.2.30", "198.51.100.1:5080", "198.51.100.2:5080"}));
}

TEST_F(trunk_discovery_test, the_outbound_proxy_targets_become_trusted_addresses)
{
    cache_answer("proxy.carrier.example", dns_naptr, "");
    cache_answer("_sip._udp.proxy.carrier.example", dns_srv,
                 "10 0 198.51.100.1 5060\r\n20 0 198.51.100.2 5070\r\n");
    // The fallback to the name's own addresses finds none.
    cache_answer("proxy.carrier.example", dns_a, "");
    cache_answer("proxy.carrier.example", dns_aaaa, "");
    srv_trunk& t = trunk("8");
    t.outbound_proxy = str("sip:proxy.carrier.example;transport=udp");
    send_trunk_discover(t);
    EXPECT_EQ(t.trusted_addresses,
              (std::set<str>{str("udp:198.51.100.1:5060"), str("udp:198.51.100.2:5070")}))
        << ::testing::PrintToString(captured_log());
    EXPECT_TRUE(t.inbound_addresses.empty());
    const std::vector<event> events = take_events();
    const std::vector<event> trusted = of_tag(events, evt_trusted_address);
    ASSERT_EQ(trusted.size(), 2u);
    EXPECT_EQ(trusted[0].element(4), raw("198.51.100.1"));
    EXPECT_EQ(trusted[0].element(101), "5060");
    EXPECT_EQ(trusted[0].element(107), "1");
    EXPECT_EQ(trusted[1].element(4), raw("198.51.100.2"));
    EXPECT_EQ(trusted[1].element(101), "5070");
    const std::vector<event> status = of_tag(events, evt_trunk_status);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].all(4), (std::vector<std::string>{"udp:198.51.100.1:5060", "udp:198.51.100.2:5070"}));
}

TEST_F(trunk_discovery_test, the_request_and_a_time_out)
{
    srv_trunk& t = trunk("9");
    t.aadr = str("unknown.carrier.example");
    t.inbound_addresses = {str("192.0.2.5")};   // the last complete result
    send_trunk_discover(t);
    // The name is not cached: the lookup is out and the request waits.
    pending_packet_ptr record = record_of(t.reg_call_id);
    ASSERT_TRUE(record.get());
    const sip_message& m = record->message();
    EXPECT_EQ(to_std(m.method), "DISCOVER");
    EXPECT_EQ(to_std(m.cseq_method), "DISCOVER");
    EXPECT_EQ(to_std(m.from.get_uri().to_text()), "sip:anonymous@anonymous.invalid");
    EXPECT_EQ(to_std(m.to.get_uri().to_text()), "sip:anonymous@anonymous.invalid");
    EXPECT_TRUE(m.from.get_tag().is_empty());
    EXPECT_EQ(to_std(m.request_uri.to_text()), "sip:sip.carrier.example:5070");
    EXPECT_EQ(to_std(m.trunk_name), "9");
    EXPECT_EQ(t.state, reg_discovering);
    // Meanwhile the published sets hold the last result.
    EXPECT_EQ(t.inbound_addresses, (std::set<str>{str("192.0.2.5")}));
    take_events();
    fire(record->transaction_timer);
    EXPECT_EQ(t.state, reg_discovery_timeout);
    EXPECT_EQ(t.inbound_addresses, (std::set<str>{str("192.0.2.5")}));
    EXPECT_TRUE(of_tag(take_events(), evt_trunk_status).empty());
}

TEST_F(trunk_discovery_test, entries_for_a_trunk_that_is_gone_do_nothing)
{
    srv_trunk& t = trunk("3");
    t.sip_port = 5090;
    EXPECT_EQ(trunk_sip_port(str("3")), 5090);
    EXPECT_EQ(trunk_sip_port(str("77")), 0);
    EXPECT_TRUE(set_trunk_state(str("3"), reg_registering));
    EXPECT_EQ(t.state, 5);
    EXPECT_FALSE(set_trunk_state(str("77"), 4));
    add_to_trusted(str("3"), sip_transport(3), ip_address(parse_ip(str("2001:db8::1")), 5061));
    add_to_inbound(str("3"), str("192.0.2.1"));
    EXPECT_EQ(t.pending_trusted, (std::set<str>{str("tls:[2001:db8::1]:5061")}));
    EXPECT_TRUE(t.trusted_addresses.empty());   // published only at the end
    srvtrunks.erase(str("3"));
    add_to_trusted(str("3"), sip_transport(1), ipv4("192.0.2.1", 5060));
    add_to_inbound(str("3"), str("192.0.2.1"));
    finish_trusted_address(str("3"));
    EXPECT_TRUE(srvtrunks.empty());
    EXPECT_TRUE(take_events().empty());
}
