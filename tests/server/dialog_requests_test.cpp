// Requests a call leg sends inside its dialog at the control half's word:
// the bytes each builder posts, the caller ID of a browser phone sent on its
// WebSocket, and what each handler makes the port send or change.
#include <poll.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "db/schema.h"
#include "db/table.h"
#include "media/call_port.h"
#include "net/listen_port.h"
#include "posted_sip.h"
#include "server/dialog_requests.h"
#include "server/settings.h"
#include "server/srv_dispatch.h"
#include "server/srv_requests.h"
#include "server_fixture.h"
#include "sip/cseq_table.h"
#include "sip/port_dialog.h"
#include "sip/registration_intake.h"
#include "sip/transaction.h"
#include "support/control_standin.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"

namespace {

using strings = std::vector<std::string>;

// (tag, value) pairs of a message value, as texts.
std::vector<std::pair<int, std::string>> pairs(const str& value)
{
    std::vector<std::pair<int, std::string>> out;
    for (const recorded_message& m : tlv_elements(value))
        out.emplace_back(m.tag, to_std(m.value));
    return out;
}

using element_list = std::vector<std::pair<int, std::string>>;

class dialog_requests : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        for (int i = 0; i < registry_setting_count; i++)
            srv_store_setting(i, str(setting_slot(i).default_value));
        clear_sent_sip_messages();
        reg_ins.clear();
        take_posted_events();
    }
    void TearDown() override
    {
        srv_run_mutex.lock("dialog_requests_test", 3);
        for (int i = 0; i < call_port_count; i++)
            if (!get_call_port(i)->is_free())
                get_call_port(i)->clear();
        srv_run_mutex.unlock("dialog_requests_test", 4);
        reg_ins.clear();
        clear_sent_sip_messages();
        take_posted_events();
        server_test::TearDown();
    }
    // A port whose call was answered: the dialog is confirmed under the
    // peer's tag, and its requests go to the peer's Contact.
    static call_port& answered_port(int index, const char* call_id)
    {
        srv_run_mutex.lock("dialog_requests_test", 5);
        call_port& port = *get_call_port(index);
        if (!port.is_free())
            port.clear();
        use_call_port(index, str(call_id), false);
        setup_call_port(port, str(call_id));
        srv_run_mutex.unlock("dialog_requests_test", 6);
        port.local_party.assign(str("<sip:200@pbx.example>;tag=ours"));
        port.remote_party.assign(str("<sip:300@example.net>;tag=theirs"));
        port.route_sets[str("theirs")].routes = {name_addr(str("<sip:300@192.0.2.41:5062>"))};
        port.state_code = 200;
        port.answer_time = monotonic_now();
        add_cseq_entry(str(call_id), str("ours"), true);
        return port;
    }
    static void run(int command, const element_list& elements)
    {
        str inner;
        for (const auto& [tag, value] : elements)
            inner.append(tlv_encode(tag, str(value.c_str())));
        srv_run_mutex.lock("dialog_requests_test", 1);
        dispatch_srv_commands(tlv_encode(command, inner));
        srv_run_mutex.unlock("dialog_requests_test", 2);
    }
    static std::vector<sip_message> sent()
    {
        std::vector<sip_message> out;
        for (const posted_sip& p : take_posted_events().packets)
            out.push_back(p.message);
        return out;
    }
};

}  // namespace

