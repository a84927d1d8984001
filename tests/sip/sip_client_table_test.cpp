// Outbound SIP client connections against a loopback peer: packets queued
// before the connection is up go out in order, messages from the peer are
// cut and posted, closed connections are removed, owners disconnect only
// their own.
#include <gtest/gtest.h>

#include <string>

#include "core/format.h"
#include "net/listen_port.h"
#include "net/poll_set.h"
#include "net/sip_client.h"
#include "sip/sip_client_table.h"
#include "server/received_sip.h"
#include "system/registry.h"

namespace {

std::string text(const str& v) { return std::string(v.data(), size_t(v.length())); }

// A verbatim piece (tag 59) of the server half's packet form.
str verbatim_piece(const char* packet)
{
    str value(packet);
    str piece(char(59), 1);
    piece.append_char(char(value.length() >> 16));
    piece.append_char(char(value.length() >> 8));
    piece.append_char(char(value.length()));
    piece.append(value);
    return piece;
}

str options(const char* call_id)
{
    return format("OPTIONS sip:peer SIP/2.0\r\nCall-ID: %s\r\nContent-Length: 0\r\n\r\n", format_arg_cstr(call_id));
}

// Runs main-loop passes over the client connections for up to a second or
// until done says so.
template <typename F>
void serve_until(F done)
{
    poll_set set;
    for (int pass = 0; pass < 100 && !done(); pass++) {
        set.clear();
        sip_clients_add_to_poll(set);
        set.wait(10);
        sip_clients_serve(set, time_ns::now());
    }
}

class sip_client_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_assign_defaults();
        clear_received_sip_posts();
        ASSERT_TRUE(peer_listener.open(0, parse_ip(str("127.0.0.1"))));
        peer_address = ip_address(parse_ip(str("127.0.0.1")), peer_listener.get_port());
    }
    void TearDown() override { sip_client_connections.clear(); }

    tcp_socket accept_peer()
    {
        tcp_socket peer;
        for (int i = 0; i < 100 && !peer.is_open(); i++) {
            poll_set set;
            set.add(peer_listener.get_fd(), true, false);
            set.wait(10);
            if (set.is_readable(peer_listener.get_fd()))
                peer.accept(peer_listener);
        }
        return peer;
    }

    listen_port peer_listener;
    ip_address peer_address;
};

TEST_F(sip_client_test, queued_packets_go_out_in_order_and_answers_are_posted)
{
    sip_client_connection& connection = connect_sip_client(peer_address, false, str("peer"), str("a.example"), str("trunk 1"));
    connection.send_packet(1, -1, verbatim_piece("OPTIONS sip:one SIP/2.0\r\n\r\n"), str());
    connection.send_packet(1, -1, verbatim_piece("OPTIONS sip:two SIP/2.0\r\n\r\n"), str());
    tcp_socket peer = accept_peer();
    ASSERT_TRUE(peer.is_open());
    std::string received;
    serve_until([&] {
        received += text(peer.receive());
        return received.size() >= 54;
    });
    EXPECT_EQ(received, "OPTIONS sip:one SIP/2.0\r\n\r\nOPTIONS sip:two SIP/2.0\r\n\r\n");
    EXPECT_TRUE(connection.connected);

    // Keep-alives, two messages in one segment, then one in three pieces.
    str both("\r\n\r\n");
    both.append(options("1"));
    both.append(options("2"));
    peer.send(both);
    serve_until([] { return received_sip_post_count() >= 2; });
    str third = options("3");
    for (int i = 0; i < 3; i++) {
        peer.send(third.substr(i * 20, i == 2 ? third.length() - 40 : 20));
        serve_until([&] { return i < 2 || received_sip_post_count() >= 3; });
    }
    ASSERT_EQ(received_sip_post_count(), 3);
    std::vector<received_sip_post> posts = received_sip_posts();
    EXPECT_EQ(text(posts[0].connection), "ctcp:" + text(peer_address.to_string()));
    EXPECT_EQ(text(posts[2].packet), text(third));
    EXPECT_EQ(text(posts[2].transport), "tcp");

    peer.close();
    serve_until([] { return sip_client_connections.empty(); });
    EXPECT_TRUE(sip_client_connections.empty());
}

TEST_F(sip_client_test, two_domains_two_connections_and_owners)
{
    connect_sip_client(peer_address, false, str("peer"), str("a.example"), str("trunk a"));
    connect_sip_client(peer_address, false, str("peer"), str("b.example"), str("trunk b"));
    connect_sip_client(peer_address, false, str("peer"), str("a.example"), str("trunk a2"));
    EXPECT_EQ(sip_client_connections.size(), 2u);
    disconnect_sip_client(str("trunk a"));
    EXPECT_EQ(sip_client_connections.size(), 1u);
    EXPECT_NE(find_sip_client(peer_address, str("b.example"), false), nullptr);
    request_sip_client_disconnect(str("trunk b"));
    poll_set set;
    sip_clients_serve(set, time_ns::now());
    EXPECT_TRUE(sip_client_connections.empty());
}

TEST_F(sip_client_test, a_refused_connection_is_removed)
{
    ip_address nowhere(parse_ip(str("127.0.0.1")), peer_address.port);
    peer_listener = listen_port();   // the port is closed now
    sip_client_connection& connection = connect_sip_client(nowhere, false, str(), str("a.example"), str());
    connection.send_packet(0, -1, verbatim_piece("OPTIONS sip:x SIP/2.0\r\n\r\n"), str());
    serve_until([] { return sip_client_connections.empty(); });
    EXPECT_TRUE(sip_client_connections.empty());
}

}  // namespace
