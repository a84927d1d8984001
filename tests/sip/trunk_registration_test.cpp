// A trunk's registration: its dialog identity, the REGISTER or OPTIONS it
// sends, what the answers do to its state, flow and timers, the refresh and
// the retry, and the service-access count of its calls.
#include <regex>

#include "server/srv_trunks.h"
#include "sip/cseq_table.h"
#include "sip/dns_resolver.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "sip/trunk_links.h"
#include "sip/trunk_registration.h"
#include "sip/user_agent_text.h"
#include "support/log_capture.h"
#include "system/threads.h"
#include "transaction_fixture.h"
#include "trunk_fixture.h"

namespace {

bool log_mentions(const std::string& part)
{
    for (const std::string& t : captured_log())
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

class trunk_registration_test : public transaction_test {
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
    // The requests handed to send_packet, the discovery's own requests
    // aside (the discovery has its own tests).
    static std::vector<sip_message> sent_requests()
    {
        std::vector<sip_message> out;
        for (const sip_message& m : sent_sip_messages())
            if (m.method != sip_names::discover)
                out.push_back(m);
        return out;
    }
    // The one request handed to send_packet since the last call.
    sip_message only_sent()
    {
        std::vector<sip_message> sent = sent_requests();
        EXPECT_EQ(sent.size(), taken + 1);
        taken = sent.size();
        return sent.empty() ? sip_message() : sent.back();
    }
    size_t sent_count() { return sent_requests().size() - taken; }
    // The registration's status events; the discovery's report of its
    // addresses (no status) is left to the discovery's tests.
    std::vector<trunk_event> statuses()
    {
        std::vector<trunk_event> out;
        for (const trunk_event& e : take_trunk_events())
            if (e.tag == 80 && !e.status.is_empty())
                out.push_back(e);
        return out;
    }
    // Registers the trunk and answers the REGISTER with the headers.
    srv_trunk& registered_with(const std::string& headers, const char* type = "register")
    {
        srv_trunk& t = make_trunk(type);
        t.start_registration();
        only_sent();
        travel_backward(answer = trunk_answer(t, 200, "OK", headers, registrar));
        return t;
    }
    // The discovery resolves the outbound proxy "proxy.example" before the
    // trunk registers: its answers are in the cache, so the discovery ends
    // within the call that starts it.
    static void answer_proxy_lookups()
    {
        cache_answer("proxy.example", dns_naptr, "");
        for (const char* service : {"_sips._tcp", "_sip._tls", "_sip._tcp", "_sip._udp"})
            cache_answer((std::string(service) + ".proxy.example").c_str(), dns_srv, "");
        cache_answer("proxy.example", dns_a, "192.0.2.77");
        cache_answer("proxy.example", dns_aaaa, "");
    }
    static std::string header(const sip_message& m, const char* name)
    {
        return to_std(m.get_header(str(name), str()));
    }

    size_t taken = 0;
    sip_message answer;
    const ip_address registrar = ipv4("192.0.2.10", 5070);
};

}  // namespace

TEST_F(trunk_registration_test, the_dialog_identity_is_made_once_and_indexed)
{
    srv_trunk& t = make_trunk();
    t.init_dialog();
    EXPECT_TRUE(std::regex_match(to_std(t.reg_call_id), std::regex("[0-9a-z]{8}@pbx")));
    EXPECT_TRUE(std::regex_match(to_std(t.reg_from_tag), std::regex("[0-9]+")));
    EXPECT_TRUE(std::regex_match(to_std(t.line), std::regex("[0-9a-f]{8}")));
    EXPECT_EQ(find_from_index(trunk_line_index, t.line), &t);
    EXPECT_EQ(find_from_index(trunk_callid_index, t.reg_call_id), &t);
    const int32_t first = peek_cseq(str("REGISTER"), t.reg_call_id, t.reg_from_tag);
    EXPECT_GT(first, 0);
    EXPECT_LE(first, 32768);

    const str call_id = t.reg_call_id, tag = t.reg_from_tag, line = t.line;
    t.init_dialog();
    EXPECT_EQ(t.reg_call_id, call_id);
    EXPECT_EQ(t.reg_from_tag, tag);
    EXPECT_EQ(t.line, line);

    // Another trunk gets another line; an index entry without record finds
    // nothing.
    srv_trunk& other = srvtrunks[str("8")];
    other.key = str("8");
    other.init_dialog();
    EXPECT_NE(other.line, t.line);
    trunk_line_index[str("deadbeef")] = str("99");
    EXPECT_EQ(find_from_index(trunk_line_index, str("deadbeef")), nullptr);
    EXPECT_EQ(find_from_index(trunk_line_index, str("00000000")), nullptr);
}

TEST_F(trunk_registration_test, a_register_carries_the_trunk_s_identity_and_settings)
{
    srv_trunk& t = make_trunk();
    t.start_registration();
    const sip_message r = only_sent();
    EXPECT_EQ(to_std(r.method), "REGISTER");
    EXPECT_EQ(to_std(r.request_uri.to_text()), "sip:192.0.2.10:5070");
    EXPECT_EQ(to_std(r.from.get_display_name()), "Carrier");
    EXPECT_EQ(to_std(r.from.get_uri().to_text()), "sip:4930@192.0.2.10:5070");
    EXPECT_EQ(r.from.get_tag(), t.reg_from_tag);
    EXPECT_TRUE(r.to.get_tag().is_empty());
    EXPECT_EQ(r.call_id, t.reg_call_id);
    EXPECT_EQ(header(r, "Supported"), "outbound");
    EXPECT_EQ(header(r, "User-Agent"), to_std(get_user_agent()));
    EXPECT_EQ(header(r, "Allow"), "");
    EXPECT_EQ(header(r, "Proxy-Require"), "");
    EXPECT_EQ(to_std(r.expires), "3600");
    ASSERT_EQ(r.contact.size(), 1u);
    EXPECT_EQ(to_std(r.contact[0].get_uri().to_text()),
              "sip:4930@{x-pre-adr}:{x-pre-port};transport={x-pre-trans};line=" + to_std(t.line));
    EXPECT_EQ(to_std(r.contact[0].get_param(str("+sip.instance"))), "<urn:uuid:6a0c7b52-1d3e-4f6a-8b9c-0d1e2f3a4b5c>");
    ASSERT_EQ(r.credentials.size(), 1u);
    EXPECT_EQ(to_std(r.credentials[0].first), "4930");
    EXPECT_EQ(to_std(r.credentials[0].second), "secret");
    EXPECT_EQ(to_std(r.trunk_name), "7");
    EXPECT_EQ(r.domain, 3);
    EXPECT_TRUE(r.route_steps.is_empty());
    EXPECT_EQ(t.state, reg_registering);
    ASSERT_TRUE(t.register_request);
    EXPECT_EQ(t.register_request->call_id, t.reg_call_id);
    EXPECT_TRUE(log_has("Trunk carrier: Sending registration to "));

    // On the wire: the packet the control half gets.
    // The discovery's report of the trunk's addresses (none to resolve)
    // comes first, then the REGISTER.
    std::vector<trunk_event> events = take_trunk_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].tag, 80);
    EXPECT_TRUE(events[0].status.is_empty());
    EXPECT_EQ(events[1].tag, 58);
    EXPECT_EQ(events[1].destination, registrar);
}

