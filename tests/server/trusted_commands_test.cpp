// The SIP log filter of a domain, a trunk's trusted addresses and the DTLS
// records and SRTP keys of a browser call, driven through their messages.
#include <poll.h>

#include <vector>
#include <mutex>

#include "core/codec.h"
#include "media/call_port.h"
#include "net/access_list.h"
#include "core/ip_address.h"
#include "server/srv_dispatch.h"
#include "server/trusted_commands.h"
#include "server_fixture.h"
#include "sip/domain_log_filters.h"
#include "sip/message.h"
#include "sip/sip_entry.h"
#include "support/control_standin.h"
#include "system/threads.h"

namespace {

const str loopback4("\x7f\x00\x00\x01", 4);

std::vector<recorded_message> posted_events()
{
    std::vector<str> taken;
    event_queue.mutex.lock("posted_events", 1);
    taken.swap(event_queue.events);
    event_queue.mutex.unlock("posted_events", 2);
    std::vector<recorded_message> out;
    for (const str& message : taken)
        for (const recorded_message& e : tlv_elements(message))
            out.push_back(e);
    return out;
}

// Runs one command through the dispatcher as the SIP timer thread would.
void run_command(const str& command)
{
    srv_run_mutex.lock("run_command", 1);
    dispatch_srv_commands(command);
    srv_run_mutex.unlock("run_command", 2);
}

void run_event(const str& event)
{
    ctrl_run_mutex.lock("run_event", 1);
    dispatch_srv_events(event);
    ctrl_run_mutex.unlock("run_event", 2);
}

std::vector<std::string> domain_texts(int domain)
{
    std::vector<std::string> out;
    log_mutex.lock("domain_texts", 1);
    for (const log_entry& e : domain_log_state(domain).records)
        out.push_back(to_std(e.text));
    log_mutex.unlock("domain_texts", 2);
    return out;
}

sip_message received(const char* method, const char* source, int port)
{
    const std::string m(method);
    const std::string text = m + " sip:bob@example.com SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK77\r\n"
                                 "From: <sip:alice@example.com>;tag=1\r\n"
                                 "To: <sip:bob@example.com>\r\n"
                                 "Call-ID: filter-test@192.0.2.9\r\n"
                                 "CSeq: 1 " + m + "\r\n"
                                 "Content-Length: 0\r\n\r\n";
    sip_message message{str(text.c_str())};
    message.remote = ip_address(parse_ip(str(source)), port);
    return message;
}

class trusted_commands : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        posted_events();
        srv_run_mutex.lock("trusted_commands", 1);
        clear_domain_sip_log_filters();
        srv_run_mutex.unlock("trusted_commands", 2);
        clear_access_lists();
    }
    void TearDown() override
    {
        clear_access_lists();
        server_test::TearDown();
    }
};

}  // namespace

TEST_F(trusted_commands, the_log_filter_command_carries_domain_and_text)
{
    set_sip_filter(12, str("regs=true watchlist=10.0.0.1"));
    const std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].tag, int(cmd_sip_filter));
    const std::vector<recorded_message> elements = tlv_elements(posted[0].value);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].tag, 43);
    EXPECT_EQ(elements[0].value, "12");
    EXPECT_EQ(elements[1].tag, 159);
    EXPECT_EQ(elements[1].value, "regs=true watchlist=10.0.0.1");
}

