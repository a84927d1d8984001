// The start of an outgoing leg: the bytes of the two builders, the port the
// handler prepares, the INVITE it sends, the page it starts, the leg that
// ends when there is no port or no target, and the leg row that learns its
// port.
#include <string>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/port_timeouts.h"
#include "media/rtp_send.h"
#include "server/leg_start.h"
#include "server/settings.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "sip/transaction.h"
#include "support/control_standin.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

// The events posted since the last call, as (tag, value), oldest first.
std::vector<recorded_message> take_events()
{
    event_queue.mutex.lock("take_events", 1);
    std::vector<str> events;
    events.swap(event_queue.events);
    event_queue.mutex.unlock("take_events", 2);
    std::vector<recorded_message> out;
    for (const str& outer : events)
        for (const recorded_message& m : tlv_elements(outer))
            if (m.tag != evt_webrtc_dtls)  // a released port's DTLS reset
                out.push_back(m);
    return out;
}

std::vector<int> tags_of(const std::vector<recorded_message>& messages)
{
    std::vector<int> tags;
    for (const recorded_message& m : messages)
        tags.push_back(m.tag);
    return tags;
}

using element_list = std::vector<std::pair<int, std::string>>;

element_list elements_of(const str& value)
{
    element_list out;
    for (const recorded_message& e : tlv_elements(value))
        out.emplace_back(e.tag, to_std(e.value));
    return out;
}

// The one command the builder posted.
str posted_command_78()
{
    const std::vector<recorded_message> posted = take_posted_commands();
    EXPECT_EQ(posted.size(), 1u);
    if (posted.size() != 1)
        return str();
    EXPECT_EQ(posted[0].tag, cmd_start_dialog_set);
    return posted[0].value;
}

void ensure_tables()
{
    if (table_by_name(str("legs"))->column_index(str("cid")) < 0)
        init_tables();
}

class leg_start : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        init_codec_table();
        ensure_tables();
        clear_sent_sip_messages();
        srv_store_setting(setting::packet_size, str("20"));
        srv_store_setting(setting::timeout_conference, str("20"));
    }
    void TearDown() override
    {
        srv_run_mutex.lock("leg_start", 1);
        for (int i = 0; i < call_port_count; i++) {
            call_port* p = get_call_port(i);
            if (!p->is_free())
                p->clear();
        }
        media_clock_timer.clear();
        media_clock_due.reset();
        srv_run_mutex.unlock("leg_start", 2);
        take_events();
        server_test::TearDown();
    }
    // Runs command 78 through the dispatcher, as the SIP timer thread does.
    static void run(const str& elements)
    {
        srv_run_mutex.lock("leg_start", 1);
        dispatch_srv_commands(tlv_encode(cmd_start_dialog_set, elements));
        srv_run_mutex.unlock("leg_start", 2);
    }
    // The port the last event 83 named; nullptr when none came.
    static call_port* assigned_port(const std::vector<recorded_message>& events)
    {
        for (const recorded_message& m : events)
            if (m.tag == evt_port_assigned)
                return get_call_port(tlv_element(m.value, 86).to_int());
        return nullptr;
    }
    static str sip_leg(const char* call_id, const char* target)
    {
        str e = tlv_encode_cstr(19, call_id);
        e.append(tlv_encode_cstr(150, target));
        e.append(tlv_encode_cstr(57, "\"Alice\" <sip:alice@pbx.example.com>"));
        e.append(tlv_encode_cstr(144, "<sip:bob@127.0.0.1>"));
        e.append(tlv_encode_cstr(92, ""));
        return e;
    }
};

}  // namespace