TEST_F(trunk_registration_test, an_options_trunk_probes_with_its_allow_and_accept)
{
    srv_trunk& t = make_trunk("options");
    t.expires = str("900");
    t.start_registration();
    const sip_message r = only_sent();
    EXPECT_EQ(to_std(r.method), "OPTIONS");
    EXPECT_EQ(to_std(r.cseq_method), "OPTIONS");
    EXPECT_EQ(header(r, "Supported"), "");
    EXPECT_EQ(header(r, "Allow"), "REGISTER, OPTIONS, INVITE, ACK, CANCEL, BYE, SUBSCRIBE, NOTIFY, PRACK, REFER, INFO, UPDATE");
    EXPECT_EQ(header(r, "Accept"), "application/sdp, application/simple-message-summary, message/sipfrag");
    EXPECT_EQ(to_std(r.expires), "900");
}

TEST_F(trunk_registration_test, settings_shape_the_request)
{
    struct {
        const char* what;
        const char* other_headers;
        const char* require;
        const char* contact_hdr;
        const char* reg_user;
        const char* outbound_proxy;
        bool instance;
        bool firewall;
        const char* expires;          // the request's Expires
        const char* user_agent;       // "*" for the system's own
        const char* proxy_require;    // every value, joined by "|"
        const char* contact;          // the Contact's URI ("" to skip)
        const char* extra;            // "name=value" of a header added, or ""
        size_t routes;
    } cases[] = {
        {"overrides and an extra header", "Expires: 60\nX-Foo:  bar \r\nUser-Agent:\nno colon here\n:empty", "", "",
         "4930", "", true, false, "60", "", "", "", "X-Foo=bar", 0},
        {"supported and allow overridden", "supported: path\nALLOW: INVITE", "", "", "4930", "", true, false, "3600",
         "*", "", "", "", 0},
        {"require and the firewall option", "", "sec-agree", "", "4930", "", true, true, "3600", "*",
         "sec-agree|com.nortelnetworks.firewall", "", "", 0},
        {"a user with a domain registers the account", "", "", "", "auth@carrier.example", "", true, false, "3600",
         "*", "", "sip:4930@{x-pre-adr}:{x-pre-port};transport={x-pre-trans};line=", "", 0},
        {"a user ending in an at sign stays", "", "", "", "auth@", "", true, false, "3600", "*", "",
         "sip:auth%40@{x-pre-adr}:{x-pre-port};transport={x-pre-trans};line=", "", 0},
        {"no instance", "", "", "", "4930", "", false, false, "3600", "*", "", "", "", 0},
        {"a contact header as URI", "", "", "sip:fixed@198.51.100.1", "4930", "", true, false, "3600", "*", "",
         "sip:fixed@198.51.100.1", "", 0},
        {"a contact header as name-addr", "", "", "<sip:fixed@198.51.100.1;x=1>", "4930", "", true, false, "3600",
         "*", "", "sip:fixed@198.51.100.1;x=1", "", 0},
        {"a contact header with the port to fill in", "", "", "sip:4930@{x-pre-adr}:{x-pre-port};x=1", "4930", "", true,
         false, "3600", "*", "", "sip:4930@{x-pre-adr}:{x-pre-port};x=1", "", 0},
        {"a loose-routing proxy adds a Route", "", "", "", "4930", "sip:proxy.example;lr", true, false, "3600", "*",
         "", "", "", 1},
        {"a strict proxy does not", "", "", "", "4930", "sip:proxy.example", true, false, "3600", "*", "", "", "", 0},
    };
    answer_proxy_lookups();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_srvtrunks();
        srv_trunk& t = make_trunk();
        t.other_headers = str(c.other_headers);
        t.require = str(c.require);
        t.contact_hdr = str(c.contact_hdr);
        t.reg_user = str(c.reg_user);
        t.outbound_proxy = str(c.outbound_proxy);
        t.send_instance_id = c.instance;
        t.firewall_keepalive = c.firewall;
        t.start_registration();
        const sip_message r = only_sent();
        EXPECT_EQ(to_std(r.expires), c.expires);
        EXPECT_EQ(header(r, "User-Agent"), std::string(c.user_agent) == "*" ? to_std(get_user_agent()) : c.user_agent);
        std::string proxy_require;
        for (const str& v : r.get_header_values(str("Proxy-Require"), str(), false, ','))
            proxy_require += (proxy_require.empty() ? "" : "|") + to_std(v);
        EXPECT_EQ(proxy_require, c.proxy_require);
        ASSERT_EQ(r.contact.size(), 1u);
        if (*c.contact) {
            const std::string uri = to_std(r.contact[0].get_uri().to_text());
            EXPECT_EQ(uri.rfind(c.contact, 0), 0u) << uri;
        }
        EXPECT_EQ(r.contact[0].get_param(str("+sip.instance")).is_empty(), !c.instance || *c.contact_hdr);
        if (*c.extra) {
            const std::string e = c.extra;
            const size_t eq = e.find('=');
            EXPECT_EQ(header(r, e.substr(0, eq).c_str()), e.substr(eq + 1));
        }
        EXPECT_EQ(r.route.size(), c.routes);
        EXPECT_EQ(to_std(r.outbound_proxy), c.outbound_proxy);
        if (std::string(c.other_headers).find("supported") == 0) {
            EXPECT_EQ(header(r, "Supported"), "path");
            EXPECT_EQ(header(r, "Allow"), "INVITE");
        }
        take_trunk_events();
    }
}

