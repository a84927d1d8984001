// SIP packets between the halves: command 38 as the control half queues it,
// and event 58/67 as the control half carries them out over UDP listeners,
// accepted connections, its own client connections and the push relay.
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <poll.h>

#include "core/codec.h"
#include "core/timer.h"
#include "crypto/hash.h"
#include "net/access_list.h"
#include "net/http_client.h"
#include "net/listen_port.h"
#include "net/listeners.h"
#include "net/net_peer_fixture.h"
#include "net/poll_set.h"
#include "net/sip_client.h"
#include "net/udp_socket.h"
#include "server/app_wakeup.h"
#include "server/received_sip.h"
#include "server/sip_packet_events.h"
#include "server/srv_bridge.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "sip/sip_client_table.h"
#include "sip/transaction.h"
#include "support/control_standin.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate_store.h"
#include "web/sip_gateway.h"
#include "web/tunnel/connection_tunnel.h"
#include "web/connection/connection_input.h"
#include "net/connection/tcp_connection.h"

namespace {

// Runs what the test left for the server half (the commands its settings
// posted, through a scheduled run of the command queue) as the SIP timer
// thread would, so the next test starts with nothing pending.
inline void run_due_sip_timers()
{
    nastel_flush();
    srv_run_mutex.lock("run_due_sip_timers", 1);
    time_ns now;
    int32_t id = 0;
    while (sip_timer_queue.delay(now, id) == 0)
        sip_timer_queue.next();
    srv_run_mutex.unlock("run_due_sip_timers", 2);
}

const str loopback4("\x7f\x00\x00\x01", 4);
constexpr int limit_ms = 60000;

// A printed packet as the server half makes it: start line, header lines
// with the local-address placeholders, the length header's name, body and
// CSeq method.
str pieces(const char* start_line, const char* method, const char* extra_headers = "")
{
    str out = tlv_encode(54, str(start_line) + str("\r\n"));
    out.append(tlv_encode(61, str("Via: SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port};branch=z9hG4bK7{x-pre-alias}\r\n")));
    out.append(tlv_encode(61, format("CSeq: 1 %s\r\n", format_arg_cstr(method))));
    out.append(tlv_encode(61, str(extra_headers)));
    out.append(tlv_encode(60, str("Content-Length")));
    out.append(tlv_encode(15, str()));
    out.append(tlv_encode(88, str(method)));
    return out;
}

// The events posted since the last call, as (tag, value).
std::vector<recorded_message> take_events()
{
    std::vector<str> taken;
    event_queue.mutex.lock("take_events", 1);
    taken.swap(event_queue.events);
    event_queue.mutex.unlock("take_events", 2);
    std::vector<recorded_message> out;
    for (const str& message : taken)
        for (const recorded_message& m : tlv_elements(message))
            out.push_back(m);
    return out;
}

// Runs every posted event through its real handler, as the job thread does.
void handle_events()
{
    for (const recorded_message& m : take_events()) {
        if (m.tag == evt_send_sip_packet)
            handle_send_sip_packet(m.value);
        else if (m.tag == evt_keep_connection)
            on_keep_connection(m.value);
    }
}

bool readable_within(int fd, int ms)
{
    pollfd waiting{fd, POLLIN, 0};
    return poll(&waiting, 1, ms) == 1;
}

std::string receive_datagram(udp_socket& socket, ip_address* source = nullptr)
{
    if (!readable_within(socket.get_fd(), limit_ms))
        return std::string();
    str data;
    ip_address from;
    socket.receive(data, from);
    if (source)
        *source = from;
    return to_std(data);
}

// Reads from a stream socket until the text holds the needle.
std::string receive_until(tcp_socket& socket, const std::string& needle, const std::function<void()>& serve = {})
{
    std::string got;
    const time_ns deadline(monotonic_now().value + ms_to_ns(limit_ms));
    while (got.find(needle) == std::string::npos && monotonic_now() < deadline) {
        if (serve)
            serve();
        if (readable_within(socket.get_fd(), 10))
            got += to_std(socket.receive());
    }
    return got;
}

// One pass of the main loop over the client connections.
void serve_clients()
{
    poll_set set;
    sip_clients_add_to_poll(set);
    set.wait(10);
    sip_clients_serve(set, monotonic_now());
}

// Serves the client connections until the one they open to the listener
// is accepted into far_end (at most 1000 passes).
void accept_while_serving(listen_port& listener, tcp_socket& far_end)
{
    for (int i = 0; i < 1000 && !far_end.is_open(); i++) {
        serve_clients();
        if (readable_within(listener.get_fd(), 0))
            far_end.accept(listener);
    }
}

class sip_packet_events : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        registry_assign_defaults();
        ctrl_run_mutex.lock("sip_packet_events", 1);
        clear_received_sip_posts();
        take_events();
    }
    void TearDown() override
    {
        sip_udp_sockets.clear();
        sip_client_connections.clear();
        remove_all_connections();
        close_retired_connections();
        fcm_calls.clear();
        take_events();
        ctrl_run_mutex.unlock("sip_packet_events", 2);
        run_due_sip_timers();
        server_test::TearDown();
    }

    udp_socket& listener(int index, const str& address = loopback4)
    {
        udp_socket& s = sip_udp_sockets[index];
        EXPECT_TRUE(s.open(0, address, true));
        return s;
    }

    // A phone's stream through a fresh listener, accepted as the SIP
    // connection id of the connection map; null when a step failed.
    static tcp_connection* accept_phone(listen_port& sip_listener, tcp_socket& phone, int id)
    {
        if (!sip_listener.open(0, loopback4))
            return nullptr;
        phone.connect(ip_address(loopback4, sip_listener.get_port()), false);
        if (!phone.is_open() || !readable_within(sip_listener.get_fd(), limit_ms))
            return nullptr;
        tcp_connection& accepted = connection_map[id];
        accepted.id = id;
        accepted.kind = connection_sip;
        accepted.accept_from(sip_listener);
        return accepted.socket.is_open() ? &accepted : nullptr;
    }
};

}  // namespace

