// Destination resolution from the DNS cache: each kind of candidate line,
// the order of the lines it yields, the bounds and the failures. A name the
// cache does not hold makes routing wait (its query goes nowhere here), so
// the list a step produced can be read while routing waits on it.
#include <regex>

#include "media/call_port.h"
#include "net/network_flags.h"
#include "sip/dns_resolver.h"
#include "sip/pending_packet.h"
#include "sip/transaction.h"
#include "server/srv_trunks.h"
#include "sip/trunk_links.h"
#include "sip/user_agent.h"
#include "support/log_capture.h"
#include "transaction_fixture.h"

namespace {

using lines = std::vector<std::string>;

class routing_test : public transaction_test {
protected:
    // Routes a record whose candidates are the given lines; returns the
    // lines left when routing stopped.
    lines route(const lines& start, const char* method = "OPTIONS", const char* uri = "sip:bob@example.net")
    {
        record = pending_packet_ptr(new pending_packet);
        record->message() = outgoing_request(method, uri, "route-1");
        record->message().via.push_back(str("SIP/2.0/XXX {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1"));
        for (const std::string& l : start)
            record->candidates.push_back(str(l.c_str()));
        link_pending_packet(str("route-1"), record);
        route_pending_packet(record);
        lines out;
        for (const str& l : record->candidates)
            out.push_back(to_std(l));
        return out;
    }
    static lines resolved()
    {
        lines out;
        const std::regex resolve("Resolve [0-9]+: (.*)");
        std::smatch m;
        for (const std::string& t : captured_log())
            if (std::regex_match(t, m, resolve))
                out.push_back(m[1]);
        return out;
    }
    pending_packet_ptr record;
};

}  // namespace

TEST_F(routing_test, url_lines_become_transmissions_address_lookups_or_naptr_lookups)
{
    struct {
        const char* uri;
        bool ipv6;
        lines expected;  // the list when routing stops, or the transmission line
    } cases[] = {
        {"sip:192.0.2.10", true, {"udp 192.0.2.10 5060"}},
        {"sips:[::1]", true, {"tls [::1] 5061"}},
        {"sip:192.0.2.10;transport=tcp", true, {"tcp 192.0.2.10 5060"}},
        {"sip:H.example:5080;transport=TCP", true, {"a tcp h.example 5080", "aaaa tcp h.example 5080"}},
        {"sip:H.example:5080;transport=TCP", false, {"a tcp h.example 5080"}},
        {"sip:h.example", true, {"naptr h.example"}},
        {"sip:h.example;transport=udp", true, {"naptr h.example udp"}},
        {"sips:h.example", true, {"naptr h.example tls"}},
        // Words parted by more than one blank.
        {"   sip:192.0.2.11:5062  ", true, {"udp 192.0.2.11 5062"}},
        // Addresses and look-alikes: only four numbers up to 255 are an
        // address, leading zeros included; the rest are names to look up.
        {"sip:0.0.0.0", true, {"udp 0.0.0.0 5060"}},
        {"sip:255.255.255.255:5070", true, {"udp 255.255.255.255 5070"}},
        {"sip:010.002.0.1", true, {"udp 010.002.0.1 5060"}},
        {"sip:0010.2.0.1", true, {"udp 0010.2.0.1 5060"}},
        {"sip:256.1.1.1", true, {"naptr 256.1.1.1"}},
        {"sip:1.2.3", true, {"naptr 1.2.3"}},
        {"sip:1.2.3.4.5", true, {"naptr 1.2.3.4.5"}},
        {"sip:1.2.3.4a", true, {"naptr 1.2.3.4a"}},
    };
    for (const auto& c : cases) {
        network_use_ipv6 = c.ipv6;
        clear_log();
        const lines left = route({std::string("url ") + c.uri});
        if (left.empty()) {
            const lines r = resolved();
            ASSERT_EQ(r.size(), 2u) << c.uri;
            EXPECT_EQ(r[1], c.expected[0]) << c.uri;
        } else {
            EXPECT_EQ(left, c.expected) << c.uri;
        }
        clear_pending_packets();
        reset_resolver();
    }
}

TEST_F(routing_test, naptr_without_records_falls_back_to_srv_and_addresses)
{
    cache_answer("h.example", dns_naptr, "");
    EXPECT_EQ(route({"naptr h.example"}),
              (lines{"srv tls _sip._tls.h.example", "srv tls _sips._tcp.h.example", "srv tcp _sip._tcp.h.example",
                     "srv udp _sip._udp.h.example", "aaaa udp h.example 5060", "a udp h.example 5060"}));
    clear_pending_packets();
    EXPECT_EQ(route({"naptr h.example tcp"}),
              (lines{"srv tcp _sip._tcp.h.example", "aaaa tcp h.example 5060", "a tcp h.example 5060"}));
}