TEST_F(trunk_registration_test, a_disabled_trunk_sends_nothing)
{
    srv_trunk& t = make_trunk();
    t.disabled = true;
    t.start_registration();
    t.send_registration();
    EXPECT_EQ(sent_count(), 0u);
    EXPECT_TRUE(log_has("Trunk carrier is disabled. Not sending registration"));
    EXPECT_TRUE(t.reg_call_id.is_empty());
    EXPECT_EQ(t.state, reg_idle);
}

TEST_F(trunk_registration_test, a_success_arms_the_refresh_by_the_granted_interval)
{
    struct {
        const char* what;
        const char* type;
        const char* headers;
        const char* fraction;
        const char* minimum;
        int keepalive_interval;
        int delay;              // refresh seconds; 60 with "No refresh interval"
        bool registered;
        const char* log;        // a line that must be there, or ""
    } cases[] = {
        {"one binding, the Expires header", "register", "Contact: <sip:4930@192.0.2.200>\r\nExpires: 3600\r\n", "128",
         "10", 0, 1800, true, ""},
        {"the binding's own expires", "register", "Contact: <sip:4930@192.0.2.200>;expires=10\r\nExpires: 3600\r\n",
         "128", "10", 0, 10, true, ""},
        {"raised to the minimum only with a fraction", "register", "Contact: <sip:4930@192.0.2.200>;expires=10\r\n",
         "", "10", 0, 5, true, ""},
        {"an options trunk is probed every 30 s", "options", "", "128", "10", 0, 30, true, ""},
        {"a keep-alive interval without mode doubles", "register", "Contact: <sip:4930@192.0.2.200>;expires=3600\r\n",
         "128", "10", 25, 25, true, ""},
        {"no binding", "register", "Expires: 3600\r\n", "128", "10", 0, 60, false, ""},
        {"expires 0", "register", "Contact: <sip:4930@192.0.2.200>;expires=0\r\n", "128", "10", 0, 60, false, ""},
        {"a negative value", "register", "Contact: <sip:4930@192.0.2.200>;expires=-5\r\n", "128", "10", 0, 60, false,
         ""},
        {"a value past any interval", "register", "Contact: <sip:4930@192.0.2.200>;expires=99999999999999\r\n", "128",
         "10", 0, 60, false, ""},
        {"three bindings without line", "register",
         "Contact: <sip:a@192.0.2.200>;expires=300, <sip:b@192.0.2.200>;expires=0, <sip:c@192.0.2.200>;expires=200\r\n",
         "128", "10", 0, 100, true, "Registrar returned 3 bindings, but line parameter has been erased"},
    };
    answer_proxy_lookups();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_srvtrunks();
        clear_log();
        srv_trunk& t = make_trunk(c.type);
        t.fraction = str(c.fraction);
        t.minimum = str(c.minimum);
        t.keepalive_interval = c.keepalive_interval;
        t.start_registration();
        only_sent();
        take_trunk_events();
        travel_backward(answer = trunk_answer(t, 200, "OK", c.headers, registrar));
        ASSERT_TRUE(t.refresh_timer.is_armed());
        EXPECT_EQ(t.refresh_timer.seconds_left(), c.delay);
        EXPECT_EQ(t.registered, c.registered);
        const std::vector<trunk_event> reported = statuses();
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(to_std(reported[0].key), "7");
        EXPECT_EQ(to_std(reported[0].status), "200 OK");
        EXPECT_EQ(to_std(reported[0].minor), c.registered ? std::to_string(c.delay) + " s" : "No refresh interval");
        if (c.registered) {
            EXPECT_TRUE(log_has("Trunk 7: setup callback to send re-registration after " + std::to_string(c.delay) +
                                " seconds"));
        }
        if (*c.log)
            EXPECT_TRUE(log_has(c.log));
        else
            EXPECT_FALSE(log_mentions("but line parameter has been erased"));
        // A success over UDP learns the flow.
        EXPECT_EQ(t.flow_transport, sip_transport(1));
        EXPECT_EQ(t.flow_address, registrar);
        EXPECT_EQ(to_std(t.flow_connection), "udp:0");
    }
}