TEST_F(dialog_requests, each_builder_posts_its_command_with_the_elements_in_order)
{
    struct {
        const char* what;
        void (*build)();
        int tag;  // -1: nothing is posted
        element_list elements;
    } cases[] = {
        {"re-INVITE with caller ID", [] { send_reinvite(str("5"), str("<sip:1@a>")); }, 57,
         {{19, "5"}, {17, "<sip:1@a>"}}},
        {"re-INVITE without caller ID", [] { send_reinvite(str("5"), str()); }, 57, {{19, "5"}}},
        {"REFER", [] { send_refer(str("6"), str("<sip:7@b>")); }, 56, {{19, "6"}, {144, "<sip:7@b>"}}},
        {"answer to a REFER", [] { send_refer_response(str("7"), 12, 202, str("Accepted")); }, 39,
         {{19, "7"}, {36, "12"}, {26, "202"}, {51, "Accepted"}}},
        {"answer to CSeq 0 posts nothing", [] { send_refer_response(str("7"), 0, 202, str("Accepted")); }, -1, {}},
        {"transfer progress", [] { send_refer_notify(str("8"), str("SIP/2.0 180 Ringing\r\n\r\n")); }, 40,
         {{19, "8"}, {15, "SIP/2.0 180 Ringing\r\n\r\n"}}},
        {"credentials",
         [] { set_dialog_credentials(str("9"), {{str("u1"), str("p1")}, {str("u2"), str("p2")}}); }, 37,
         {{19, "9"}, {153, "u1"}, {95, "p1"}, {153, "u2"}, {95, "p2"}}},
        {"no credentials still posts the port", [] { set_dialog_credentials(str("9"), {}); }, 37, {{19, "9"}}},
        {"NOTIFY in a subscription",
         [] { send_notify(str("reg-1"), str("message-summary"), str("application/simple-message-summary"),
                          str("Messages-Waiting: no")); },
         53,
         {{19, "reg-1"}, {49, "message-summary"}, {149, "application/simple-message-summary"},
          {15, "Messages-Waiting: no"}}},
        {"NOTIFY with an event", [] { send_notify_talk(str("10"), str("talk")); }, 54, {{19, "10"}, {49, "talk"}}},
        {"INFO", [] { send_info(str("11"), str("text/plain"), str("agent")); }, 59,
         {{19, "11"}, {149, "text/plain"}, {15, "agent"}}},
        {"advice of charge", [] { send_aoc(str("12"), str("<aoc/>")); }, 51, {{19, "12"}, {8, "<aoc/>"}}},
        {"listener added and removed", [] { set_listener(str("13"), str("14"), str("15")); }, 68,
         {{19, "13"}, {2, "14"}, {139, "15"}}},
        {"listener without numbers", [] { set_listener(str("13"), str(), str()); }, 68, {{19, "13"}}},
        {"end of a plug-and-play subscription", [] { end_subscription(str("0004f2a1b2c3"), str("http://p/x"), true); },
         81, {{71, "0004f2a1b2c3"}, {151, "http://p/x"}, {34, "true"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ctrl_run_mutex.lock("dialog_requests_test", 1);
        c.build();
        ctrl_run_mutex.unlock("dialog_requests_test", 2);
        const std::vector<recorded_message> posted = take_posted_commands();
        if (c.tag < 0) {
            EXPECT_TRUE(posted.empty());
            continue;
        }
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].tag, c.tag);
        EXPECT_EQ(pairs(posted[0].value), c.elements);
    }
}

TEST_F(dialog_requests, the_handlers_are_in_the_dispatch_table)
{
    EXPECT_EQ(command_handler(cmd_set_dialog_credentials), soap_set_dialog_credentials);
    EXPECT_EQ(command_handler(cmd_dialog_cid_set), soap_dialog_cid_set);
    EXPECT_EQ(command_handler(cmd_send_notify), soap_send_notify);
    EXPECT_EQ(command_handler(cmd_send_notify_talk), soap_send_notify_talk);
    EXPECT_EQ(command_handler(cmd_send_info), soap_send_info);
    EXPECT_EQ(command_handler(cmd_send_aoc), soap_send_aoc);
    EXPECT_EQ(command_handler(cmd_set_listener), soap_set_listener);
    EXPECT_EQ(command_handler(cmd_end_subscription), soap_end_subscription);
}

TEST_F(dialog_requests, credentials_pair_up_to_the_shorter_list)
{
    call_port& port = answered_port(20, "cred@pbx");
    run(cmd_set_dialog_credentials,
        {{19, "20"}, {153, "a"}, {95, "pa"}, {153, "b"}, {153, "c"}, {95, "pb"}});
    ASSERT_EQ(port.credentials.size(), 2u);
    EXPECT_EQ(to_std(port.credentials[0].first), "a");
    EXPECT_EQ(to_std(port.credentials[0].second), "pa");
    EXPECT_EQ(to_std(port.credentials[1].first), "b");
    EXPECT_EQ(to_std(port.credentials[1].second), "pb");
    // No pairs empty the list.
    run(cmd_set_dialog_credentials, {{19, "20"}});
    EXPECT_TRUE(port.credentials.empty());
    // An unknown port changes nothing and is logged by the lookup.
    port.credentials = {{str("keep"), str("k")}};
    run(cmd_set_dialog_credentials, {{19, "21"}, {153, "x"}, {95, "y"}});
    EXPECT_EQ(port.credentials.size(), 1u);
    EXPECT_TRUE(log_has("lookup_index error: Call port index is 21"));
}

TEST_F(dialog_requests, info_aoc_notify_and_caller_id_leave_in_the_ports_dialog)
{
    struct {
        const char* what;
        int command;
        element_list elements;
        const char* method;
        const char* content_type;
        const char* body;
        const char* event;
    } cases[] = {
        {"INFO", cmd_send_info, {{19, "22"}, {149, "application/x-agent"}, {15, "connected"}}, "INFO",
         "application/x-agent", "connected", ""},
        {"advice of charge", cmd_send_aoc, {{19, "22"}, {8, "<aoc>1</aoc>"}}, "INFO", "application/vnd.etsi.aoc+xml",
         "<aoc>1</aoc>", ""},
        {"NOTIFY with an event", cmd_send_notify_talk, {{19, "22"}, {49, "talk"}}, "NOTIFY", "", "", "talk"},
        {"the port named by its Call-ID", cmd_send_notify_talk, {{240, "talk@pbx"}, {49, "hold"}}, "NOTIFY", "", "",
         "hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answered_port(22, "talk@pbx");
        run(c.command, c.elements);
        const std::vector<sip_message> out = sent();
        ASSERT_EQ(out.size(), 1u);
        const sip_message& m = out[0];
        EXPECT_EQ(to_std(m.method), c.method);
        EXPECT_EQ(to_std(m.request_uri.to_text()), "sip:300@192.0.2.41:5062");
        EXPECT_EQ(to_std(m.call_id), "talk@pbx");
        EXPECT_EQ(to_std(m.from.get_tag()), "ours");
        EXPECT_EQ(to_std(m.to.get_tag()), "theirs");
        EXPECT_EQ(to_std(m.content_type), c.content_type);
        EXPECT_EQ(to_std(m.body_text), c.body);
        EXPECT_EQ(to_std(m.get_header(str("Event"), str("o"))), c.event);
    }

    // A new caller ID goes out at once on an answered call, by the method
    // the peer takes it with.
    call_port& port = answered_port(22, "talk@pbx");
    srv_run_mutex.lock("dialog_requests_test", 7);
    const str method = cid_signal_method(port);
    srv_run_mutex.unlock("dialog_requests_test", 8);
    run(cmd_dialog_cid_set, {{19, "22"}, {17, "\"New\" <sip:555@pbx.example>"}});
    EXPECT_EQ(to_std(port.asserted_identity), "\"New\" <sip:555@pbx.example>");
    const std::vector<sip_message> out = sent();
    ASSERT_FALSE(method.is_empty());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].method, method);
    EXPECT_EQ(to_std(out[0].get_header(str("P-Asserted-Identity"), str())), "\"New\" <sip:555@pbx.example>");
}