TEST_F(trusted_commands, received_packets_reach_the_domain_log_as_the_filter_says)
{
    const int domain = 31;
    set_domain_log_level(domain, fac_packets, str("9"));
    set_domain_log_length(domain, -1);
    struct row {
        const char* filter;   // the domain's log settings text
        const char* method;
        const char* source;
        int port;             // call port of the packet, -1 none
        bool logged;
    } const rows[] = {
        {"regs=true", "REGISTER", "192.0.2.9", -1, true},
        {"regs=true", "OPTIONS", "192.0.2.9", -1, false},
        {"regs=true", "INVITE", "192.0.2.9", -1, false},
        {"regs=TRUE", "REGISTER", "192.0.2.9", -1, false},  // only "true" sets a flag
        {"dialog=true", "INVITE", "192.0.2.9", -1, true},
        {"dialog=true", "BYE", "192.0.2.9", 4, true},        // a packet of a call port
        {"dialog=true", "BYE", "192.0.2.9", -1, false},
        {"subnot=true", "NOTIFY", "192.0.2.9", -1, true},
        {"other=true", "OPTIONS", "192.0.2.9", -1, true},
        {"other=true sip=9 length=100", "OPTIONS", "192.0.2.9", -1, true},  // others' pairs ignored
        {"watchlist=192.0.2.9", "OPTIONS", "192.0.2.9", -1, true},
        {"watchlist=192.0.2.8%20192.0.2.9", "REGISTER", "192.0.2.9", -1, true},  // form-decoded
        {"watchlist=192.0.2.9", "OPTIONS", "192.0.2.10", -1, false},
        {"watchlist=nonsense regs=true", "REGISTER", "192.0.2.9", -1, true},  // a bad address skipped
        {"", "REGISTER", "192.0.2.9", -1, false},  // no filter: nothing logged
    };
    // A port of its own for each row, so that no line folds into the one
    // before as a repeat.
    int source_port = 5000;
    for (const row& r : rows) {
        run_command(tlv_encode(cmd_sip_filter, tlv_encode_int(43, domain) + tlv_encode(159, str(r.filter))));
        clear_domain_log(domain);
        source_port++;
        sip_message m = received(r.method, r.source, source_port);
        srv_run_mutex.lock("test", 1);
        srv_log_sip_rx_domain(m, domain, r.port);
        srv_run_mutex.unlock("test", 2);
        const std::vector<std::string> texts = domain_texts(domain);
        const std::string expected = std::string("SIP Rx ") + r.source + ":" + std::to_string(source_port) + ":";
        EXPECT_EQ(texts.size() == 1 && texts[0] == expected, r.logged)
            << r.filter << " " << r.method << " " << (texts.empty() ? std::string("-") : texts[0]) << " " << texts.size();
    }
}

TEST_F(trusted_commands, an_empty_text_removes_the_filter_and_others_are_untouched)
{
    run_command(tlv_encode(cmd_sip_filter, tlv_encode_int(43, 5) + tlv_encode(159, str("regs=true"))));
    run_command(tlv_encode(cmd_sip_filter, tlv_encode_int(43, 6) + tlv_encode(159, str("other=true"))));
    srv_run_mutex.lock("test", 1);
    ASSERT_NE(find_domain_sip_log_filter(5), nullptr);
    EXPECT_TRUE(find_domain_sip_log_filter(5)->regs);
    srv_run_mutex.unlock("test", 2);
    run_command(tlv_encode(cmd_sip_filter, tlv_encode_int(43, 5) + tlv_encode(159, str())));
    srv_run_mutex.lock("test", 3);
    EXPECT_EQ(find_domain_sip_log_filter(5), nullptr);
    ASSERT_NE(find_domain_sip_log_filter(6), nullptr);
    EXPECT_TRUE(find_domain_sip_log_filter(6)->other);
    // A replacing text starts from nothing: the old flags do not linger.
    srv_run_mutex.unlock("test", 4);
    run_command(tlv_encode(cmd_sip_filter, tlv_encode_int(43, 6) + tlv_encode(159, str("regs=true"))));
    srv_run_mutex.lock("test", 5);
    EXPECT_FALSE(find_domain_sip_log_filter(6)->other);
    EXPECT_TRUE(find_domain_sip_log_filter(6)->regs);
    srv_run_mutex.unlock("test", 6);
}