TEST_F(sip_packet_events, received_packet_command_carries_its_elements_in_order)
{
    const ip_address source(str("\xc0\x00\x02\x07", 4), 5062);
    const ip_address local(loopback4, 5060);
    post_received_sip(str("udp:0"), str("OPTIONS sip:a SIP/2.0\r\n\r\n"), source, local, str("udp"));
    const std::vector<recorded_message> commands = take_posted_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].tag, cmd_receive_packet);
    const std::vector<recorded_message> e = tlv_elements(commands[0].value);
    ASSERT_EQ(e.size(), 5u);
    const int tags[] = {66, 73, 134, 45, 145};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(e[i].tag, tags[i]);
    EXPECT_EQ(to_std(e[0].value), "udp:0");
    EXPECT_EQ(to_std(tlv_element(e[2].value, 4)), std::string("\xc0\x00\x02\x07", 4));
    EXPECT_EQ(to_std(tlv_element(e[2].value, 101)), "5062");
    EXPECT_EQ(to_std(tlv_element(e[3].value, 101)), "5060");
    EXPECT_EQ(to_std(e[4].value), "udp");
}

TEST_F(sip_packet_events, send_event_elements_follow_each_builder)
{
    const ip_address to(loopback4, 5070);
    const int before = int(sip_packets_sent.load());
    out_send_sip_on_connection(3, 7, str("tcp:1"), str("P"), str("INVITE"), 4000, true, str("c1"), str("100"),
                               str("Al"));
    out_send_sip_to_address(0, 1024, to, str("tls"), str("P"), str("OPTIONS"), 0, false, str("h.example"),
                            str("5"));
    out_send_sip_packet(0, 1024, str("udp:0"), to, str("P"), str(""), 0, false);
    EXPECT_EQ(int(sip_packets_sent.load()), before + 3);
    const std::vector<recorded_message> events = take_events();
    ASSERT_EQ(events.size(), 3u);
    struct {
        std::vector<int> tags;
    } expected[] = {
        {{64, 43, 126, 66, 73, 88, 127, 85, 17, 19}},
        {{4, 101, 145, 73, 88, 128, 146}},
        {{66, 4, 101, 73, 88}},
    };
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(events[i].tag, evt_send_sip_packet);
        std::vector<int> tags;
        for (const recorded_message& m : tlv_elements(events[i].value))
            tags.push_back(m.tag);
        EXPECT_EQ(tags, expected[i].tags) << i;
    }
}