TEST_F(trunk_registration_test, the_binding_with_the_trunk_s_line_decides)
{
    srv_trunk& t = make_trunk();
    t.start_registration();
    only_sent();
    const std::string line = to_std(t.line);
    travel_backward(answer = trunk_answer(t, 200, "OK",
                                          "Contact: <sip:a@192.0.2.200>;expires=300\r\n"
                                          "Contact: <sip:4930@192.0.2.200;LINE=" +
                                              line +
                                              ">;expires=120\r\n"
                                              "Contact: <sip:c@192.0.2.200>;expires=30\r\n",
                                          registrar));
    EXPECT_EQ(t.refresh_timer.seconds_left(), 60);
    EXPECT_FALSE(log_has("Registrar returned 3 bindings, but line parameter has been erased"));
}

TEST_F(trunk_registration_test, a_failure_clears_the_flow_and_retries_in_60_seconds)
{
    srv_trunk& t = registered_with("Contact: <sip:4930@192.0.2.200>;expires=3600\r\n"
                                   "Authentication-Info: qop=auth, nextnonce=\"fresh\"\r\n");
    EXPECT_EQ(to_std(t.auth_nonce), "fresh");
    ASSERT_TRUE(t.flow_transport.is_set());
    t.auth_qop = str("auth");
    t.auth_nc = 4;
    t.keepalive_timer.callback(sip_timer_queue, seconds_to_ns(20), callback_argument(send_keep_alive, t.key));
    t.send_registration();
    const sip_message refresh = only_sent();
    EXPECT_EQ(to_std(refresh.route_steps), "udp 192.0.2.10 5070");
    take_trunk_events();

    travel_backward(answer = trunk_answer(t, 500, "Server Error", "", registrar));
    EXPECT_FALSE(t.registered);
    EXPECT_FALSE(t.flow_transport.is_set());
    EXPECT_TRUE(t.flow_connection.is_empty());
    EXPECT_TRUE(t.auth_qop.is_empty());
    EXPECT_EQ(t.auth_nc, 0);
    EXPECT_FALSE(t.keepalive_timer.is_armed());
    EXPECT_EQ(t.refresh_timer.seconds_left(), 60);
    EXPECT_TRUE(log_has("Clearing outbound proxy for trunk 7 (carrier)"));
    EXPECT_TRUE(log_has("Registration on trunk 7 (carrier) failed with code 500. Retry in 60 seconds"));
    const std::vector<trunk_event> reported = statuses();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(to_std(reported[0].status), "500 Server Error");
    EXPECT_EQ(to_std(reported[0].minor), "Registration failed, retry after 60 seconds");

    // The retry runs a discovery, which ends in a REGISTER without flow.
    fire(t.refresh_timer);
    EXPECT_TRUE(log_has("Trunk 7: Preparing for re-registration"));
    const sip_message retry = only_sent();
    EXPECT_TRUE(retry.route_steps.is_empty());
}

