// Instant messages between the halves: the bytes of command 52, the
// MESSAGE requests its handler sends along each registration's route set,
// and the control half's handlers of events 34 and 35.
#include <set>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "posted_sip.h"
#include "server/message_commands.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "services/instant_messages.h"
#include "sip/registration_intake.h"
#include "sip/transaction.h"
#include "support/account_rows.h"
#include "support/control_standin.h"

namespace {

using strings = std::vector<std::string>;

class message_commands : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        clear_sent_sip_messages();
        reg_ins.clear();
        ipadr2regs.clear();
        take_posted_events();
    }
    void TearDown() override
    {
        reg_ins.clear();
        ipadr2regs.clear();
        clear_sent_sip_messages();
        take_posted_events();
        server_test::TearDown();
    }
    // A registration of the receiver, reached at the registered Contact
    // over the connection "udp:0".
    static srv_registration& registration(const char* call_id, const char* contact)
    {
        srv_registration& r = reg_ins[str(call_id)];
        r.call_id = str(call_id);
        r.answered = true;
        r.from = name_addr(str("<sip:41@pbx.example>"));
        r.route = {name_addr(str(contact))};
        r.connection_id = str("udp:0");
        r.log_domain = 3;
        return r;
    }
    static void run(const str& command)
    {
        srv_run_mutex.lock("message_commands_test", 1);
        dispatch_srv_commands(command);
        srv_run_mutex.unlock("message_commands_test", 2);
    }
    static str command_52(const std::vector<std::pair<int, str>>& elements)
    {
        str inner;
        for (const auto& [tag, value] : elements)
            inner.append(tlv_encode(tag, value));
        return tlv_encode(cmd_send_message, inner);
    }
    static str header_pair(const char* name, const char* value)
    {
        return tlv_encode(85, str(name)) + tlv_encode(159, str(value));
    }
};

}  // namespace

TEST_F(message_commands, command_52_carries_its_elements_in_the_builders_order)
{
    ctrl_run_mutex.lock("message_commands_test", 1);
    send_message_request({str("reg-b"), str("reg-a")}, str("MESSAGE"), str("<sip:40@pbx.example>"),
                         str("<sip:41@pbx.example>"), str("im-1@pbx"), str("text/plain"), str("hello"),
                         {{str("Subject"), str("lunch")}, {str("Priority"), str("urgent")}});
    ctrl_run_mutex.unlock("message_commands_test", 2);
    const std::vector<recorded_message> commands = take_posted_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].tag, cmd_send_message);
    const std::vector<recorded_message> e = tlv_elements(commands[0].value);
    std::vector<int> tags;
    strings values;
    for (const recorded_message& m : e) {
        tags.push_back(m.tag);
        values.push_back(to_std(m.value));
    }
    EXPECT_EQ(tags, (std::vector<int>{64, 64, 19, 57, 144, 75, 149, 15, 89, 89}));
    EXPECT_EQ(strings(values.begin(), values.begin() + 8),
              (strings{"reg-a", "reg-b", "im-1@pbx", "<sip:40@pbx.example>", "<sip:41@pbx.example>", "MESSAGE",
                       "text/plain", "hello"}));
    // Headers by ascending name, each a group of name and value.
    EXPECT_EQ(to_std(tlv_element(e[8].value, 85)), "Priority");
    EXPECT_EQ(to_std(tlv_element(e[8].value, 159)), "urgent");
    EXPECT_EQ(to_std(tlv_element(e[9].value, 85)), "Subject");
    EXPECT_EQ(to_std(tlv_element(e[9].value, 159)), "lunch");
}