TEST_F(dialog_requests, unknown_ports_are_dropped_with_the_log_lines_of_each_command)
{
    struct {
        int command;
        element_list elements;
        const char* log;  // beyond the lookup's own line; "" for none
    } cases[] = {
        {cmd_send_notify_talk, {{19, "77"}, {49, "talk"}}, "Notify talk: Did not find call-id 77"},
        {cmd_send_info, {{19, "77"}, {149, "text/plain"}, {15, "x"}}, ""},
        {cmd_send_aoc, {{19, "77"}, {8, "<aoc/>"}}, ""},
        {cmd_dialog_cid_set, {{19, "77"}, {17, "<sip:1@a>"}}, ""},
        {cmd_set_listener, {{19, "77"}, {2, "5"}}, ""},
        {cmd_refer_response, {{19, "77"}, {36, "3"}}, "ReferResponse: Can't find Call-ID 77"},
        {cmd_refer_notify, {{19, "77"}, {15, "SIP/2.0 200 OK"}}, "ReferResponse: Can't find Call-ID 77"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        reset_log();
        run(c.command, c.elements);
        EXPECT_TRUE(sent().empty());
        EXPECT_TRUE(log_has("lookup_index error: Call port index is 77"));
        if (*c.log) {
            EXPECT_TRUE(log_has(c.log));
        }
    }
}

TEST_F(dialog_requests, listeners_are_added_in_order_then_removed)
{
    call_port& port = answered_port(30, "mon@pbx");
    answered_port(7, "seven@pbx");
    answered_port(8, "eight@pbx");
    // Adding and removing the same port in one command leaves it out.
    run(cmd_set_listener, {{19, "30"}, {2, "7"}, {139, "7"}});
    EXPECT_TRUE(port.listeners.empty());
    run(cmd_set_listener, {{19, "30"}, {2, "8"}, {2, "7"}, {2, "8"}, {2, "2000"}, {2, "x"}});
    EXPECT_EQ(port.listeners, (std::set<int32_t>{7, 8}));
    run(cmd_set_listener, {{19, "30"}, {139, "8"}, {139, "9"}});
    EXPECT_EQ(port.listeners, (std::set<int32_t>{7}));
}

TEST_F(dialog_requests, notify_goes_inside_the_subscription_or_under_a_new_call_id)
{
    // A subscription with 100 s left of its record and the default grace
    // of 15 s.
    srv_registration& sub = reg_ins[str("sub-1")];
    sub.call_id = str("sub-1");
    sub.event = str("message-summary");
    sub.from = name_addr(str("<sip:41@pbx.example>;tag=phone"));
    sub.to = name_addr(str("<sip:41@pbx.example>;tag=ours"));
    sub.route = {name_addr(str("<sip:41@192.0.2.61:5062>"))};
    sub.connection_id = str("udp:0");
    sub.notify_cseq = 5;
    sub.expiry_timer.callback(sip_timer_queue, int64_t(100) * 1000000000, callback_argument([] {}));
    run(cmd_send_notify, {{19, "sub-1"}, {49, "message-summary"}, {149, "application/simple-message-summary"},
                          {15, "Messages-Waiting: yes"}});
    std::vector<sip_message> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(to_std(out[0].method), "NOTIFY");
    EXPECT_EQ(to_std(out[0].call_id), "sub-1");
    EXPECT_EQ(out[0].cseq, 5u);
    EXPECT_EQ(sub.notify_cseq, 6);
    EXPECT_EQ(to_std(out[0].from.get_tag()), "ours");
    EXPECT_EQ(to_std(out[0].to.get_tag()), "phone");
    EXPECT_EQ(to_std(out[0].get_header(str("Event"), str("o"))), "message-summary");
    EXPECT_EQ(to_std(out[0].get_header(str("Subscription-State"), str())), "active;expires=85");
    EXPECT_EQ(to_std(out[0].body_text), "Messages-Waiting: yes");
    ASSERT_EQ(out[0].contact.size(), 1u);
    EXPECT_EQ(to_std(out[0].contact[0].get_uri().to_text()), "sip:192.0.2.200:5060;transport=udp");
    sub.expiry_timer.clear();

    // Another package in the same dialog ends nothing it could name.
    run(cmd_send_notify, {{19, "sub-1"}, {49, "check-sync"}, {149, "multipart/mixed;boundary=x"}, {15, "--x--"}});
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(to_std(out[0].get_header(str("Subscription-State"), str())), "terminated;reason=noresource");
    EXPECT_EQ(to_std(out[0].to.get_tag()), "");
    EXPECT_EQ(to_std(out[0].get_header(str("MIME-Version"), str())), "1.0");

    // A plain registration: a new Call-ID for each NOTIFY.
    srv_registration& reg = reg_ins[str("reg-1")];
    reg.call_id = str("reg-1");
    reg.from = name_addr(str("<sip:41@pbx.example>;tag=phone"));
    reg.to = name_addr(str("<sip:41@pbx.example>;tag=ours"));
    reg.route = {name_addr(str("<sip:41@192.0.2.61:5062>"))};
    run(cmd_send_notify, {{19, "reg-1"}, {49, "check-sync"}});
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    const std::string call_id = to_std(out[0].call_id);
    EXPECT_EQ(call_id.size(), 14u) << call_id;
    EXPECT_EQ(call_id.substr(10), "@pbx");
    EXPECT_TRUE(out[0].body_text.is_empty());

    // An unknown Call-ID.
    run(cmd_send_notify, {{19, "nobody"}, {49, "check-sync"}});
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log_has("Did not find call-id nobody"));
}