TEST_F(trunk_registration_test, reported_addresses_follow_the_trunk_s_kind)
{
    srv_trunk& t = make_trunk();
    t.start_registration();
    only_sent();
    t.trusted_addresses = {str("udp:192.0.2.10:5070")};
    t.inbound_addresses = {str("198.51.100.7")};
    take_trunk_events();
    travel_backward(answer = trunk_answer(t, 403, "Forbidden", "", registrar));
    std::vector<trunk_event> reported = statuses();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].addresses, std::vector<str>{str("udp:192.0.2.10:5070")});
    EXPECT_FALSE(t.flow_transport.is_set()) << "a failure learns no flow";

    t.aadr = str("198.51.100.7");
    t.send_registration();
    only_sent();
    take_trunk_events();
    travel_backward(answer = trunk_answer(t, 403, "Forbidden", "", registrar));
    reported = statuses();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].addresses, std::vector<str>{str("198.51.100.7")});
}

TEST_F(trunk_registration_test, an_older_answer_changes_nothing)
{
    srv_trunk& t = make_trunk();
    t.start_registration();
    only_sent();
    const int older = peek_cseq(str("REGISTER"), t.reg_call_id, t.reg_from_tag) - 2;
    take_trunk_events();
    trunk_registration_response(t, trunk_answer(t, 200, "OK", "Contact: <sip:x@192.0.2.200>;expires=60\r\n",
                                                registrar, older));
    EXPECT_TRUE(log_has("Received out of sequence response on trunk 7 (carrier)"));
    EXPECT_FALSE(t.refresh_timer.is_armed());
    EXPECT_FALSE(t.registered);
    EXPECT_FALSE(t.flow_transport.is_set());
    EXPECT_TRUE(statuses().empty());
    // Provisional answers are not looked at.
    trunk_registration_response(t, trunk_answer(t, 180, "Ringing", "", registrar));
    EXPECT_FALSE(t.refresh_timer.is_armed());
}

