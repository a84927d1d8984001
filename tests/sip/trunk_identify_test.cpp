// Identifying the trunk of an incoming request: the rules as a table of
// trunks, requests and the decision with its log lines, and whether a
// request comes from a trunk's own addresses.
#include <functional>
#include <string>
#include <vector>

#include "server/srv_trunks.h"
#include "sip/trunk_identify.h"
#include "sip/trunk_line.h"
#include "sip/trunk_registration.h"
#include "sip/user_agent.h"
#include "support/log_capture.h"
#include "transaction_fixture.h"

namespace {

struct request_spec {
    const char* uri = "sip:4930555@pbx.example";
    const char* from = "sip:caller@elsewhere.example";
    const char* to = "sip:4930555@pbx.example";
    const char* source = "192.0.2.10";
    int port = 5060;
    int transport = 1;   // 1 udp, 2 tcp, 3 tls
};

sip_message make_request(const request_spec& r)
{
    const std::string text = std::string("INVITE ") + r.uri + " SIP/2.0\r\n" +
                             "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-1\r\n" + "From: <" + r.from +
                             ">;tag=f1\r\n" + "To: <" + r.to + ">\r\n" +
                             "Call-ID: find-1@carrier\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    sip_message m(str(text.data(), int(text.size())));
    m.remote = ipv4(r.source, r.port);
    m.transport = sip_transport(r.transport);
    return m;
}

srv_trunk& add_trunk(const char* id, const char* name)
{
    srv_trunk& t = srvtrunks[str(id)];
    t.key = str(id);
    t.name = str(name);
    return t;
}

// A trunk found by the address of its outbound proxy.
srv_trunk& proxied_trunk(const char* id, const char* name, const char* entry = "udp:192.0.2.10:5060")
{
    srv_trunk& t = add_trunk(id, name);
    t.outbound_proxy = str("sip:proxy.carrier.example");
    t.trusted_addresses = {str(entry)};
    return t;
}

struct find_case {
    const char* what;
    std::function<void()> trunks;
    request_spec request;
    bool strict;
    const char* expected;                 // the trunk id, "" for none
    std::vector<std::string> logged;      // lines that must be in the log
    std::vector<std::string> not_logged;  // lines that must not be
};

class trunk_identify_test : public transaction_test {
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
};

}  // namespace