TEST_F(routing_test, srv_records_yield_address_lines_in_priority_order)
{
    cache_answer("_sip._udp.h.example", dns_srv, "20 0 192.0.2.7 5070\r\n10 0 h.example 5060\r\n");
    EXPECT_EQ(route({"srv udp _sip._udp.h.example"}),
              (lines{"a udp h.example 5060", "aaaa udp h.example 5060", "udp 192.0.2.7 5070"}));
    // Equal keys keep every record.
    const std::vector<str> both = sort_dns_records(str("1 0 a.example 1\r\n1 0 b.example 2\r\n"), true);
    EXPECT_EQ(both.size(), 2u);
    // NAPTR records sort by order, then preference.
    const std::vector<str> naptr =
        sort_dns_records(str("20 10 s SIP+D2U - x\r\n10 20 s SIP+D2T - y\r\n10 5 s SIP+D2U - z\r\n"), false);
    ASSERT_EQ(naptr.size(), 3u);
    EXPECT_EQ(to_std(naptr[0]).back(), 'z');
    EXPECT_EQ(to_std(naptr[1]).back(), 'y');
}

TEST_F(routing_test, address_lines_check_their_family_and_transport)
{
    // Dropped without a lookup; a bracketed literal goes out as it is.
    route({"a udp ::1 5060", "aaaa udp 192.0.2.1 5060", "a udp [::1]"});
    EXPECT_EQ(resolved(), (lines{"a udp ::1 5060", "aaaa udp 192.0.2.1 5060", "a udp [::1]", "udp [::1] 5060"}));
    clear_pending_packets();
    clear_log();
    cache_answer("h.example", dns_a, "192.0.2.33\n192.0.2.34");
    route({"srv sctp _sip._sctp.h.example", "a udp h.example 5090"});
    EXPECT_EQ(resolved(), (lines{"srv sctp _sip._sctp.h.example", "a udp h.example 5090", "udp 192.0.2.33 5090"}));
    int unknown = 0;
    for (const std::string& t : captured_log())
        unknown += t == "Unknown transport layer sctp";
    EXPECT_EQ(unknown, 1);
    EXPECT_EQ(to_std(record->failure_reason), "Network Failure");
}

TEST_F(routing_test, naptr_records_by_flag_and_service)
{
    cache_answer("n.example", dns_naptr,
                 "10 10 s SIP+D2U - _sip._udp.n.example\r\n"
                 "20 10 a SIP+D2T - hosta.n.example\r\n"
                 "30 10 u SIP+D2U !^(.*)$!sip:\\1@u.n.example! .\r\n"
                 "40 10 p SIP+D2U - p.n.example\r\n"
                 "50 10 - SIP+D2U - none.n.example\r\n"
                 "60 10 s SIPS+D2T - _sips._tcp.n.example\r\n");
    const lines left = route({"naptr n.example", "udp 192.0.2.99 5060"}, "OPTIONS", "sip:bob@n.example");
    // Reversed: the highest order first, within a record url, a, aaaa, srv.
    EXPECT_EQ(left, (lines{"srv tls _sips._tcp.n.example", "url sip:bob@u.n.example", "a tcp hosta.n.example 5060",
                           "aaaa tcp hosta.n.example 5060", "srv udp _sip._udp.n.example", "udp 192.0.2.99 5060"}));
    // For udp only the records of that transport yield lines.
    clear_pending_packets();
    EXPECT_EQ(route({"naptr n.example udp"}, "OPTIONS", "sip:bob@n.example"),
              (lines{"naptr u.n.example", "srv udp _sip._udp.n.example"}));
    EXPECT_TRUE(log_has("P Flag on NAPTR record ignored"));
    EXPECT_TRUE(log_has("NAPTR: No flag set"));
}

TEST_F(routing_test, an_enum_u_record_rewrites_the_request_uri_and_drops_later_lines)
{
    cache_answer("4.3.2.1.e164.arpa", dns_naptr, "100 10 u E2U+sip !^.*$!sip:info@example.com! .\r\n");
    const lines left = route({"enum 4.3.2.1.e164.arpa", "udp 192.0.2.99 5060"}, "INVITE", "sip:+1234@e164.arpa");
    EXPECT_EQ(to_std(record->message().request_uri.to_text()), "sip:info@example.com");
    EXPECT_EQ(left, (lines{"naptr example.com"}));
}