TEST_F(trusted_commands, trusted_address_event_elements)
{
    struct row {
        ip_address address;
        int transport;
        int seconds;
        const char* comment;
        std::vector<int> tags;
    } const rows[] = {
        {ip_address(loopback4, 0), 1, 0, "", {4, 107}},
        {ip_address(loopback4, 5080), 2, 0, "Trunk a", {4, 101, 107, 117}},
        {ip_address(loopback4, 0), 2, 300, "Trunk b", {4, 107, 48, 117}},
    };
    for (const row& r : rows) {
        out_trusted_address(r.address, r.transport, r.seconds, str(r.comment));
        const std::vector<recorded_message> events = posted_events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].tag, int(evt_trusted_address));
        const std::vector<recorded_message> elements = tlv_elements(events[0].value);
        std::vector<int> tags;
        for (const recorded_message& e : elements)
            tags.push_back(e.tag);
        EXPECT_EQ(tags, r.tags);
        EXPECT_EQ(tlv_element(events[0].value, 4), loopback4);
        EXPECT_EQ(tlv_element(events[0].value, 107), str(r.transport, 0));
        if (r.address.port > 0) {
            EXPECT_EQ(tlv_element(events[0].value, 101), str(r.address.port, 0));
        }
        if (r.seconds > 0) {
            EXPECT_EQ(tlv_element(events[0].value, 48), str(r.seconds, 0));
        }
    }
}

TEST_F(trusted_commands, a_trunk_address_is_trusted_per_transport_and_expires_with_its_ttl)
{
    const ip_address host(parse_ip(str("192.0.2.50")), 5060);
    // Learnt from DNS with a time to live: both transports, with that expiry.
    post_trunk_trusted_address(str("carrier"), host, false, true, 600);
    // An explicit port: only the trunk's transport, that port, no expiry.
    post_trunk_trusted_address(str("carrier"), host, true, false, 0);
    const std::vector<recorded_message> events = posted_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(tlv_element(events[0].value, 107), "1");
    EXPECT_EQ(tlv_element(events[1].value, 107), "2");
    EXPECT_EQ(tlv_element(events[2].value, 107), "2");
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(tlv_element(events[i].value, 101), "");
        EXPECT_EQ(tlv_element(events[i].value, 48), "600");
        EXPECT_EQ(tlv_element(events[i].value, 117), "Trunk carrier");
    }
    EXPECT_EQ(tlv_element(events[2].value, 101), "5060");
    EXPECT_EQ(tlv_element(events[2].value, 48), "");

    for (const recorded_message& e : events)
        run_event(tlv_encode(e.tag, e.value));

    const ip_address other_port(host.ip, 5070);
    EXPECT_EQ(check_address_lists(host, 1), 1);
    EXPECT_EQ(check_address_lists(other_port, 1), 1);   // the whole address on UDP
    EXPECT_EQ(check_address_lists(host, 2), 1);
    EXPECT_EQ(check_address_lists(ip_address(parse_ip(str("192.0.2.51")), 5060), 1), 0);

    struct seen {
        int entries = 0;
        int expiring = 0;
        int permanent = 0;
        bool comment_ok = true;
    } udp, tcp;
    auto visit = [](const auto_entry_view& entry, void* context) {
        seen& s = *static_cast<seen*>(context);
        s.entries++;
        if (entry.seconds_left > 0 && entry.seconds_left <= 600)
            s.expiring++;
        if (entry.seconds_left <= 0)
            s.permanent++;
        s.comment_ok = s.comment_ok && entry.comment == "Trunk carrier";
    };
    {
        std::lock_guard<std::mutex> guard(access_list_mutex);
        walk_auto_entries(1, visit, &udp);
        walk_auto_entries(2, visit, &tcp);
    }
    EXPECT_EQ(udp.entries, 1);
    EXPECT_EQ(udp.expiring, 1);
    EXPECT_EQ(tcp.entries, 2);
    EXPECT_EQ(tcp.expiring, 1);    // the host address, learnt from DNS
    EXPECT_EQ(tcp.permanent, 1);   // the address with its own port
    EXPECT_TRUE(udp.comment_ok && tcp.comment_ok);
}