TEST_F(message_commands, each_registration_gets_its_own_message_under_one_call_id)
{
    srv_registration& first = registration("reg-1", "<sip:41@192.0.2.61:5062>");
    first.credentials = {{str("other"), str("x")}, {str("41"), str("secret")}};
    first.login_user = str("41");
    registration("reg-3", "<sip:41@192.0.2.63:5064>");
    run(command_52({{64, str("reg-3")},
                    {64, str("reg-gone")},
                    {64, str("reg-1")},
                    {19, str("im-7@pbx")},
                    {57, str("\"Ann\" <sip:40@pbx.example>")},
                    {144, str("<sip:41@pbx.example>")},
                    {75, str("MESSAGE")},
                    {149, str("text/plain")},
                    {15, str("see you")}}));
    EXPECT_TRUE(log_has("Send Message: Did not find call-id reg-gone"));

    const std::vector<posted_sip> sent = take_posted_events().packets;
    ASSERT_EQ(sent.size(), 2u);
    // Ascending registration Call-IDs: reg-1 first.
    const char* uris[] = {"sip:41@192.0.2.61:5062", "sip:41@192.0.2.63:5064"};
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const sip_message& m = sent[i].message;
        EXPECT_EQ(to_std(m.method), "MESSAGE");
        EXPECT_EQ(to_std(m.request_uri.to_text()), uris[i]);
        EXPECT_EQ(to_std(m.call_id), "im-7@pbx");
        EXPECT_EQ(to_std(m.cseq_method), "MESSAGE");
        EXPECT_EQ(to_std(m.from.get_uri().to_text()), "sip:40@pbx.example");
        EXPECT_EQ(to_std(m.from.get_display_name()), "Ann");
        // The From got a random decimal tag.
        EXPECT_TRUE(m.from.get_tag().is_digits()) << to_std(m.from.get_tag());
        EXPECT_EQ(to_std(m.to.to_text()), "<sip:41@pbx.example>");
        EXPECT_EQ(to_std(m.content_type), "text/plain");
        EXPECT_EQ(to_std(m.body_text), "see you");
        // The Contact placeholders were filled from the socket used.
        ASSERT_EQ(m.contact.size(), 1u);
        EXPECT_EQ(to_std(m.contact[0].get_uri().to_text()), "sip:192.0.2.200:5060;transport=udp");
        EXPECT_EQ(sent[i].text.find("{x-pre"), -1) << to_std(sent[i].text);
        EXPECT_EQ(sent[i].domain, 3);
    }
    EXPECT_NE(sent[0].message.from.get_tag(), str()) << "tagged";
    // Only the pair of the user that authenticated answers a challenge.
    const std::vector<sip_message> kept = sent_sip_messages();
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_EQ(kept[0].credentials.size(), 1u);
    EXPECT_EQ(to_std(kept[0].credentials[0].first), "41");
    EXPECT_TRUE(kept[1].credentials.empty());
    EXPECT_EQ(to_std(kept[0].connection), "udp:0");
}

TEST_F(message_commands, extra_headers_replace_and_a_repeated_name_keeps_its_last_value)
{
    registration("reg-1", "<sip:41@192.0.2.61:5062>");
    run(command_52({{64, str("reg-1")},
                    {19, str("im-8@pbx")},
                    {57, str("<sip:40@pbx.example>;tag=given")},
                    {144, str("<sip:41@pbx.example>")},
                    {75, str("MESSAGE")},
                    {149, str("text/plain")},
                    {15, str("x")},
                    {89, header_pair("Subject", "first")},
                    {89, header_pair("Subject", "second")},
                    {89, header_pair("X-Note", "n")},
                    {89, header_pair("X-Bad", "a\r\nVia: SIP/2.0/UDP evil")},
                    {89, header_pair("Bad Name", "b")}}));
    const std::vector<posted_sip> sent = take_posted_events().packets;
    ASSERT_EQ(sent.size(), 1u);
    const sip_message& m = sent[0].message;
    EXPECT_EQ(m.get_header_values(str("Subject"), str("s"), false, ','), (std::vector<str>{str("second")}));
    EXPECT_EQ(to_std(m.get_header(str("X-Note"), str())), "n");
    // A header that would break the header block is left out.
    EXPECT_TRUE(m.get_header(str("X-Bad"), str()).is_empty());
    EXPECT_EQ(m.via.size(), 1u);
    EXPECT_EQ(to_std(sent[0].text).find("Bad Name"), std::string::npos);
    EXPECT_TRUE(log_has("Message header X-Bad dropped: not a header line"));
    // A From with a tag keeps it.
    EXPECT_EQ(to_std(m.from.get_tag()), "given");
}