// The event of a packet sent on a known way out: its elements byte for byte,
// for the optional leading numbers at their edges and with or without trust.
TEST_F(sip_packet_events, send_packet_event_bytes)
{
    struct {
        int domain;
        int call_port;
        int media_port;
        bool trust;
        int port;
    } cases[] = {
        {0, 1024, 0, false, 5060}, {3, 0, 4000, true, 0},     {-7, 1023, 1, false, 65535},
        {12345, -1, -2, true, 7}, {1, 512, 0, true, 5070},
    };
    const str pieces = tlv_encode(54, str("OPTIONS sip:a SIP/2.0\r\n"));
    take_events();
    for (const auto& c : cases) {
        const ip_address to(loopback4, c.port);
        out_send_sip_packet(c.domain, c.call_port, str("udp:0"), to, pieces, str("OPTIONS"), c.media_port, c.trust);
        str expected;
        if (c.call_port >= 0 && c.call_port <= 1023)
            expected.append(tlv_encode_int(64, c.call_port));
        if (c.domain != 0)
            expected.append(tlv_encode_int(43, c.domain));
        if (c.media_port > 0)
            expected.append(tlv_encode_int(126, c.media_port));
        expected.append(tlv_encode(66, str("udp:0")));
        expected.append(tlv_encode(4, loopback4));
        expected.append(tlv_encode_int(101, c.port));
        expected.append(tlv_encode(73, pieces));
        expected.append(tlv_encode(88, str("OPTIONS")));
        if (c.trust)
            expected.append(tlv_encode_flag(127, true));
        const std::vector<recorded_message> events = take_events();
        ASSERT_EQ(events.size(), 1u) << c.domain;
        EXPECT_EQ(events[0].tag, evt_send_sip_packet);
        EXPECT_EQ(to_std(events[0].value), to_std(expected)) << c.domain;
    }
}

TEST_F(sip_packet_events, udp_fills_the_via_from_the_socket_used)
{
    udp_socket& first = listener(0);
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback4, true));
    out_send_sip_packet(0, 1024, str("udp:0"), peer.get_local_address(), pieces("OPTIONS sip:a SIP/2.0", "OPTIONS"),
                        str("OPTIONS"), 0, false);
    handle_events();
    ip_address from;
    const std::string got = receive_datagram(peer, &from);
    EXPECT_EQ(from.port, first.get_local_port());
    EXPECT_NE(got.find("Via: SIP/2.0/udp 127.0.0.1:" + std::to_string(first.get_local_port()) + ";branch=z9hG4bK7\r\n"),
              std::string::npos)
        << got;
    EXPECT_EQ(got.find("{x-pre"), std::string::npos);

    // A listener number that does not exist sends nothing.
    out_send_sip_packet(0, 1024, str("udp:9"), peer.get_local_address(), pieces("OPTIONS sip:a SIP/2.0", "OPTIONS"),
                        str("OPTIONS"), 0, false);
    handle_events();
    EXPECT_FALSE(readable_within(peer.get_fd(), 200));
}

namespace {

// What the handlers of the mark test saw; written by the loop's thread,
// read after it ended.
udp_socket* marked_peer = nullptr;
std::vector<std::string> marked_seen;

void note_marked(const std::string& what)
{
    marked_seen.push_back(what + " " + std::to_string(event_queue_size()));
}

// The command a call's work runs: a datagram sent while no event waits, an
// event, a datagram after it, and one to an address with no connection.
void send_three(const str&)
{
    const ip_address to = marked_peer->get_local_address();
    out_send_sip_packet(0, 1024, str("udp:0"), to, pieces("OPTIONS sip:first SIP/2.0", "OPTIONS"), str("OPTIONS"),
                        0, false);
    note_marked(readable_within(marked_peer->get_fd(), 0) ? "first out" : "first waits");
    out_post(tlv_encode(evt_hold, str()));
    out_send_sip_packet(0, 1024, str("udp:0"), to, pieces("OPTIONS sip:second SIP/2.0", "OPTIONS"),
                        str("OPTIONS"), 0, false);
    out_send_sip_to_address(0, 1024, to, str("udp"), pieces("OPTIONS sip:third SIP/2.0", "OPTIONS"),
                            str("OPTIONS"), 0, false, str(), str());
    note_marked("queued");
}

void hold_seen(const str&)
{
    srv_run_mutex.must_not_own("hold_seen", 1);
    note_marked(readable_within(marked_peer->get_fd(), 0) ? "hold after first" : "hold first");
}

}  // namespace