TEST_F(routing_test, too_many_steps_abandon_the_record_without_a_404)
{
    lines many;
    for (int i = 0; i < 60; i++)
        many.push_back("bogus " + std::to_string(i));
    take_port(4, "");
    const int64_t before = port_responses_handled;
    const lines left = route(many);
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(record->resolve_steps, 51);
    EXPECT_TRUE(log_has("Cannot route packet " + std::to_string(record->id) + " (too many iterations): bogus 51"));
    EXPECT_TRUE(log_has("Internal error: Unknown DNS resolve type bogus"));
    EXPECT_FALSE(log_has("Could not determine destination address on", true));
    EXPECT_EQ(port_responses_handled, before);
}

TEST_F(routing_test, nothing_left_gives_a_local_404_to_requests_only)
{
    take_port(4, "route-1");
    struct {
        const char* method;
        int responses;
    } cases[] = {{"INVITE", 1}, {"ACK", 0}};
    for (const auto& c : cases) {
        const int64_t before = port_responses_handled;
        cache_answer("gone.example", dns_naptr, "");
        for (const char* srv : {"_sip._tls.gone.example", "_sips._tcp.gone.example", "_sip._tcp.gone.example",
                                "_sip._udp.gone.example"})
            cache_answer(srv, dns_srv, "");
        cache_answer("gone.example", dns_a, "");
        cache_answer("gone.example", dns_aaaa, "");
        clear_log();
        record = pending_packet_ptr(new pending_packet);
        record->message() = outgoing_request(c.method, "sip:bob@gone.example", "route-1");
        record->message().port = 4;
        record->message().via.push_back(str("SIP/2.0/XXX {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1"));
        record->candidates.push_back(str("url sip:bob@gone.example"));
        route_pending_packet(record);
        EXPECT_TRUE(log_has("Could not determine destination address on " + std::to_string(record->id)));
        EXPECT_EQ(port_responses_handled - before, c.responses) << c.method;
        EXPECT_EQ(to_std(record->failure_reason), "Address Resolution Failed");
    }
}

TEST_F(routing_test, discovery_gathers_every_address_of_the_trunk_host)
{
    cache_answer("trunk.example", dns_a, "192.0.2.1\n192.0.2.2");
    cache_answer("trunk.example", dns_aaaa, "2001:db8::7");
    srv_trunk& trunk = srvtrunks[str("9")];
    trunk.key = str("9");
    trunk.aadr = str("trunk.example:5060");
    record = pending_packet_ptr(new pending_packet);
    record->message() = outgoing_request("DISCOVER", "sip:bob@example.net", "route-1");
    record->message().trunk_name = str("9");
    for (const char* l : {"discover trunk.example:5060", "udp 192.0.2.50 5060"})
        record->candidates.push_back(str(l));
    link_pending_packet(str("route-1"), record);
    route_pending_packet(record);
    EXPECT_TRUE(record->candidates.empty());
    // The IPv6 result takes brackets before its port.
    EXPECT_EQ(trunk.inbound_addresses,
              (std::set<str>{str("192.0.2.1:5060"), str("192.0.2.2:5060"), str("[2001:db8::7]:5060")}));
    EXPECT_EQ(trunk.trusted_addresses, (std::set<str>{str("udp:192.0.2.50:5060")}));
    EXPECT_TRUE(log_has("Trunk 9: Received reply for discover method"));
    EXPECT_EQ(pending_packets.count(str("route-1")), 0u);
    EXPECT_TRUE(take_posted().empty());
    clear_srvtrunks();
}

TEST_F(routing_test, ports_that_do_not_fit_are_refused)
{
    route({"udp 192.0.2.5 99999", "udp 192.0.2.5 5060"});
    EXPECT_TRUE(log_has("Invalid port in destination udp 192.0.2.5 99999"));
    const auto posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].destination, ipv4("192.0.2.5", 5060));
}

TEST_F(routing_test, transmit_lines_are_read_word_by_word)
{
    // Blanks may run between the words; a port has at most five digits.
    const struct {
        const char* line;
        bool sent;
        int port;
    } cases[] = {
        {"udp 192.0.2.5 5062", true, 5062},
        {"  udp   192.0.2.5    5062  ", true, 5062},
        {"udp 192.0.2.5 00080", true, 80},
        {"udp 192.0.2.5 65535", true, 65535},
        {"udp 192.0.2.5 65536", false, 0},
        {"udp 192.0.2.5 000080", false, 0},
        {"udp 192.0.2.5 50x0", false, 0},
        {"udp 192.0.2.5 +5060", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        route({c.line});
        const auto posted = take_posted();
        if (c.sent) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].destination, ipv4("192.0.2.5", c.port));
        } else {
            EXPECT_TRUE(posted.empty());
            EXPECT_TRUE(log_has(std::string("Invalid port in destination ") + c.line));
        }
    }
}