TEST_F(message_commands, routing_follows_the_registrations_route_set)
{
    struct {
        const char* what;
        std::vector<const char*> routes;
        bool flow;
        const char* request_uri;
        strings route;
        const char* outbound_proxy;
    } cases[] = {
        {"loose route through a proxy", {"<sip:proxy.example;lr>", "<sip:41@192.0.2.61:5062>"}, false,
         "sip:41@192.0.2.61:5062", {"sip:proxy.example;lr"}, ""},
        {"strict route", {"<sip:192.0.2.70>", "<sip:41@192.0.2.61:5062>"}, false, "sip:192.0.2.70",
         {"sip:41@192.0.2.61:5062"}, ""},
        {"flow: the source is the outbound proxy", {"<sip:41@10.1.1.1:5062>"}, true, "sip:41@10.1.1.1:5062", {},
         "sip:192.0.2.80:6000;transport=udp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        srv_registration& r = registration("reg-r", "<sip:x@192.0.2.1>");
        r.route.clear();
        for (const char* route : c.routes)
            r.route.push_back(name_addr(str(route)));
        r.use_flow = c.flow;
        r.source = ip_address(str("\xc0\x00\x02\x50", 4), 6000);
        r.transport = sip_transport(1);
        reset_log();
        clear_sent_sip_messages();
        run(command_52({{64, str("reg-r")}, {19, str("im-r@pbx")}, {57, str("<sip:40@pbx.example>")},
                        {144, str("<sip:41@pbx.example>")}, {75, str("MESSAGE")}}));
        const std::vector<sip_message> kept = sent_sip_messages();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(to_std(kept[0].request_uri.to_text()), c.request_uri);
        strings route;
        for (const name_addr& a : kept[0].route)
            route.push_back(to_std(a.get_uri().to_text()));
        EXPECT_EQ(route, c.route);
        EXPECT_EQ(to_std(kept[0].outbound_proxy), c.outbound_proxy);
        EXPECT_EQ(log_has(std::string("Using outbound proxy ") + c.outbound_proxy + " because of flow-label"), c.flow);
        take_posted_events();
    }
    // Without a route nothing leaves.
    registration("reg-r", "<sip:x@192.0.2.1>").route.clear();
    clear_sent_sip_messages();
    run(command_52({{64, str("reg-r")}, {19, str("im-none@pbx")}, {75, str("MESSAGE")}}));
    EXPECT_TRUE(sent_sip_messages().empty());
    EXPECT_TRUE(log_has("Empty Route set, not sending NOTIFY"));
}

TEST_F(message_commands, the_handlers_are_in_the_dispatch_tables)
{
    EXPECT_EQ(command_handler(cmd_send_message), soap_send_message);
    EXPECT_EQ(event_handler(evt_instant_message), handle_instant_message);
    EXPECT_EQ(event_handler(evt_message_response), handle_message_response);
}

namespace {

class instant_message_events : public server_test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        server_test::SetUp();
        ctrl_run_mutex.lock("instant_message_events", 1);
        clear();
        // Domain 2 "pbx.example": accounts 10 ("40") and 11 ("41").
        put_domain_rows(2, 1, "pbx.example");
        put_extension_rows(2, 10, 1, "40", 10);
        put_extension_rows(2, 11, 2, "41", 11);
        instant_messages_in_flight.clear();
        instant_messages_waiting.clear();
        take_posted_commands();
    }
    void TearDown() override
    {
        clear();
        instant_messages_in_flight.clear();
        instant_messages_waiting.clear();
        ctrl_run_mutex.unlock("instant_message_events", 2);
        take_posted_commands();
        server_test::TearDown();
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_domains, (table*)&tbl_domain_alias, (table*)&tbl_users,
                         (table*)&tbl_user_alias, (table*)&tbl_extensions})
            t->clear();
    }
    // The MESSAGE requests asked of the server half (command 52), oldest
    // first.
    static std::vector<str> posted_messages() { return take_posted_values(cmd_send_message); }
    static str event_34(const char* from, const char* to, const char* subject)
    {
        str e = tlv_encode(57, str(from));
        e.append(tlv_encode(144, str(to)));
        e.append(tlv_encode(149, str("text/plain")));
        e.append(tlv_encode(15, str("hi")));
        e.append(tlv_encode(140, str(subject)));
        e.append(tlv_encode(64, str("reg-a")));
        return e;
    }
};

}  // namespace