namespace {

bool readable_within(int fd, int ms)
{
    pollfd waiting{fd, POLLIN, 0};
    return poll(&waiting, 1, ms) == 1;
}

class caller_id_legs : public server_test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        server_test::SetUp();
        ctrl_run_mutex.lock("caller_id_legs", 1);
        tbl_legs.clear();
        tbl_registrations.clear();
    }
    void TearDown() override
    {
        tbl_legs.clear();
        tbl_registrations.clear();
        remove_all_connections();
        ctrl_run_mutex.unlock("caller_id_legs", 2);
        take_posted_commands();
        server_test::TearDown();
    }
    static void leg(const char* port, const char* call_id, const char* registration, const char* socket)
    {
        const int row = tbl_legs.new_row(false);
        tbl_legs.set(row, "id", str(port), save::later);
        tbl_legs.set(row, "cid", str(call_id), save::later);
        tbl_legs.set(row, "reg", str(registration), save::later);
        const int r = tbl_registrations.new_row(false);
        tbl_registrations.set(r, "callid", str(registration), save::later);
        tbl_registrations.set(r, "socket", str(socket), save::later);
    }
};

}  // namespace

TEST_F(caller_id_legs, a_browser_phone_hears_the_caller_id_on_its_websocket)
{
    listen_port listener;
    ASSERT_TRUE(listener.open(0, str("\x7f\x00\x00\x01", 4)));
    tcp_socket browser;
    browser.connect(ip_address(str("\x7f\x00\x00\x01", 4), listener.get_port()), false);
    ASSERT_TRUE(browser.is_open());
    ASSERT_TRUE(readable_within(listener.get_fd(), 60000));
    tcp_connection& connection = connection_map[42];
    connection.id = 42;
    connection.kind = connection_websocket;
    connection.accept_from(listener);
    ASSERT_TRUE(connection.socket.is_open());
    tcp_connection& sip_connection = connection_map[43];
    sip_connection.id = 43;
    sip_connection.kind = connection_sip;

    struct {
        const char* what;
        const char* port;
        const char* socket;
        bool websocket;
    } cases[] = {
        {"tcp and an open WebSocket connection", "5", "tcp:42", true},
        {"ttc with the number third", "6", "ttc:x:42", true},
        {"udp", "7", "udp:42", false},
        {"tcp alone", "8", "tcp", false},
        {"a connection that is no WebSocket", "9", "tls:43", false},
        {"a connection that is gone", "10", "tcp:44", false},
        {"no leg", "11", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.socket)
            leg(c.port, (std::string("leg-") + c.port).c_str(), (std::string("reg-") + c.port).c_str(), c.socket);
        set_dialog_caller_id(str(c.port), str("\"Bob Smith\" <sip:301@pbx.example>"));
        const std::vector<recorded_message> posted = take_posted_commands();
        if (!c.websocket) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].tag, cmd_dialog_cid_set);
            EXPECT_EQ(pairs(posted[0].value),
                      (element_list{{19, c.port}, {17, "\"Bob Smith\" <sip:301@pbx.example>"}}));
            continue;
        }
        EXPECT_TRUE(posted.empty());
        ASSERT_TRUE(readable_within(browser.get_fd(), 60000));
        const std::string frame = to_std(browser.receive());
        const std::string json = std::string("{\"action\":\"callerid\",\"callid\":\"leg-") + c.port +
                                 "\",\"assertedid\":\"\\\"Bob Smith\\\" <sip:301@pbx.example>\","
                                 "\"name\":\"Bob Smith\",\"number\":\"301\"}";
        // One final text frame, unmasked, with the 7-bit length.
        ASSERT_EQ(frame.size(), json.size() + 2);
        EXPECT_EQ(uint8_t(frame[0]), 0x81);
        EXPECT_EQ(size_t(uint8_t(frame[1])), json.size());
        EXPECT_EQ(frame.substr(2), json);
    }
    // A tel URI gives its number.
    leg("12", "leg-12", "reg-12", "tcp:42");
    set_dialog_caller_id(str("12"), str("<tel:+4930123>"));
    ASSERT_TRUE(readable_within(browser.get_fd(), 60000));
    const std::string frame = to_std(browser.receive());
    EXPECT_NE(frame.find("\"number\":\"+4930123\""), std::string::npos) << frame;
}