// In a control loop's flush the commands run on the loop's thread, which
// holds both runs: a datagram handed over there keeps its place among the
// events with a mark and goes out when the mark is handled, after the
// events before it, with the server's run let go as for any event. The
// wire sees the posting order, and every packet counts once.
TEST_F(sip_packet_events, a_control_loops_flush_keeps_each_datagrams_place_among_the_events)
{
    listener(0);
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback4, true));
    marked_peer = &peer;
    marked_seen.clear();
    handler_swap command(true, cmd_send_info, send_three);
    handler_swap hold(false, evt_hold, hold_seen);
    const int64_t before = sip_packets_sent.load();
    ctrl_run_mutex.unlock("sip_packet_events", 3);
    std::thread loop([] {
        nastel_flush_runs_drains();
        ctrl_run_mutex.lock("control_loop", 1);
        nastel_post(tlv_encode(cmd_send_info, str()));
        nastel_flush();
        ctrl_run_mutex.unlock("control_loop", 2);
    });
    loop.join();
    ctrl_run_mutex.lock("sip_packet_events", 4);
    EXPECT_EQ(marked_seen, (std::vector<std::string>{"first waits 1", "queued 4", "hold after first 0"}));
    EXPECT_EQ(sip_packets_sent.load(), before + 3);
    for (const char* uri : {"sip:first", "sip:second", "sip:third"}) {
        const std::string got = receive_datagram(peer);
        EXPECT_EQ(got.rfind(std::string("OPTIONS ") + uri + " SIP/2.0\r\n", 0), 0u) << got;
        EXPECT_EQ(got.find("{x-pre"), std::string::npos) << got;
    }
    EXPECT_EQ(event_queue_size(), 0u);
    EXPECT_EQ(mutex_alerts(), "");
    // A mark whose datagram went already sends nothing.
    handle_send_sip_packet(str());
    EXPECT_FALSE(readable_within(peer.get_fd(), 200));

    // The test hook that drops the send events nobody took keeps a mark,
    // which a datagram waits for.
    out_send_sip_packet(0, 1024, str("udp:0"), peer.get_local_address(), pieces("OPTIONS sip:a SIP/2.0", "OPTIONS"),
                        str("OPTIONS"), 0, false);
    out_post(tlv_encode(evt_send_sip_packet, str()));
    clear_sent_sip_messages();
    const std::vector<recorded_message> left = take_events();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].tag, evt_send_sip_packet);
    EXPECT_TRUE(left[0].value.is_empty());
    marked_peer = nullptr;
}

TEST_F(sip_packet_events, wildcard_listener_announces_the_interface_toward_the_peer)
{
    udp_socket& any = listener(0, str());
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback4, true));
    out_send_sip_to_address(0, 1024, peer.get_local_address(), str("udp"), pieces("OPTIONS sip:a SIP/2.0", "OPTIONS"),
                            str("OPTIONS"), 0, false, str(), str());
    handle_events();
    const std::string got = receive_datagram(peer);
    EXPECT_NE(got.find("127.0.0.1:" + std::to_string(any.get_local_port())), std::string::npos) << got;
}

TEST_F(sip_packet_events, trunk_port_chooses_the_listener_and_falls_back_to_the_family)
{
    listener(0);
    udp_socket& trunk = listener(1);
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback4, true));
    struct {
        int port;
        int expected_listener;
    } cases[] = {{trunk.get_local_port(), 1}, {1, 0}};
    for (const auto& c : cases) {
        out_send_sip_packet(0, 1024, format("trunk:%d", format_arg_int(c.port)), peer.get_local_address(),
                            pieces("REGISTER sip:a SIP/2.0", "REGISTER"), str(), 0, false);
        handle_events();
        ip_address from;
        receive_datagram(peer, &from);
        EXPECT_EQ(from.port, sip_udp_sockets[c.expected_listener].get_local_port()) << c.port;
    }
    // An IPv6 destination with only IPv4 listeners: nothing leaves.
    const ip_address v6(parse_ip(str("::1")), peer.get_local_port());
    out_send_sip_to_address(0, 1024, v6, str("udp"), pieces("OPTIONS sip:a SIP/2.0", "OPTIONS"), str("OPTIONS"), 0,
                            false, str(), str());
    handle_events();
    EXPECT_FALSE(readable_within(peer.get_fd(), 200));
}