TEST_F(trusted_commands, a_malformed_trusted_address_is_refused)
{
    const str rows[] = {
        tlv_encode(4, str("\x7f\x00\x00", 3)) + tlv_encode_int(107, 1),              // 3 bytes
        tlv_encode(4, loopback4) + tlv_encode_int(107, 0),                            // no list
        tlv_encode(4, loopback4) + tlv_encode_int(107, 4),
        tlv_encode(4, loopback4) + tlv_encode_int(107, 1) + tlv_encode_int(101, 70000),
        tlv_encode(4, loopback4) + tlv_encode_int(107, 1) + tlv_encode(48, str("-5")),
        tlv_encode(4, loopback4) + tlv_encode_int(107, 1) + tlv_encode(48, str("99999999999")),
        tlv_encode_int(107, 1),                                                       // no address
    };
    for (const str& r : rows) {
        reset_log();
        run_event(tlv_encode(evt_trusted_address, r));
        bool refused = false;
        for (const std::string& line : captured_log())
            refused = refused || line.rfind("Trusted address refused: ", 0) == 0;
        EXPECT_TRUE(refused);
        EXPECT_EQ(auto_list_size(1) + auto_list_size(2) + auto_list_size(3), 0);
    }
}

TEST_F(trusted_commands, dtls_commands_are_built_as_the_gateway_sends_them)
{
    str data("\x16\xfe\xfd records", 11);
    send_wrtc_dtls(str("browser@example"), data);
    EXPECT_TRUE(data.is_empty());
    str nothing;
    send_wrtc_dtls(str("browser@example"), nothing);   // empty data: never posted
    post_wrtc_dtls_keys(str("browser@example"), str('k', 60), str("\x00\x01", 2), str("1:2"), str("server"));
    post_wrtc_dtls_reset(str("browser@example"));
    const std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 3u);
    const char* actions[] = {"send", "keys", "reset"};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(posted[size_t(i)].tag, int(cmd_wrtc_dtls_output));
        const std::vector<recorded_message> e = tlv_elements(posted[size_t(i)].value);
        ASSERT_GE(e.size(), 3u);
        EXPECT_EQ(e[0].tag, int(tlv_port_call_id));
        EXPECT_EQ(e[0].value, "browser@example");
        EXPECT_EQ(e[1].tag, 74);
        EXPECT_EQ(e[1].value, actions[i]);
        EXPECT_EQ(e[2].tag, 73);
    }
    EXPECT_EQ(tlv_element(posted[0].value, 73), str("\x16\xfe\xfd records", 11));
    EXPECT_EQ(tlv_element(posted[1].value, 104), str("\x00\x01", 2));
    EXPECT_EQ(tlv_element(posted[1].value, 78), "1:2");
    EXPECT_EQ(tlv_element(posted[1].value, 33), "server");
    EXPECT_EQ(tlv_element(posted[2].value, 73), "");
}

TEST_F(trusted_commands, dtls_keys_set_the_ports_srtp_keys_without_logging_them)
{
    use_call_port(40, str("webrtc-keys@example"), false);
    str material;
    for (int i = 0; i < 60; i++)
        material.append_char(char(0xa0 + i));
    const str client = material.substr(0, 16) + material.substr(32, 14);
    const str server = material.substr(16, 16) + material.substr(46, 14);
    struct row {
        const char* role;
        const char* profile;
        int tag_length;
    } const rows[] = {
        {"client", "\x00\x01", 10},
        {"server", "\x00\x02", 4},
        {"anything", "\x00\x01", 10},   // any role but "client" is the server
    };
    for (const row& r : rows) {
        reset_log();
        str elements = tlv_encode(tlv_port_call_id, str("webrtc-keys@example"));
        elements += tlv_encode_cstr(74, "keys");
        elements += tlv_encode(73, material);
        elements += tlv_encode(104, str(r.profile, 2));
        elements += tlv_encode(78, str());
        elements += tlv_encode_cstr(33, r.role);
        run_command(tlv_encode(cmd_wrtc_dtls_output, elements));
        const call_port& port = *get_call_port(40);
        const bool is_client = std::string(r.role) == "client";
        EXPECT_EQ(port.srtp_send_key, is_client ? client : server) << r.role;
        EXPECT_EQ(port.srtp_receive_key, is_client ? server : client) << r.role;
        EXPECT_EQ(port.srtp_out.tag_length, r.tag_length);
        EXPECT_EQ(port.srtp_in.tag_length, r.tag_length);
        EXPECT_TRUE(log_has(std::string("Port 40: Set DTLS SRTP key for ") + r.role));
        // No key byte in any form reaches the log.
        const std::string hex = to_std(hex_encode(material.substr(0, 8), false));
        for (const std::string& line : captured_log()) {
            EXPECT_EQ(line.find(hex), std::string::npos) << line;
            EXPECT_EQ(line.find(to_std(material.substr(0, 8))), std::string::npos) << line;
        }
        for (const std::string& extra : log_extras(std::string("Port 40: Set DTLS SRTP key for ") + r.role))
            EXPECT_EQ(extra.find(hex), std::string::npos);
    }
}