TEST_F(trunk_identify_test, the_rules_and_their_log_lines)
{
    const find_case cases[] = {
        {"the line of a disabled trunk, from another trunk's trusted address",
         [] {
             srv_trunk& off = add_trunk("5", "off");
             off.disabled = true;
             off.set_line(trunk_line_key(off.key));
             proxied_trunk("6", "open");
         },
         {.uri = "sip:4930555@pbx.example;line=LINE5"},
         false,
         "",
         {"Trunk 5 is disabled."},
         {"Identify trunk (IP address/port match) open (6)"}},
        {"a line that names no trunk",
         [] { proxied_trunk("6", "open"); },
         {.uri = "sip:4930555@pbx.example;line=0badc0de"},
         false,
         "",
         {"Trunk with line 0badc0de was not found on this system."},
         {"Find trunk: Message RURI user 4930555, host pbx.example"}},
        {"an outbound-only trunk by its line",
         [] {
             srv_trunk& out = proxied_trunk("4", "outbound");
             out.dir = str("o");
             out.set_line(trunk_line_key(out.key));
         },
         {.uri = "sip:4930555@pbx.example;line=LINE4"},
         false,
         "4",
         {"Identify trunk (line match) 4"},
         {}},
        {"an outbound-only trunk is passed over by the address rules",
         [] { proxied_trunk("4", "outbound").dir = str("o"); },
         {},
         false,
         "",
         {"Could not find a trunk (1 trunks)"},
         {"Find trunk: Trunk 4 matches IP"}},
        {"ids 9 and 10 on the same address: the text 9 sorts last",
         [] {
             proxied_trunk("9", "nine");
             proxied_trunk("10", "ten");
         },
         {},
         false,
         "9",
         {"Find trunk: Trunk 10 matches IP and port", "Find trunk: Trunk 9 matches IP and port",
          "Identify trunk (IP address/port match) nine (9)"},
         {}},
        {"the proxy's address and port over UDP",
         [] { proxied_trunk("3", "carrier"); },
         {},
         false,
         "3",
         {"Find trunk: Message RURI user 4930555, host pbx.example", "Find trunk: Trunk 3 matches IP",
          "Find trunk: Trunk 3 matches IP and port", "Identify trunk (IP address/port match) carrier (3)"},
         {}},
        {"the proxy's address from another port",
         [] { proxied_trunk("3", "carrier"); },
         {.port = 5070},
         false,
         "3",
         {"Find trunk: Trunk 3 matches IP", "Identify trunk (IP address match) carrier (3)"},
         {"Find trunk: Trunk 3 matches IP and port"}},
        {"the proxy's address over TCP",
         [] { proxied_trunk("3", "carrier"); },
         {.transport = 2},
         false,
         "",
         {"Could not find a trunk (1 trunks)"},
         {"Find trunk: Trunk 3 matches IP"}},
        {"an entry with port 0 takes every port",
         [] { proxied_trunk("3", "carrier", "udp:192.0.2.10:0"); },
         {.port = 5999},
         false,
         "3",
         {"Identify trunk (IP address/port match) carrier (3)"},
         {}},
        {"an IPv6 proxy target",
         [] { proxied_trunk("3", "carrier", "tls:[2001:db8::5]:5061"); },
         {.source = "2001:db8::5", .port = 5061, .transport = 3},
         false,
         "3",
         {"Identify trunk (IP address/port match) carrier (3)"},
         {}},
        {"the domain alone, for the dispatch",
         [] { add_trunk("2", "plain").domain_names = {str("pbx.example")}; },
         {},
         false,
         "2",
         {"Find trunk: Trunk 2 matches domain pbx.example", "Identify trunk (domain name match) plain (2)"},
         {}},
        {"the domain alone, in strict mode",
         [] { add_trunk("2", "plain").domain_names = {str("pbx.example")}; },
         {},
         true,
         "",
         {"Find trunk: Trunk 2 matches domain pbx.example", "Could not find a trunk (1 trunks)"},
         {"Identify trunk (domain name match) plain (2)"}},
        {"the domain alone does not do for a trunk with an outbound proxy",
         [] { proxied_trunk("2", "proxied", "udp:198.51.100.1:5060").domain_names = {str("pbx.example")}; },
         {},
         false,
         "",
         {"Could not find a trunk (1 trunks)"},
         {}},
        {"localhost matches every request's domain",
         [] { add_trunk("2", "plain").domain_names = {str("a.example"), str("localhost")}; },
         {.uri = "sip:4930555@whatever.example"},
         false,
         "2",
         {"Find trunk: Trunk 2 matches domain localhost", "Identify trunk (domain name match) plain (2)"},
         {}},
        {"address/port and domain before address and domain",
         [] {
             proxied_trunk("1", "near", "udp:192.0.2.10:5070").domain_names = {str("pbx.example")};
             proxied_trunk("2", "exact").domain_names = {str("pbx.example")};
         },
         {},
         false,
         "2",
         {"Identify trunk (IP address/port and domain match) exact (2)"},
         {}},
        {"address and domain before address and port alone",
         [] {
             proxied_trunk("1", "near", "udp:192.0.2.10:5070").domain_names = {str("pbx.example")};
             proxied_trunk("2", "exact");
         },
         {},
         false,
         "1",
         {"Identify trunk (IP address and domain match) near (1)"},
         {}},
        {"address and user",
         [] {
             proxied_trunk("1", "plain");
             proxied_trunk("2", "account").reg_account = str("4930555");
         },
         {},
         false,
         "2",
         {"Find trunk: Trunk 2 matches user", "Identify trunk (IP address and user match) account (2)"},
         {}},
        {"address and from before address and user",
         [] {
             srv_trunk& from = proxied_trunk("1", "from");
             from.reg_account = str("caller");
             from.reg_registrar = str("elsewhere.example");
             proxied_trunk("2", "user").reg_account = str("4930555");
         },
         {},
         false,
         "1",
         {"Find trunk: Trunk 1 matches from", "Identify trunk (IP address and from match) from (1)"},
         {}},
        {"a From host with a port does not equal the registrar",
         [] {
             srv_trunk& from = proxied_trunk("1", "from");
             from.reg_account = str("caller");
             from.reg_registrar = str("elsewhere.example:5060");
         },
         {},
         false,
         "1",
         {"Identify trunk (IP address/port match) from (1)"},
         {"Find trunk: Trunk 1 matches from"}},
        {"address and number by the trunk's number style",
         [] {
             proxied_trunk("1", "plain");
             srv_trunk& did = proxied_trunk("2", "did");
             did.glob = str("row");
             did.country_code = str("49");
             did.numbers = {str("+49301234567")};
         },
         {.uri = "sip:0301234567@pbx.example"},
         false,
         "2",
         {"Find trunk: Try expression  for trunk 2", "Find trunk: Trunk 2 matches DID +49301234567",
          "Identify trunk (IP address and DID +49301234567 match) did (2)"},
         {}},
        {"a tel URI gives its number",
         [] { proxied_trunk("2", "did").numbers = {str("+4930123456")}; },
         {.uri = "tel:+4930123456"},
         false,
         "2",
         {"Identify trunk (IP address and DID +4930123456 match) did (2)"},
         {}},
        {"a number without the address counts for nothing",
         [] { proxied_trunk("2", "did", "udp:198.51.100.1:5060").numbers = {str("+4930555")}; },
         {.uri = "sip:+4930555@pbx.example"},
         false,
         "",
         {"Find trunk: Trunk 2 matches DID +4930555", "Could not find a trunk (1 trunks)"},
         {}},
        {"an expression on the To user decides the number",
         [] {
             srv_trunk& t = proxied_trunk("2", "expr");
             t.dial_extension = str("!123([0-9]+)$!\\1!t!");
         },
         {.to = "sip:991234@pbx.example"},
         false,
         "2",
         {"Find trunk: Try expression !123([0-9]+)$!\\1!t! for trunk 2", "Find trunk: Try 123([0-9]+)$ for 2",
          "Find trunk: Try 123 for 2", "Identify trunk (IP address and DID 4930555 match) expr (2)"},
         {}},
        {"an expression overrides the numbers lookup",
         [] {
             srv_trunk& t = proxied_trunk("2", "expr");
             t.numbers = {str("4930555")};
             t.dial_extension = str("!123([0-9]+)$!\\1!t!");
         },
         {.to = "sip:999@pbx.example"},
         false,
         "2",
         {"Identify trunk (IP address/port match) expr (2)"},
         {"Find trunk: Trunk 2 matches DID 4930555"}},
        {"the last qualifying item decides; short patterns do not count",
         [] {
             proxied_trunk("2", "expr").dial_extension =
                 str("!49([0-9]+)$!x!! !([0-9]+)$!x!! !555([0-9]+)$!x!F!");
         },
         {.from = "sip:ab55@elsewhere.example"},
         false,
         "2",
         {"Find trunk: Try 49 for 2", "Find trunk: Try ([0-9]+)$ for 2", "Find trunk: Try 555 for 2",
          "Identify trunk (IP address/port match) expr (2)"},
         {"Find trunk: Try  for 2", "Find trunk: Trunk 2 matches DID 4930555"}},
        {"explicit addresses: the address alone",
         [] {
             srv_trunk& t = add_trunk("7", "explicit");
             t.aadr = str("carrier.example");
             t.inbound_addresses = {str("192.0.2.10")};
         },
         {.port = 5999, .transport = 2},
         false,
         "7",
         {"Find trunk: Trunk 7 matches IP", "Identify trunk (IP address match) explicit (7)"},
         {"Find trunk: Trunk 7 matches IP and port"}},
        {"explicit addresses: the address with its port",
         [] {
             srv_trunk& t = add_trunk("7", "explicit");
             t.aadr = str("carrier.example:5080");
             t.inbound_addresses = {str("192.0.2.10:5080")};
         },
         {.port = 5080},
         false,
         "7",
         {"Find trunk: Trunk 7 matches IP and port", "Identify trunk (IP address/port match) explicit (7)"},
         {}},
        {"explicit addresses: another port of a listed address and port",
         [] {
             srv_trunk& t = add_trunk("7", "explicit");
             t.aadr = str("carrier.example:5080");
             t.inbound_addresses = {str("192.0.2.10:5080")};
             t.trusted_addresses = {str("udp:192.0.2.10:5060")};   // not read with aadr
         },
         {},
         false,
         "",
         {"Could not find a trunk (1 trunks)"},
         {}},
        {"a disabled trunk is passed over",
         [] { proxied_trunk("3", "carrier").disabled = true; },
         {},
         false,
         "",
         {"Could not find a trunk (1 trunks)"},
         {}},
        {"nothing matches",
         [] {
             proxied_trunk("1", "one", "udp:198.51.100.1:5060");
             proxied_trunk("2", "two", "udp:198.51.100.2:5060");
         },
         {},
         false,
         "",
         {"Could not find a trunk (2 trunks)"},
         {}},
    };
    for (const find_case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_srvtrunks();
        c.trunks();
        request_spec r = c.request;
        // "LINEn" in a case stands for the keyed line of trunk n.
        std::string uri = r.uri;
        const size_t at = uri.find("LINE");
        if (at != std::string::npos)
            uri = uri.substr(0, at) + to_std(trunk_line_key(str(uri.substr(at + 4).c_str())).to_upper());
        r.uri = uri.c_str();
        clear_log();
        const str found = find_trunk(make_request(r), c.strict);
        EXPECT_EQ(to_std(found), c.expected);
        for (const std::string& line : c.logged)
            EXPECT_TRUE(log_has(line)) << line << "\n" << ::testing::PrintToString(captured_log());
        for (const std::string& line : c.not_logged)
            EXPECT_FALSE(log_has(line)) << line;
    }
}