TEST_F(instant_message_events, a_message_between_two_accounts_goes_to_the_messaging)
{
    struct {
        const char* what;
        const char* from;
        const char* to;
        bool sent;
    } cases[] = {
        {"both accounts", "\"Ann\" <sip:40@pbx.example>;tag=1", "<sip:41@PBX.example>", true},
        {"a tel URI names the number", "<sip:40@pbx.example>", "<tel:41>", false},
        {"unknown receiver", "<sip:40@pbx.example>", "<sip:99@pbx.example>", false},
        {"unknown sender", "<sip:98@pbx.example>", "<sip:41@pbx.example>", false},
        {"unknown domain", "<sip:40@nowhere.example>", "<sip:41@pbx.example>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        instant_messages_in_flight.clear();
        handle_instant_message(event_34(c.from, c.to, ""));
        EXPECT_EQ(posted_messages().size(), c.sent ? 1u : 0u);
    }
    // The first case in detail: the request names both accounts, keeps the
    // body, type and subject, and reaches the receiver's registrations
    // (none here).
    instant_messages_in_flight.clear();
    handle_instant_message(event_34("<sip:40@pbx.example>", "<sip:41@pbx.example>", "lunch"));
    const std::vector<str> sent = posted_messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(to_std(tlv_element(sent[0], 57)).find("<sip:40@pbx.example>"), std::string::npos);
    EXPECT_EQ(to_std(tlv_element(sent[0], 57)), to_std(get_account_name_addr(10)));
    EXPECT_EQ(to_std(tlv_element(sent[0], 144)), to_std(get_account_name_addr(11)));
    EXPECT_EQ(to_std(tlv_element(sent[0], 75)), "MESSAGE");
    EXPECT_EQ(to_std(tlv_element(sent[0], 15)), "hi");
    EXPECT_EQ(to_std(tlv_element(sent[0], 149)), "text/plain");
    EXPECT_EQ(to_std(tlv_element(sent[0], 64)), "");
    const str header = tlv_element(sent[0], 89);
    EXPECT_EQ(to_std(tlv_element(header, tlv_name)), "Subject");
    EXPECT_EQ(to_std(tlv_element(header, tlv_value)), "lunch");
}

TEST_F(instant_message_events, an_answered_message_releases_its_call_id)
{
    // Six messages: five go at once, the sixth waits for an answer.
    for (int i = 0; i < 6; i++)
        handle_instant_message(event_34("<sip:40@pbx.example>", "<sip:41@pbx.example>", ""));
    const std::vector<str> first = posted_messages();
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(to_std(instant_message_counters()), "{\"sent_messages\":5,\"waiting_messages\":1}");

    // The answer to the second one (event 35 carries its Call-ID) lets the
    // waiting one go.
    handle_message_response(tlv_encode(19, tlv_element(first[1], 19)));
    const std::vector<str> next = posted_messages();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(to_std(instant_message_counters()), "{\"sent_messages\":5,\"waiting_messages\":0}");
    std::set<std::string> call_ids;
    for (const str& m : first)
        call_ids.insert(to_std(tlv_element(m, 19)));
    call_ids.insert(to_std(tlv_element(next[0], 19)));
    EXPECT_EQ(call_ids.size(), 6u) << "every message has its own Call-ID";
}