TEST_F(trusted_commands, dtls_reset_stops_further_start_events_and_unknown_ports_do_nothing)
{
    use_call_port(41, str("webrtc-reset@example"), false);
    get_call_port(41)->dtls_reset = false;
    run_command(tlv_encode(cmd_wrtc_dtls_output, tlv_encode_int(19, 41) + tlv_encode_cstr(74, "reset") +
                                                     tlv_encode(73, str())));
    EXPECT_TRUE(get_call_port(41)->dtls_reset);
    EXPECT_TRUE(log_has("Port 41: Reset SRTP key"));

    reset_log();
    get_call_port(41)->dtls_reset = false;
    run_command(tlv_encode(cmd_wrtc_dtls_output, tlv_encode_int(19, 41) + tlv_encode_cstr(74, "other")));
    EXPECT_FALSE(get_call_port(41)->dtls_reset);   // any other action does nothing
    run_command(tlv_encode(cmd_wrtc_dtls_output, tlv_encode_int(19, 42) + tlv_encode_cstr(74, "reset")));
    EXPECT_TRUE(log_has("lookup_index error: Call port index is 42"));
    EXPECT_FALSE(log_has("Port 42: Reset SRTP key"));
}

TEST_F(trusted_commands, dtls_send_goes_out_of_the_rtp_socket_to_its_destination)
{
    use_call_port(43, str("webrtc-send@example"), false);
    call_port& port = *get_call_port(43);
    udp_socket browser;
    ASSERT_TRUE(browser.open(0, loopback4, true));
    ASSERT_TRUE(port.rtp_socket_v4.open(0, loopback4, true));
    ASSERT_TRUE(port.rtp_socket_v4.set_destination(browser.get_local_address()));
    port.rtp_destination = browser.get_local_address();
    const str records("\x16\xfe\xfd\x00\x00handshake", 14);
    run_command(tlv_encode(cmd_wrtc_dtls_output, tlv_encode_int(19, 43) + tlv_encode_cstr(74, "send") +
                                                     tlv_encode(73, records)));
    pollfd wait{browser.get_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 30000), 1);
    str got;
    ip_address from;
    ASSERT_TRUE(browser.receive(got, from));
    EXPECT_EQ(got, records);
    EXPECT_EQ(from, port.rtp_socket_v4.get_local_address());
    port.rtp_socket_v4.close();
    port.rtp_destination.clear();
}

TEST_F(trusted_commands, dtls_input_event_elements)
{
    out_webrtc_dtls(str("\x16\xfe\xfd", 3), str("browser@example"), "dtlsinput");
    const std::vector<recorded_message> events = posted_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].tag, int(evt_webrtc_dtls));
    const std::vector<recorded_message> e = tlv_elements(events[0].value);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].tag, 19);
    EXPECT_EQ(e[0].value, "browser@example");
    EXPECT_EQ(e[1].tag, 74);
    EXPECT_EQ(e[1].value, "dtlsinput");
    EXPECT_EQ(e[2].tag, 73);
    EXPECT_EQ(e[2].value, str("\x16\xfe\xfd", 3));
}