TEST_F(trunk_registration_test, reregister_dns_never_keeps_a_flow)
{
    srv_trunk& t = make_trunk();
    t.reregister_dns = true;
    t.start_registration();
    only_sent();
    travel_backward(answer = trunk_answer(t, 200, "OK", "Contact: <sip:x@192.0.2.200>;expires=600\r\n", registrar));
    EXPECT_TRUE(t.registered);
    EXPECT_FALSE(t.flow_transport.is_set());
    // A flow known anyway is dropped by the next success.
    t.flow_transport = sip_transport(1);
    t.flow_address = registrar;
    t.flow_connection = str("udp:0");
    t.send_registration();
    only_sent();
    travel_backward(answer = trunk_answer(t, 200, "OK", "Contact: <sip:x@192.0.2.200>;expires=600\r\n", registrar));
    EXPECT_FALSE(t.flow_transport.is_set());
    EXPECT_TRUE(log_has("Clearing outbound proxy for trunk 7 (carrier)"));
}

TEST_F(trunk_registration_test, the_refresh_goes_straight_to_the_flow_when_registered)
{
    srv_trunk& t = registered_with("Contact: <sip:x@192.0.2.200>;expires=600\r\n");
    const int64_t discovers = trunk_discovers_sent;
    t.outbound_proxy = str("sip:proxy.example");
    fire(t.refresh_timer);
    const sip_message refresh = only_sent();
    EXPECT_EQ(to_std(refresh.route_steps), "udp 192.0.2.10 5070");
    EXPECT_EQ(trunk_discovers_sent, discovers);
    EXPECT_TRUE(t.flow_transport.is_set());

    // Not registered: a discovery first, which forgets the flow. (Each
    // refresh here is taken as answered: an unanswered one holds the next
    // back.)
    t.register_sent = time_ns();
    t.registered = false;
    answer_proxy_lookups();
    refresh_procedure(str("7"));
    EXPECT_EQ(trunk_discovers_sent, discovers + 1);
    EXPECT_TRUE(only_sent().route_steps.is_empty());

    // An IPv6 flow is named in brackets.
    t.register_sent = time_ns();
    t.registered = true;
    t.flow_transport = sip_transport(3);
    t.flow_address = ip_address(parse_ip(str("2001:db8::10")), 5061);
    t.flow_connection = str("ctls:[2001:db8::10]:5061");
    refresh_procedure(str("7"));
    EXPECT_EQ(to_std(only_sent().route_steps), "tls [2001:db8::10] 5061");

    refresh_procedure(str("99"));
    EXPECT_TRUE(log_has("Refresh Procedure: could not find the trunk 99"));
    EXPECT_EQ(sent_count(), 0u);
}