TEST_F(sip_packet_events, trust_white_lists_exactly_the_destination_for_the_call_duration)
{
    listener(0);
    udp_socket peer;
    ASSERT_TRUE(peer.open(0, loopback4, true));
    ip_address to(str("\xc0\x00\x02\x21", 4), 5099);
    ip_address other_port(to.ip, 5098);
    EXPECT_EQ(check_address_lists(to, 1), 0);
    out_send_sip_packet(0, 1024, str("udp:0"), to, pieces("BYE sip:a SIP/2.0", "BYE"), str("BYE"), 0, true);
    handle_events();
    EXPECT_EQ(check_address_lists(to, 1), 1);
    EXPECT_EQ(check_address_lists(other_port, 1), 0);
    EXPECT_EQ(check_address_lists(to, 2), 0);
    remove_address_entry(to, 48, 1);

    // A stream without connection text adds nothing.
    out_send_sip_to_address(0, 1024, to, str("tcp"), pieces("BYE sip:a SIP/2.0", "BYE"), str("BYE"), 0, true, str(),
                            str());
    handle_events();
    EXPECT_EQ(check_address_lists(to, 2), 0);

    ctrl_write_registry(setting::max_call_duration, str("0"), false);
    EXPECT_EQ(trusted_destination_seconds(), 7200);
    ctrl_write_registry(setting::max_call_duration, str("600"), false);
    EXPECT_EQ(trusted_destination_seconds(), 600);
}