TEST_F(leg_start, the_sip_builder_writes_every_element_in_its_order)
{
    outgoing_leg leg;
    leg.domain = 3;
    leg.call_id = str("c1@pbx");
    leg.trunk = str("7");
    leg.registration_call_id = str("reg@phone");
    leg.connection_id = str("udp:0");
    leg.partner_port = str("12");
    leg.secure_media = true;
    leg.credentials = {{str("u1"), str("p1")}, {str("u2"), str("p2")}, {str("u3"), str("p3")}};
    leg.target = str("<sip:41@192.0.2.5>");
    leg.from = str("\"A\" <sip:40@pbx>");
    leg.to = str("<sip:41@pbx>");
    leg.outbound_proxy = str("sip:proxy.example.com;lr");
    leg.preferred_identity = str("<sip:ppi@pbx>");
    leg.asserted_identity = str("<sip:pai@pbx>");
    leg.remote_party_id = str("<sip:rpi@pbx>");
    leg.privacy = str("id");
    leg.charging_vector = str("icid-value=1");
    leg.referred_by = str("<sip:ref@pbx>");
    leg.geolocation = str("<https://loc.example/1>");
    leg.spam_score = str("3");
    leg.melody = str("bellcore-dr2");
    leg.web_addresses = str("http://192.0.2.1 https://192.0.2.1");
    leg.diversion = str("<sip:div@pbx>");
    leg.history_info = {str("<sip:h1@pbx>;index=1"), str("<sip:h2@pbx>;index=1.1")};
    leg.follow_redirects = true;
    leg.codecs = str("pcmu g722");
    leg.codec_lock = true;
    leg.max_codecs = 4;
    leg.dtmf_mode = str("rfc2833");
    leg.extra_headers = str("X-A: 1\nX-B: 2");
    start_dialog(leg);
    const element_list expected = {
        {19, "c1@pbx"}, {43, "3"}, {146, "7"}, {115, "reg@phone"}, {90, "12"}, {127, "true"},
        {153, "u1"}, {95, "p1"}, {153, "u2"}, {95, "p2"}, {153, "u3"}, {95, "p3"},
        {150, "<sip:41@192.0.2.5>"}, {132, "udp:0"}, {57, "\"A\" <sip:40@pbx>"}, {144, "<sip:41@pbx>"},
        {92, "sip:proxy.example.com;lr"}, {102, "<sip:ppi@pbx>"}, {93, "<sip:pai@pbx>"}, {122, "<sip:rpi@pbx>"},
        {103, "id"}, {97, "icid-value=1"}, {112, "<sip:ref@pbx>"}, {164, "<https://loc.example/1>"}, {169, "3"},
        {5, "bellcore-dr2"}, {63, "http://192.0.2.1 https://192.0.2.1"}, {42, "<sip:div@pbx>"},
        {62, "<sip:h1@pbx>;index=1"}, {62, "<sip:h2@pbx>;index=1.1"}, {0, "true"}, {27, "pcmu g722"},
        {28, "true"}, {29, "4"}, {47, "rfc2833"}, {155, "X-A: 1\nX-B: 2"},
    };
    EXPECT_EQ(elements_of(posted_command_78()), expected);

    // The least a leg carries: the elements that are always written.
    outgoing_leg bare;
    bare.domain = 1;
    bare.call_id = str("c2@pbx");
    bare.target = str("<sip:9@192.0.2.9>");
    bare.from = str("<sip:1@pbx>");
    bare.to = str("<sip:9@pbx>");
    bare.web_addresses = str("http://x https://x");  // only with a melody
    start_dialog(bare);
    const element_list least = {
        {19, "c2@pbx"}, {43, "1"}, {150, "<sip:9@192.0.2.9>"}, {57, "<sip:1@pbx>"}, {144, "<sip:9@pbx>"},
        {92, ""}, {28, "false"}, {29, "256"},
    };
    EXPECT_EQ(elements_of(posted_command_78()), least);
}

TEST_F(leg_start, the_paging_builder_writes_the_domains_longest_call)
{
    ctrl_run_mutex.lock("leg_start", 1);
    table* domains = table_by_name(str("domains"));
    domains->set(2, str("max_call_duration"), str("900"), save::later);
    start_paging_dialog(2, str("page@pbx"), str("ip:239.0.1.10:5000:9"), str("PA"), str("g722"));
    start_paging_dialog(4, str("page2@pbx"), str("ip:239.0.1.11:5002"), str("Lobby"), str());
    domains->delete_row(2);
    ctrl_run_mutex.unlock("leg_start", 2);
    const std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 2u);
    const element_list first = {{19, "page@pbx"}, {72, "ip:239.0.1.10:5000:9"}, {144, "PA"}, {27, "g722"},
                                {43, "2"}, {48, "900"}};
    EXPECT_EQ(elements_of(posted[0].value), first);
    // No domain value: the system setting (7200 unless set).
    ctrl_run_mutex.lock("leg_start", 1);
    const std::string system_limit = std::to_string(ctrl_read_registry(setting::max_call_duration).to_int());
    ctrl_run_mutex.unlock("leg_start", 2);
    const element_list second = {{19, "page2@pbx"}, {72, "ip:239.0.1.11:5002"}, {144, "Lobby"}, {43, "4"},
                                 {48, system_limit}};
    EXPECT_EQ(elements_of(posted[1].value), second);
}