// A new registration while the last REGISTER waits for its final answer
// (a change to the trunk) leaves only after that answer; one whose answer
// never comes holds it back no longer than the wait for it.
TEST_F(trunk_registration_test, a_registration_waits_for_the_final_answer_to_the_one_under_way)
{
    srv_trunk& t = make_trunk();
    t.start_registration();
    only_sent();
    t.reg_display = str("Main line");
    t.start_registration();
    EXPECT_EQ(sent_count(), 0u);
    EXPECT_TRUE(log_has("Trunk carrier: registration under way, the next one waits for its answer"));
    EXPECT_EQ(t.state, reg_registering);
    EXPECT_TRUE(t.refresh_timer.is_armed());

    // A provisional answer is no final one.
    travel_backward(answer = trunk_answer(t, 100, "Trying", "", registrar));
    EXPECT_EQ(sent_count(), 0u);
    travel_backward(answer = trunk_answer(t, 200, "OK", "Contact: <sip:x@192.0.2.200>;expires=600\r\n", registrar));
    const sip_message second = only_sent();
    EXPECT_EQ(to_std(second.from.get_display_name()), "Main line");
    EXPECT_TRUE(t.registered);

    // No answer to the second: past the wait, the held one leaves.
    t.start_registration();
    EXPECT_EQ(sent_count(), 0u);
    t.register_sent = time_ns(t.register_sent.value - 41 * int64_t(1000000000));
    t.start_registration();
    EXPECT_EQ(sent_count(), 1u);
}

TEST_F(trunk_registration_test, command_41_takes_up_the_trunks_whose_discovery_timed_out)
{
    struct {
        const char* key;
        int state;
        bool registered;
        bool disabled;
        const char* account;
        bool taken;
    } cases[] = {
        {"1", reg_discovery_timeout, false, false, "4930", true},
        {"2", reg_registering, false, false, "4930", false},
        {"3", reg_discovery_timeout, true, false, "4930", false},
        {"4", reg_discovery_timeout, false, true, "4930", false},
        {"5", reg_discovery_timeout, false, false, "", false},
    };
    for (const auto& c : cases) {
        srv_trunk& t = srvtrunks[str(c.key)];
        t = make_trunk();
        srvtrunks.erase(str("7"));
        t.key = str(c.key);
        t.state = c.state;
        t.registered = c.registered;
        t.disabled = c.disabled;
        t.reg_account = str(c.account);
    }
    refresh_trunk_registration();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(log_has(std::string("Re-Register after timeout on trunk ") + c.key), c.taken);
        EXPECT_EQ(srvtrunks[str(c.key)].state == reg_registering, c.taken || c.state == reg_registering);
    }
    EXPECT_EQ(sent_count(), 1u);
}

TEST_F(trunk_registration_test, a_discovery_time_out_sets_the_state)
{
    srv_trunk& t = make_trunk();
    EXPECT_TRUE(set_trunk_state(str("7"), reg_discovery_timeout));
    EXPECT_EQ(t.state, reg_discovery_timeout);
    EXPECT_FALSE(set_trunk_state(str("99"), reg_discovering));
}

TEST_F(trunk_registration_test, service_access_failures_are_counted_per_trunk)
{
    make_trunk();
    EXPECT_EQ(get_service_access_fail_count(str("7")), 0);
    increase_service_access_fail_count(str("7"));
    increase_service_access_fail_count(str("7"));
    EXPECT_EQ(get_service_access_fail_count(str("7")), 2);
    reset_service_access_fail_count(str("7"));
    EXPECT_EQ(get_service_access_fail_count(str("7")), 0);
    for (const char* none : {"lo", "99"}) {
        increase_service_access_fail_count(str(none));
        EXPECT_EQ(get_service_access_fail_count(str(none)), 0);
        reset_service_access_fail_count(str(none));
    }
}