TEST_F(sip_packet_events, accepted_connection_answers_on_the_same_connection)
{
    listen_port sip_listener;
    tcp_socket phone;
    tcp_connection* const opened = accept_phone(sip_listener, phone, 42);
    ASSERT_NE(opened, nullptr);
    tcp_connection& accepted = *opened;

    // The phone's request arrives as command 38 naming the connection ...
    phone.send(str("OPTIONS sip:pbx SIP/2.0\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(readable_within(accepted.socket.get_fd(), limit_ms));
    on_input(accepted, accepted.socket.receive(), monotonic_now());
    ASSERT_EQ(received_sip_post_count(), 1);
    const str connection = received_sip_posts()[0].connection;
    EXPECT_EQ(to_std(connection), "tcp:42");

    // ... and the answer naming it leaves on it.
    out_send_sip_on_connection(0, 1024, connection, pieces("SIP/2.0 200 Ok", "OPTIONS"), str("OPTIONS"), 0, false,
                               str(), str(), str());
    handle_events();
    const std::string got = receive_until(phone, "\r\n\r\n");
    EXPECT_EQ(got.rfind("SIP/2.0 200 Ok\r\nVia: SIP/2.0/tcp 127.0.0.1:", 0), 0u) << got;

    // Event 67 raises the idle time-out of that connection only.
    out_keep_connection(str("ctcp:127.0.0.1:5060"), 3600);
    handle_events();
    EXPECT_EQ(accepted.idle_timeout_ms, 60000);
    out_keep_connection(connection, 3600);
    handle_events();
    EXPECT_EQ(accepted.idle_timeout_ms, 3600000);

    // A connection of another kind sends nothing; a WebSocket connection
    // hands a response to the gateway's response side.
    accepted.kind = connection_http;
    out_send_sip_on_connection(0, 1024, connection, pieces("SIP/2.0 200 Ok", "OPTIONS"), str("OPTIONS"), 0, false,
                               str(), str(), str());
    handle_events();
    EXPECT_FALSE(readable_within(phone.get_fd(), 200));
    accepted.kind = connection_websocket;
    const int64_t responses = webrtc_responses_sent;
    const int64_t requests = webrtc_requests_sent;
    out_send_sip_on_connection(0, 1024, connection, pieces("SIP/2.0 200 Ok", "OPTIONS"), str("OPTIONS"), 0, false,
                               str(), str(), str());
    out_send_sip_on_connection(0, 1024, connection, pieces("BYE sip:a SIP/2.0", "BYE"), str("BYE"), 0, false, str(),
                               str(), str());
    handle_events();
    EXPECT_EQ(webrtc_responses_sent, responses + 1);
    EXPECT_EQ(webrtc_requests_sent, requests + 1);
}

TEST_F(sip_packet_events, client_connection_is_opened_and_reused_for_answers)
{
    listen_port trunk;
    ASSERT_TRUE(trunk.open(0, loopback4));
    const ip_address trunk_address(loopback4, trunk.get_port());
    // Neither connection text nor transport: plain TCP to the destination.
    out_send_sip_to_address(0, 1024, trunk_address, str(), pieces("INVITE sip:a SIP/2.0", "INVITE"), str("INVITE"),
                            0, false, str(), str());
    handle_events();
    ASSERT_EQ(sip_client_connections.size(), 1u);
    EXPECT_FALSE(sip_client_connections.begin()->second.secure);
    tcp_socket far_end;
    accept_while_serving(trunk, far_end);
    ASSERT_TRUE(far_end.is_open());
    std::string got = receive_until(far_end, "\r\n\r\n", serve_clients);
    EXPECT_EQ(got.rfind("INVITE sip:a SIP/2.0\r\nVia: SIP/2.0/tcp 127.0.0.1:", 0), 0u) << got;

    // The trunk's request comes in on "ctcp:<peer>"; the answer to that
    // text leaves on the same connection.
    far_end.send(str("BYE sip:pbx SIP/2.0\r\nCSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n"));
    for (int i = 0; i < 1000 && received_sip_post_count() == 0; i++)
        serve_clients();
    ASSERT_EQ(received_sip_post_count(), 1);
    const str text = received_sip_posts()[0].connection;
    EXPECT_EQ(to_std(text), "ctcp:" + to_std(trunk_address.to_string()));
    out_send_sip_packet(0, 1024, text, ip_address(), pieces("SIP/2.0 200 Ok", "BYE"), str("BYE"), 0, false);
    handle_events();
    EXPECT_EQ(sip_client_connections.size(), 1u);
    got = receive_until(far_end, "200 Ok", serve_clients);
    EXPECT_NE(got.find("SIP/2.0 200 Ok"), std::string::npos) << got;
}

TEST_F(sip_packet_events, ctls_text_reopens_over_tls)
{
    listen_port trunk;
    ASSERT_TRUE(trunk.open(0, loopback4));
    const str text = format("ctls:127.0.0.1:%d", format_arg_int(trunk.get_port()));
    out_send_sip_packet(0, 1024, text, ip_address(), pieces("OPTIONS sip:a SIP/2.0", "OPTIONS"), str("OPTIONS"), 0,
                        false);
    handle_events();
    ASSERT_EQ(sip_client_connections.size(), 1u);
    EXPECT_TRUE(sip_client_connections.begin()->second.secure);
    EXPECT_EQ(sip_client_connections.begin()->first, ip_address(loopback4, trunk.get_port()));
}

TEST_F(sip_packet_events, refused_connect_is_reported_and_replaced)
{
    const ip_address nobody(loopback4, closed_port());
    const str text = str("ctcp:") + nobody.to_string();
    for (int round = 0; round < 2; round++) {
        clear_received_sip_posts();
        out_send_sip_to_address(0, 1024, nobody, str("tcp"), pieces("OPTIONS sip:a SIP/2.0", "OPTIONS"),
                                str("OPTIONS"), 0, false, str(), str());
        handle_events();
        for (int i = 0; i < 1000 && received_sip_post_count() == 0; i++)
            serve_clients();
        ASSERT_EQ(received_sip_post_count(), 1) << round;
        const received_sip_post post = received_sip_posts()[0];
        EXPECT_EQ(to_std(post.connection), to_std(text));
        EXPECT_TRUE(post.packet.is_empty());
        EXPECT_EQ(to_std(post.transport), "tcp");
        for (int i = 0; i < 100 && !sip_client_connections.empty(); i++)
            serve_clients();
        // The closed connection is gone: the next packet opens a new one
        // rather than waiting on it.
        EXPECT_TRUE(sip_client_connections.empty());
    }
}

// A stream whose framing gave up closes once the answer to the refused
// message has gone out on it.
TEST_F(sip_packet_events, a_refused_streams_answer_is_its_last_packet)
{
    listen_port sip_listener;
    tcp_socket phone;
    tcp_connection* const opened = accept_phone(sip_listener, phone, 43);
    ASSERT_NE(opened, nullptr);
    tcp_connection& accepted = *opened;
    accepted.close_after_answer = true;
    EXPECT_FALSE(accepted.close_after_response);
    out_send_sip_on_connection(0, 1024, str("tcp:43"), pieces("SIP/2.0 400 Conflicting Content-Length", "OPTIONS"),
                               str("OPTIONS"), 0, false, str(), str(), str());
    handle_events();
    EXPECT_TRUE(accepted.close_after_response);
    const std::string got = receive_until(phone, "\r\n\r\n");
    EXPECT_EQ(got.rfind("SIP/2.0 400 Conflicting Content-Length\r\n", 0), 0u) << got;
}

// A phone registered over TCP whose connection has closed: the request
// that names the gone connection goes over a new connection to the next
// hop the server half gave along (RFC 3261 18.1.1), and later ones reuse
// it; without a hop the loss is logged.
TEST_F(sip_packet_events, a_closed_peer_connection_is_replaced_by_one_to_the_next_hop)
{
    listen_port phone_listener;
    ASSERT_TRUE(phone_listener.open(0, loopback4));
    const ip_address contact(loopback4, phone_listener.get_port());
    reset_log();
    out_send_sip_on_connection(0, 1024, str("tcp:77"), pieces("INVITE sip:41@127.0.0.1 SIP/2.0", "INVITE"),
                               str("INVITE"), 0, false, str("c1"), str("40"), str(), contact, str("127.0.0.1"));
    handle_events();
    EXPECT_TRUE(log_has("Connection tcp:77 has closed, opening a new connection to " + to_std(contact.to_string())));
    ASSERT_EQ(sip_client_connections.size(), 1u);
    EXPECT_FALSE(sip_client_connections.begin()->second.secure);
    tcp_socket phone;
    accept_while_serving(phone_listener, phone);
    ASSERT_TRUE(phone.is_open());
    std::string got = receive_until(phone, "\r\n\r\n", serve_clients);
    EXPECT_EQ(got.rfind("INVITE sip:41@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/tcp 127.0.0.1:", 0), 0u) << got;

    // The ACK to the same gone connection takes the new one.
    reset_log();
    out_send_sip_on_connection(0, 1024, str("tcp:77"), pieces("ACK sip:41@127.0.0.1 SIP/2.0", "ACK"), str("ACK"), 0,
                               false, str(), str(), str(), contact, str("127.0.0.1"));
    handle_events();
    EXPECT_EQ(sip_client_connections.size(), 1u);
    EXPECT_FALSE(log_has("opening a new connection"));
    got = receive_until(phone, "ACK sip:", serve_clients);
    EXPECT_NE(got.find("ACK sip:41@127.0.0.1 SIP/2.0"), std::string::npos) << got;

    // No hop: a response, a host name, or an address without its host
    // (another builder's destination, a phone's passing source port).
    struct {
        const char* connection;
        ip_address hop;
        const char* host;
        const char* line;
    } lost[] = {
        {"tcp:78", ip_address(), "", "Connection tcp:78 has closed, packet dropped"},
        {"tls:79", ip_address(), "phone.example.net",
         "Connection tls:79 has closed and phone.example.net is no address to connect to, packet dropped"},
        {"tcp:80", contact, "", "Connection tcp:80 has closed, packet dropped"},
    };
    for (const auto& c : lost) {
        reset_log();
        out_send_sip_on_connection(0, 1024, str(c.connection), pieces("SIP/2.0 200 Ok", "OPTIONS"), str("OPTIONS"),
                                   0, false, str(), str(), str(), c.hop, str(c.host));
        handle_events();
        EXPECT_TRUE(log_has(c.line)) << c.connection;
    }
    EXPECT_EQ(sip_client_connections.size(), 1u);
}

// Over TLS the new connection is a TLS client like any other: it checks
// the phone's certificate against the hop's host.
TEST_F(sip_packet_events, a_closed_tls_connection_is_replaced_by_a_checking_tls_client)
{
    listen_port phone_listener;
    ASSERT_TRUE(phone_listener.open(0, loopback4));
    const ip_address contact(loopback4, phone_listener.get_port());
    out_send_sip_on_connection(0, 1024, str("tls:81"), pieces("INVITE sip:41@127.0.0.1 SIP/2.0", "INVITE"),
                               str("INVITE"), 0, false, str(), str(), str(), contact, str("127.0.0.1"));
    handle_events();
    ASSERT_EQ(sip_client_connections.size(), 1u);
    const sip_client_connection& c = sip_client_connections.begin()->second;
    EXPECT_TRUE(c.secure);
    EXPECT_EQ(to_std(c.server_name), "127.0.0.1");
    EXPECT_EQ(sip_client_connections.begin()->first, contact);
}

// A connect that the far end refuses only shows in the first writability:
// it is logged as failed, not as connected.
TEST_F(sip_packet_events, a_refused_connect_to_a_phone_is_logged_as_failed)
{
    const ip_address nobody(loopback4, closed_port());
    reset_log();
    out_send_sip_on_connection(0, 1024, str("tcp:82"), pieces("INVITE sip:41@127.0.0.1 SIP/2.0", "INVITE"),
                               str("INVITE"), 0, false, str(), str(), str(), nobody, str("127.0.0.1"));
    handle_events();
    for (int i = 0; i < 1000 && !sip_client_connections.empty(); i++)
        serve_clients();
    EXPECT_TRUE(sip_client_connections.empty());
    EXPECT_TRUE(log_has("Connect to TCP:" + to_std(nobody.to_string()) + " failed: Connection refused") ||
                log_has("Connect to TCP:" + to_std(nobody.to_string()) + " failed"));
    EXPECT_FALSE(log_has("Connected to TCP:" + to_std(nobody.to_string())));
}

TEST_F(sip_packet_events, unknown_kinds_and_short_tunnel_texts_send_nothing)
{
    const int64_t tunnel = tunnel_sip_udp_calls;
    for (const char* text : {"xyz:1", "tud:1:7f000001", "ttc:1:2:7f000001", "tcp:77", "rest:x"}) {
        out_send_sip_packet(0, 1024, str(text), ip_address(loopback4, 5060), pieces("OPTIONS sip:a SIP/2.0", "OPTIONS"),
                            str("OPTIONS"), 0, false);
        handle_events();
    }
    EXPECT_EQ(tunnel_sip_udp_calls, tunnel);
    out_send_sip_packet(0, 1024, str("tud:1:7f000001:5060"), ip_address(loopback4, 5060),
                        pieces("OPTIONS sip:a SIP/2.0", "OPTIONS"), str("OPTIONS"), 0, false);
    handle_events();
    EXPECT_EQ(tunnel_sip_udp_calls, tunnel + 1);
}

namespace {

str tls_fixture(const char* name)
{
    std::ifstream in(std::string(PBX_TEST_DATA) + "/tls_engine/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string s = buffer.str();
    return str(s.data(), int(s.size()));
}

}  // namespace

TEST_F(sip_packet_events, tls_trunk_answers_leave_on_the_same_connection)
{
    static const bool loaded = [] {
        load_default_certificates();
        add_certificate("server", "PBX Engine Test CA", tls_fixture("ca.pem"), str());
        return true;
    }();
    (void)loaded;
    const std::string data = std::string(PBX_TEST_DATA);
    peer_process proxy({python3_program, "-u", data + "/server/tls_sip_peer.py", data + "/tls_engine/server.pem",
                        data + "/tls_engine/server.key"},
                       "PORT");
    ASSERT_GT(proxy.port(), 0);
    const ip_address proxy_address(loopback4, proxy.port());
    out_send_sip_to_address(0, 1024, proxy_address, str("tls"), pieces("OPTIONS sip:proxy SIP/2.0", "OPTIONS"),
                            str("OPTIONS"), 0, false, str("pbx.example.com"), str("9"));
    handle_events();
    ASSERT_EQ(sip_client_connections.size(), 1u);
    EXPECT_TRUE(sip_client_connections.begin()->second.secure);

    // The proxy's request comes in on "ctls:<peer>" ...
    std::string seen;
    const time_ns deadline(monotonic_now().value + ms_to_ns(limit_ms));
    while (received_sip_post_count() == 0 && monotonic_now() < deadline)
        serve_clients();
    ASSERT_EQ(received_sip_post_count(), 1);
    const received_sip_post post = received_sip_posts()[0];
    EXPECT_EQ(to_std(post.connection), "ctls:" + to_std(proxy_address.to_string()));
    EXPECT_EQ(to_std(post.transport), "tls");
    EXPECT_EQ(to_std(post.packet).rfind("BYE sip:pbx@127.0.0.1 SIP/2.0", 0), 0u);

    // ... and the answer to that text goes back inside the same TLS session.
    out_send_sip_packet(0, 1024, post.connection, ip_address(), pieces("SIP/2.0 200 Ok", "BYE"), str("BYE"), 0,
                        false);
    handle_events();
    EXPECT_EQ(sip_client_connections.size(), 1u);
    while (seen.find("VIA ") == std::string::npos && monotonic_now() < deadline) {
        serve_clients();
        seen = proxy.output(1);
    }
    EXPECT_NE(seen.find("GOT OPTIONS sip:proxy SIP/2.0"), std::string::npos) << seen;
    EXPECT_NE(seen.find("ANSWER SIP/2.0 200 Ok"), std::string::npos) << seen;
    EXPECT_NE(seen.find("VIA Via: SIP/2.0/tls 127.0.0.1:"), std::string::npos) << seen;
}