TEST_F(leg_start, target_lists_split_only_at_top_level_commas)
{
    const struct {
        const char* text;
        std::vector<std::string> entries;
    } cases[] = {
        {"<sip:a@x>", {"<sip:a@x>"}},
        {" <sip:a@x> ,\t<sip:b@y;lr> ", {"<sip:a@x>", "<sip:b@y;lr>"}},
        {"\"Doe, John\" <sip:j@x>, <sip:k@y>", {"\"Doe, John\" <sip:j@x>", "<sip:k@y>"}},
        {"\"a \\\" , b\" <sip:q@x>,<sip:r@x>", {"\"a \\\" , b\" <sip:q@x>", "<sip:r@x>"}},
        {"<sip:a@x;x=1,2>,<sip:b@x>", {"<sip:a@x;x=1,2>", "<sip:b@x>"}},
        {",, ,<sip:a@x>,,", {"<sip:a@x>"}},
        {"", {}},
        {" \t ", {}},
        {"\"unterminated, <sip:a@x>", {"\"unterminated, <sip:a@x>"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const str& e : split_target_list(str(c.text)))
            got.push_back(to_std(e));
        EXPECT_EQ(got, c.entries) << c.text;
    }
}

TEST_F(leg_start, credentials_pair_up_to_the_shorter_list)
{
    const struct {
        std::vector<const char*> users;
        std::vector<const char*> passwords;
        credential_list expected;
    } cases[] = {
        {{"a", "b", "c"}, {"1", "2", "3"}, {{str("a"), str("1")}, {str("b"), str("2")}, {str("c"), str("3")}}},
        {{"a", "b", "c"}, {"1"}, {{str("a"), str("1")}}},
        {{"a"}, {"1", "2"}, {{str("a"), str("1")}}},
        {{}, {"1"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<str> users, passwords;
        for (const char* u : c.users)
            users.push_back(str(u));
        for (const char* p : c.passwords)
            passwords.push_back(str(p));
        credential_list list = {{str("old"), str("old")}};
        set_credentials(list, users, passwords);
        EXPECT_EQ(list, c.expected);
    }
}

TEST_F(leg_start, the_handler_prepares_the_port_and_sends_the_invite)
{
    EXPECT_EQ(command_handler(cmd_start_dialog_set), &soap_start_dialog_set);
    EXPECT_EQ(event_handler(evt_port_assigned), &on_port_assigned);
    str e = sip_leg("out-1@pbx", "<sip:bob@127.0.0.1:5099>, <sip:edge@127.0.0.1:5098>");
    e.append(tlv_encode_int(43, 5));
    e.append(tlv_encode_cstr(132, "udp:0"));
    e.append(tlv_encode_cstr(93, "<sip:+4930123@pbx.example.com>"));
    e.append(tlv_encode_cstr(102, "<sip:ppi@pbx.example.com>"));
    e.append(tlv_encode_cstr(103, "none"));
    e.append(tlv_encode_cstr(155, "X-Leg: outgoing"));
    e.append(tlv_encode_cstr(28, "TRUE"));
    e.append(tlv_encode_cstr(0, "True"));
    for (const char* t : {"u1", "u2", "u3"})
        e.append(tlv_encode_cstr(153, t));
    for (const char* t : {"p1", "p2"})
        e.append(tlv_encode_cstr(95, t));
    e.append(tlv_encode_cstr(62, "<sip:h1@pbx>;index=1"));
    e.append(tlv_encode_cstr(62, "<sip:h2@pbx>;index=1.1"));
    e.append(tlv_encode_cstr(42, "<sip:div@pbx>"));
    e.append(tlv_encode_cstr(5, "bellcore-dr3"));
    e.append(tlv_encode_cstr(63, "http://a https://a"));
    e.append(tlv_encode_cstr(48, "120"));
    run(e);

    const std::vector<recorded_message> events = take_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().tag, evt_port_assigned);
    EXPECT_EQ(to_std(tlv_element(events.front().value, 87)), "out-1@pbx");
    call_port* port = assigned_port(events);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(to_std(tlv_element(events.front().value, 86)), std::to_string(port->index));

    srv_run_mutex.lock("leg_start", 1);
    EXPECT_EQ(port->log_domain, 5);
    EXPECT_EQ(to_std(port->contact_text), "udp:0");
    EXPECT_TRUE(port->state_set);
    EXPECT_FALSE(port->force_srtp);
    EXPECT_TRUE(port->strict_codec);
    EXPECT_TRUE(port->follow_redirects);
    EXPECT_EQ(port->codec_limit, 256u);
    EXPECT_EQ(port->credentials, (credential_list{{str("u1"), str("p1")}, {str("u2"), str("p2")}}));
    EXPECT_EQ(port->history_info, (std::vector<str>{str("<sip:h1@pbx>;index=1"), str("<sip:h2@pbx>;index=1.1")}));
    EXPECT_EQ(to_std(port->diversion), "<sip:div@pbx>");
    EXPECT_EQ(to_std(port->ringtone), "bellcore-dr3");
    EXPECT_EQ(to_std(port->web_addresses), "http://a https://a");
    EXPECT_EQ(to_std(port->duration_reason), "Maximum call duration");
    EXPECT_TRUE(port->duration_timer.is_armed());
    EXPECT_EQ(to_std(port->state_reason), "Trying");
    EXPECT_TRUE(port->sending);
    const str local_tag = port->local_party.get_tag();
    EXPECT_FALSE(local_tag.is_empty());
    EXPECT_TRUE(local_tag.is_digits()) << to_std(local_tag);
    EXPECT_TRUE(port->remote_party.get_tag().is_empty());
    ASSERT_EQ(port->route_sets.count(str()), 1u);
    EXPECT_EQ(port->route_sets[str()].routes.size(), 2u);
    const std::vector<sip_message> sent = sent_sip_messages();
    srv_run_mutex.unlock("leg_start", 2);

    ASSERT_FALSE(sent.empty());
    const sip_message& invite = sent.back();
    EXPECT_EQ(to_std(invite.method), "INVITE");
    EXPECT_EQ(to_std(invite.call_id), "out-1@pbx");
    EXPECT_EQ(to_std(invite.request_uri.to_text()), "sip:bob@127.0.0.1:5099");
    ASSERT_EQ(invite.route.size(), 1u);
    EXPECT_EQ(to_std(invite.route[0].get_uri().to_text()), "sip:edge@127.0.0.1:5098");
    EXPECT_EQ(to_std(invite.from.get_uri().to_text()), "sip:alice@pbx.example.com");
    EXPECT_EQ(to_std(invite.from.get_display_name()), "Alice");
    EXPECT_EQ(invite.from.get_tag(), local_tag);
    EXPECT_EQ(to_std(invite.to.get_uri().to_text()), "sip:bob@127.0.0.1");
    EXPECT_TRUE(invite.to.get_tag().is_empty());
    EXPECT_EQ(to_std(invite.get_header(str("P-Asserted-Identity"), str())), "<sip:+4930123@pbx.example.com>");
    EXPECT_EQ(to_std(invite.get_header(str("X-Leg"), str())), "outgoing");
}

TEST_F(leg_start, a_proxy_with_lr_joins_the_route_list_last)
{
    const struct {
        const char* proxy;
        size_t routes;
    } cases[] = {{"sip:proxy.example.com;lr", 2}, {"sip:proxy.example.com", 1}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string call_id = "lr-" + std::to_string(n++) + "@pbx";
        str e = tlv_encode(19, str(call_id.c_str()));
        e.append(tlv_encode_cstr(150, "<sip:bob@192.0.2.7>"));
        e.append(tlv_encode_cstr(57, "<sip:a@pbx>"));
        e.append(tlv_encode_cstr(144, "<sip:bob@192.0.2.7>"));
        e.append(tlv_encode_cstr(92, c.proxy));
        run(e);
        call_port* port = assigned_port(take_events());
        ASSERT_NE(port, nullptr) << c.proxy;
        srv_run_mutex.lock("leg_start", 1);
        const std::vector<name_addr> routes = port->route_sets[str()].routes;
        EXPECT_EQ(to_std(port->outbound_proxy), c.proxy);
        srv_run_mutex.unlock("leg_start", 2);
        ASSERT_EQ(routes.size(), c.routes) << c.proxy;
        EXPECT_EQ(to_std(routes.front().get_uri().to_text()), "sip:bob@192.0.2.7");
        if (c.routes == 2) {
            EXPECT_EQ(to_std(routes.back().get_uri().to_text()), c.proxy);
        }
    }
}

TEST_F(leg_start, a_trunk_leg_with_a_trunk_partner_replies_to_the_partners_call)
{
    const struct {
        const char* own_trunk;
        const char* partner_trunk;
        bool in_reply_to;
    } cases[] = {{"lo", "lo", true}, {"", "lo", false}, {"lo", "", false}, {"", "", false}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string partner_id = "partner-" + std::to_string(n) + "@pbx";
        srv_run_mutex.lock("leg_start", 1);
        const int partner_index = 900 + n;
        use_call_port(partner_index, str(partner_id.c_str()), false);
        call_port* partner = get_call_port(partner_index);
        partner->trunk = str(c.partner_trunk);
        partner->proxy_sdp = str("v=0\r\n");
        partner->proxy_mode = true;
        srv_run_mutex.unlock("leg_start", 2);

        const std::string call_id = "leg-" + std::to_string(n++) + "@pbx";
        str e = sip_leg(call_id.c_str(), "<sip:bob@192.0.2.7>");
        e.append(tlv_encode_cstr(146, c.own_trunk));
        e.append(tlv_encode_int(90, partner_index));
        run(e);
        call_port* port = assigned_port(take_events());
        ASSERT_NE(port, nullptr);
        srv_run_mutex.lock("leg_start", 1);
        EXPECT_EQ(port->peer_port, partner_index);
        EXPECT_EQ(to_std(port->proxy_sdp), "v=0\r\n");
        EXPECT_TRUE(port->proxy_mode);
        EXPECT_EQ(to_std(port->in_reply_to), c.in_reply_to ? partner_id : "") << c.own_trunk << "/" << c.partner_trunk;
        srv_run_mutex.unlock("leg_start", 2);
    }
    // A partner number outside the ports is ignored.
    str e = sip_leg("leg-far@pbx", "<sip:bob@192.0.2.7>");
    e.append(tlv_encode_cstr(90, "1024"));
    run(e);
    call_port* port = assigned_port(take_events());
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->peer_port, -1);
}

TEST_F(leg_start, a_leg_without_target_ends_and_leaves_no_port)
{
    const struct {
        const char* target;
        const char* multicast;
    } cases[] = {{"", ""}, {" , ,", ""}, {"", "rtp:239.0.1.10:5000"}, {"", "ip:not-an-address:5000"}};
    for (const auto& c : cases) {
        reset_log();
        str e = sip_leg("empty@pbx", c.target);
        if (*c.multicast)
            e.append(tlv_encode_cstr(72, c.multicast));
        run(e);
        const std::vector<recorded_message> events = take_events();
        EXPECT_EQ(tags_of(events), (std::vector<int>{evt_port_assigned, evt_hangup, evt_port_erased})) << c.multicast;
        if (events.size() != 3)
            continue;
        const str port_text = tlv_element(events[0].value, 86);
        EXPECT_EQ(tlv_element(events[1].value, 19), port_text);
        EXPECT_EQ(to_std(tlv_element(events[1].value, 107)), "resource");
        EXPECT_EQ(tlv_element(events[2].value, 19), port_text);
        srv_run_mutex.lock("leg_start", 1);
        EXPECT_TRUE(get_call_port(port_text.to_int())->is_free());
        EXPECT_EQ(call_port_map.count(str("empty@pbx")), 0u);
        const std::vector<sip_message> sent = sent_sip_messages();
        srv_run_mutex.unlock("leg_start", 2);
        EXPECT_TRUE(sent.empty());
        EXPECT_TRUE(log_has("Call-ID empty@pbx has no target, leg ended")) << c.multicast;
    }
}

TEST_F(leg_start, with_every_port_busy_the_leg_ends_by_its_call_id)
{
    srv_run_mutex.lock("leg_start", 1);
    for (int i = 0; i < call_port_count; i++)
        use_call_port(i, str(("busy-" + std::to_string(i)).c_str()), false);
    srv_run_mutex.unlock("leg_start", 2);
    str e = sip_leg("no-port@pbx", "<sip:bob@192.0.2.7>");
    e.append(tlv_encode_int(43, 2));
    run(e);
    EXPECT_TRUE(log_has("Cannot allocate Call-ID no-port@pbx"));
    const std::vector<recorded_message> events = take_events();
    ASSERT_EQ(tags_of(events), (std::vector<int>{evt_hangup}));
    EXPECT_EQ(elements_of(events[0].value), (element_list{{19, "no-port@pbx"}, {107, "resource"}}));
    srv_run_mutex.lock("leg_start", 1);
    free_all_call_ports();
    srv_run_mutex.unlock("leg_start", 2);
}

TEST_F(leg_start, a_page_sends_to_its_group_with_the_payload_type_given)
{
    const struct {
        const char* target;
        const char* group;
        int udp_port;
        int payload_type;
    } cases[] = {
        {"ip:239.0.1.10:5000:9", "\xef\x00\x01\x0a", 5000, 9},
        {"ip:239.0.1.11:5002", "\xef\x00\x01\x0b", 5002, 0},
        {"ip:239.0.1.12:5004:8", "\xef\x00\x01\x0c", 5004, 8},
    };
    for (const auto& c : cases) {
        str e = tlv_encode_cstr(19, "page@pbx");
        e.append(tlv_encode_cstr(72, c.target));
        e.append(tlv_encode_cstr(144, "PA"));
        e.append(tlv_encode_int(43, 1));
        e.append(tlv_encode_int(48, 300));
        e.append(tlv_encode_cstr(127, "TRUE"));
        run(e);
        const std::vector<recorded_message> events = take_events();
        call_port* port = assigned_port(events);
        ASSERT_NE(port, nullptr) << c.target;
        srv_run_mutex.lock("leg_start", 1);
        EXPECT_TRUE(port->multicast_dest);
        EXPECT_FALSE(port->send_v4);
        EXPECT_FALSE(port->send_v6);
        EXPECT_FALSE(port->rtp_socket_v4.is_open());
        EXPECT_EQ(port->rtp_destination, ip_address(str(c.group, 4), c.udp_port)) << c.target;
        const int codec = default_codec_of_pt(c.payload_type);
        EXPECT_EQ(port->send_codec, codec) << c.target;
        EXPECT_EQ(port->remote_payloads.pt_of(codec), c.payload_type) << c.target;
        EXPECT_EQ(port->cname, str("PA\0", 3));
        EXPECT_TRUE(port->sending);
        EXPECT_EQ(port->rtp_timeout, 20);
        EXPECT_TRUE(port->srtp_send_key.is_empty());
        EXPECT_TRUE(port->force_srtp);
        EXPECT_EQ(to_std(port->media_profile), "RTP/SAVP");
        EXPECT_EQ(to_std(port->duration_reason), "Maximum call duration");
        const std::vector<sip_message> sent = sent_sip_messages();
        port->clear();
        srv_run_mutex.unlock("leg_start", 2);
        EXPECT_TRUE(sent.empty()) << "a page sends no SIP";
    }
}

TEST_F(leg_start, the_leg_row_learns_its_port)
{
    ctrl_run_mutex.lock("leg_start", 1);
    table* legs = table_by_name(str("legs"));
    legs->clear();
    const int other = legs->new_row(false);
    const int mine = legs->new_row(false);
    legs->set(other, str("cid"), str("other@pbx"), save::later);
    legs->set(mine, str("cid"), str("mine@pbx"), save::later);
    str e = tlv_encode_cstr(87, "mine@pbx");
    e.append(tlv_encode_int(86, 17));
    dispatch_srv_events(tlv_encode(evt_port_assigned, e));
    EXPECT_EQ(to_std(legs->get(mine, str("id"))), "17");
    EXPECT_TRUE(legs->get(other, str("id")).is_empty());

    // No row for the Call-ID: logged, and no row appears.
    str lost = tlv_encode_cstr(87, "gone@pbx");
    lost.append(tlv_encode_int(86, 18));
    dispatch_srv_events(tlv_encode(evt_port_assigned, lost));
    EXPECT_EQ(legs->find_first(str("id"), str("18")), 0);
    legs->clear();
    ctrl_run_mutex.unlock("leg_start", 2);
    EXPECT_TRUE(log_has("Leg " + std::to_string(mine) + " uses port 17 for call-ID mine@pbx"));
    EXPECT_TRUE(log_has("Leg 0 uses port 18 for call-ID "));
}