TEST_F(routing_test, packets_to_peers_in_turn_each_reach_their_own_address)
{
    // Two peers in turn, then a third and the first again, an IPv6 one and
    // a text that is no address (read as 0.0.0.0, as ever).
    const struct {
        const char* line;
        ip_address destination;
    } cases[] = {
        {"udp 192.0.2.5 5060", ipv4("192.0.2.5", 5060)},    {"udp 198.51.100.7 5070", ipv4("198.51.100.7", 5070)},
        {"udp 192.0.2.5 5062", ipv4("192.0.2.5", 5062)},    {"udp 198.51.100.7 5070", ipv4("198.51.100.7", 5070)},
        {"udp 203.0.113.9 5060", ipv4("203.0.113.9", 5060)}, {"udp 192.0.2.5 5060", ipv4("192.0.2.5", 5060)},
        {"udp 192.0.2.50 5060", ipv4("192.0.2.50", 5060)},  {"udp 192.0.2.5 5060", ipv4("192.0.2.5", 5060)},
        {"udp [::1] 5060", ip_address(parse_ip(str("::1")), 5060)},
        {"udp nowhere 5060", ipv4("0.0.0.0", 5060)},
        {"udp 203.0.113.9 5061", ipv4("203.0.113.9", 5061)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        route({c.line});
        const auto posted = take_posted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].destination, c.destination);
    }
}

TEST_F(routing_test, naptr_rules_from_dns_are_bounded)
{
    // A rule past one DNS character-string is not run; the replacement
    // stands in for it.
    const std::string long_rule = "!^" + std::string(300, 'a') + "$!sip:x@y.example!";
    const std::string answer = "10 10 u E2U+sip " + long_rule + " sip:fallback@z.example\r\n";
    cache_answer("9.9.e164.arpa", dns_naptr, answer.c_str());
    const lines left = route({"enum 9.9.e164.arpa"}, "INVITE", "sip:+99@e164.arpa");
    EXPECT_TRUE(log_has("NAPTR: rule too long, ignored"));
    EXPECT_EQ(to_std(record->message().request_uri.to_text()), "sip:fallback@z.example");
    EXPECT_EQ(left, (lines{"naptr z.example"}));
}

TEST_F(routing_test, a_udp_transmission_names_its_protocol_in_the_top_via)
{
    struct {
        const char* via;
        const char* sent;
    } cases[] = {
        {"SIP/2.0/XXX {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1", "SIP/2.0/UDP {x-pre-adr}:{x-pre-port};branch=z9hG4bK-1"},
        {"SIP/2.0/UDP 192.0.2.9:5062;branch=z9hG4bK-2", "SIP/2.0/UDP 192.0.2.9:5062;branch=z9hG4bK-2"},
        {"SIP/2.0/UDP\t192.0.2.9;branch=z9hG4bK-3", "SIP/2.0/UDP 192.0.2.9;branch=z9hG4bK-3"},
        {"  SIP/2.0/TCP \t 192.0.2.9 ;branch=z9hG4bK-4", "SIP/2.0/UDP 192.0.2.9 ;branch=z9hG4bK-4"},
        {"SIP/2.0/UDPX 192.0.2.9", "SIP/2.0/UDP 192.0.2.9"},
        {"SIP/2.0/UDP  192.0.2.9", "SIP/2.0/UDP 192.0.2.9"},
        {"SIP/2.0/XXX", "SIP/2.0/UDP \r\n"},
    };
    for (const auto& c : cases) {
        record = pending_packet_ptr(new pending_packet);
        record->message() = outgoing_request("OPTIONS", "sip:bob@example.net", "route-1");
        record->message().via.push_back(str(c.via));
        record->candidates.push_back(str("udp 192.0.2.5 5060"));
        link_pending_packet(str("route-1"), record);
        route_pending_packet(record);
        const std::string wire = to_std(record->wire_text);
        EXPECT_NE(wire.find(std::string("Via: ") + c.sent), std::string::npos) << c.via << "\n" << wire;
        clear_pending_packets();
        take_posted();
    }
}