TEST_F(trunk_identify_test, log_names_and_the_trunks_own_addresses)
{
    proxied_trunk("3", "carrier");
    srv_trunk& explicit_trunk = add_trunk("7", "explicit");
    explicit_trunk.aadr = str("carrier.example");
    explicit_trunk.inbound_addresses = {str("198.51.100.7"), str("[2001:db8::7]:5060")};
    srv_trunk& registered = add_trunk("8", "registered");
    registered.flow_transport = sip_transport(2);
    registered.flow_address = ipv4("203.0.113.8", 5061);
    EXPECT_EQ(to_std(trunk_log_name(str("3"))), "carrier (3)");
    EXPECT_EQ(to_std(trunk_log_name(str("99"))), "99");

    struct {
        const char* trunk;
        request_spec request;
        bool own;
    } cases[] = {
        {"3", {}, true},
        {"3", {.port = 6000}, true},                 // the host is the trunk's, any port
        {"3", {.transport = 2}, false},              // not over another transport
        {"3", {.source = "192.0.2.11"}, false},
        {"7", {.source = "198.51.100.7", .port = 1234}, true},
        {"7", {.source = "2001:db8::7"}, true},
        {"7", {.source = "2001:db8::7", .port = 5070}, false},
        {"8", {.source = "203.0.113.8", .port = 5061, .transport = 2}, true},   // the flow
        {"8", {.source = "203.0.113.8", .port = 5062, .transport = 2}, false},
        {"8", {.source = "203.0.113.8", .port = 5061, .transport = 1}, false},
        {"99", {}, false},
    };
    for (const auto& c : cases) {
        const sip_message request = make_request(c.request);
        EXPECT_EQ(comes_from_trunk(str(c.trunk), request), c.own)
            << c.trunk << " " << c.request.source << ":" << c.request.port;
    }

    EXPECT_TRUE(is_trunk_by_address(make_request({})));
    EXPECT_TRUE(is_trunk_by_address(make_request({.source = "203.0.113.8", .port = 5061, .transport = 2})));
    EXPECT_FALSE(is_trunk_by_address(make_request({.source = "192.0.2.99"})));
    // A disabled or outbound-only trunk vouches for nobody.
    srvtrunks[str("3")].disabled = true;
    EXPECT_FALSE(is_trunk_by_address(make_request({})));
    srvtrunks[str("3")].disabled = false;
    srvtrunks[str("3")].dir = str("o");
    EXPECT_FALSE(is_trunk_by_address(make_request({})));
}

TEST_F(trunk_identify_test, the_line_is_keyed_and_stable)
{
    const str line = trunk_line_key(str("7"));
    EXPECT_EQ(line.length(), 8);
    for (int i = 0; i < line.length(); i++)
        EXPECT_TRUE(std::string("0123456789abcdef").find(char(line.at(i))) != std::string::npos) << to_std(line);
    EXPECT_EQ(to_std(trunk_line_key(str("7"))), to_std(line));
    EXPECT_NE(to_std(trunk_line_key(str("8"))), to_std(line));
    // Not the plain hash of the id, which anyone could compute.
    EXPECT_NE(to_std(line), "8f14e45f");
    EXPECT_NE(to_std(trunk_line_key(str("1"))), "c4ca4238");
}
