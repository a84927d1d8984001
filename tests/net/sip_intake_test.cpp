// SIP packet intake: STUN answers to a real client, access checks, the
// black-listing weights, stream cutting and the SIP log filter.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <string>

#include "core/format.h"
#include "support/log_capture.h"
#include "net/stun.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "net/listeners.h"
#include "net/sip_intake.h"
#include "net_peer_fixture.h"
#include "net/connection/tcp_connection.h"
#include "server/received_sip.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

std::string text(const str& v) { return std::string(v.data(), size_t(v.length())); }
ip_address v4(const char* t, int port) { return ip_address(parse_ip(str(t)), port); }

str sip_request(const char* method, const char* user)
{
    return format("%s sip:pbx.example.com SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bK1\r\n"
                  "From: <sip:%s@pbx.example.com>;tag=1\r\nTo: <sip:%s@pbx.example.com>\r\nCall-ID: a@b\r\n"
                  "CSeq: 1 %s\r\nContent-Length: 0\r\n\r\n",
                  format_arg_cstr(method), format_arg_cstr(user), format_arg_cstr(user), format_arg_cstr(method));
}

class sip_intake_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_assign_defaults();
        clear_access_lists();
        clear_received_sip_posts();
        rejected_sip_udp_count = 0;
        start_log_capture();
    }
    void TearDown() override
    {
        stop_log_capture();
        clear_access_lists();
        sip_udp_sockets.clear();
        remove_all_connections();
    }
};

// A classic (RFC 3489) Binding Request from python3 is answered with the
// client's own address and port in MAPPED-ADDRESS.
TEST_F(sip_intake_test, stun_binding_request_from_a_real_client)
{
    udp_socket& sip = sip_udp_sockets[0];
    ASSERT_TRUE(sip.open(0, parse_ip(str("127.0.0.1")), true));
    std::string script =
        "import socket,struct,os,sys\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);s.bind(('127.0.0.1',0));s.settimeout(60)\n"
        "tid=os.urandom(16)\n"
        "s.sendto(struct.pack('!HH',1,0)+tid,('127.0.0.1'," + std::to_string(sip.get_local_port()) + "))\n"
        "d,_=s.recvfrom(2048)\n"
        "t,l=struct.unpack('!HH',d[:4]);assert t==0x0101 and d[4:20]==tid,'header'\n"
        "a,al=struct.unpack('!HH',d[20:24]);assert a==1 and al==8,'attribute'\n"
        "fam,port=struct.unpack('!xBH',d[24:28]);ip=socket.inet_ntoa(d[28:32])\n"
        "assert (fam,port,ip)==(1,s.getsockname()[1],'127.0.0.1'),(fam,port,ip)\n"
        "print('mapped',ip,port)\n";
    std::string command = std::string(python3_program) + " -c \"$(cat <<'PYEOF'\n" + script + "PYEOF\n)\" 2>&1";
    FILE* client = popen(command.c_str(), "r");
    ASSERT_NE(client, nullptr);
    // The request is the client's sign of life: waited for as long as a
    // loaded machine may take to start python, as the client waits for the
    // answer.
    pollfd waiting{sip.get_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, peer_ready_limit_s * 1000), 1);
    str datagram;
    ip_address source;
    ASSERT_TRUE(sip.receive(datagram, source));
    receive_sip_udp(0, datagram, source, sip.get_local_address());
    char line[256] = {};
    std::string output;
    while (fgets(line, sizeof line, client))
        output += line;
    EXPECT_EQ(pclose(client), 0) << output;
    EXPECT_EQ(output.rfind("mapped 127.0.0.1 ", 0), 0u) << output;
    EXPECT_EQ(received_sip_post_count(), 0);
}

TEST_F(sip_intake_test, stun_answer_carries_ipv6_family)
{
    str request = str(char(0), 1);
    request.append_char(1);
    request.append(str(char(0), 2));
    request.append(str('T', 16));
    stun_message parsed(request, false);
    ASSERT_TRUE(parsed.valid);
    stun_message answer(stun_binding_success, parsed.transaction_id, false);
    answer.set_mapped_address(parse_ip(str("2001:db8::7")), 5062);
    str bytes = answer.encode();
    ASSERT_EQ(bytes.length(), 20 + 4 + 20);
    EXPECT_EQ(bytes.bytes()[25], 2);
    EXPECT_EQ(bytes.bytes()[26] * 256 + bytes.bytes()[27], 5062);
    // A length field past the bytes is refused.
    str truncated = request;
    truncated.set_at(3, 40);
    EXPECT_FALSE(stun_message(truncated, false).valid);
}

TEST_F(sip_intake_test, weights)
{
    struct weight_case {
        const char* text;
        int weight;
    } cases[] = {{"REGISTER sip:a SIP/2.0", 16},
                 {"INVITE sip:a SIP/2.0", 32},
                 {"SUBSCRIBE sip:a SIP/2.0\r\nAuthorization: Digest response=\"1\"", 0},
                 {"SUBSCRIBE sip:a SIP/2.0", 1},
                 {"SIP/2.0 200 OK", 1},
                 {"register sip:a SIP/2.0", 1}};
    for (const weight_case& c : cases)
        EXPECT_EQ(sip_request_weight(str(c.text)), c.weight) << c.text;
}

// Ten unauthenticated REGISTERs black-list 127.0.0.2; its later packets are
// dropped while 127.0.0.3 is still served.
TEST_F(sip_intake_test, registers_from_one_source_blacklist_it)
{
    ip_address local = v4("127.0.0.1", 5060);
    for (int i = 0; i < 10; i++)
        receive_sip_udp(0, sip_request("REGISTER", "200"), v4("127.0.0.2", 5060), local);
    EXPECT_EQ(received_sip_post_count(), 10);
    EXPECT_TRUE(log_has("The IP address 127.0.0.2:5060 has been blacklisted for 60 minutes because there were 10 unsuccessful "
                        "authentication attempts."));
    receive_sip_udp(0, sip_request("REGISTER", "200"), v4("127.0.0.2", 5070), local);
    EXPECT_EQ(received_sip_post_count(), 10);
    receive_sip_udp(0, sip_request("OPTIONS", "300"), v4("127.0.0.3", 5060), local);
    EXPECT_EQ(received_sip_post_count(), 11);
    std::vector<received_sip_post> posts = received_sip_posts();
    EXPECT_EQ(text(posts.back().connection), "udp:0");
    EXPECT_EQ(text(posts.back().transport), "udp");
}

TEST_F(sip_intake_test, white_sources_are_not_counted_and_filter_drops_unlisted)
{
    ip_address local = v4("127.0.0.1", 5060);
    add_address_entry(v4("127.0.0.4", 5060), 48, true, 1, 0, str());
    for (int i = 0; i < 12; i++)
        receive_sip_udp(0, sip_request("REGISTER", "1"), v4("127.0.0.4", 5060), local);
    EXPECT_EQ(auth_failure_count(), 0);

    ctrl_write_registry(setting::ip_sip_udp_filter, str("true"), false);
    for (int i = 0; i < 11; i++)
        receive_sip_udp(0, sip_request("OPTIONS", "1"), v4("127.0.0.5", 5060), local);
    EXPECT_EQ(rejected_sip_udp_count, 11);
    EXPECT_EQ(received_sip_post_count(), 12);
    receive_sip_udp(0, sip_request("OPTIONS", "1"), v4("127.0.0.4", 5060), local);
    EXPECT_EQ(received_sip_post_count(), 13);
    ctrl_write_registry(setting::ip_sip_udp_filter, str("TRUE"), false);
    receive_sip_udp(0, sip_request("OPTIONS", "1"), v4("127.0.0.5", 5060), local);
    EXPECT_EQ(received_sip_post_count(), 14);
}

TEST_F(sip_intake_test, short_and_illegal_datagrams)
{
    ip_address local = v4("127.0.0.1", 5060);
    receive_sip_udp(0, str("\r\n\r\n"), v4("127.0.0.6", 1), local);
    receive_sip_udp(0, str("hello there, no SIP"), v4("127.0.0.6", 1), local);
    EXPECT_EQ(received_sip_post_count(), 0);
    EXPECT_TRUE(log_has("Illegal pdu(127.0.0.6:1=19): ", true));
    // A STUN-looking datagram is never SIP.
    str stunlike = str(char(1), 1);
    stunlike.append(sip_request("OPTIONS", "1"));
    receive_sip_udp(0, stunlike, v4("127.0.0.6", 1), local);
    EXPECT_EQ(received_sip_post_count(), 0);
    // Two messages in one datagram are posted whole, once.
    str two = sip_request("OPTIONS", "1");
    two.append(sip_request("OPTIONS", "2"));
    receive_sip_udp(0, two, v4("127.0.0.6", 1), local);
    EXPECT_EQ(received_sip_post_count(), 1);
    EXPECT_EQ(received_sip_posts().back().packet.length(), two.length());
}

tcp_connection& stream_connection(uint32_t id, const char* peer)
{
    tcp_connection& connection = connection_map[id];
    connection.id = id;
    connection.kind = connection_sip;
    connection.socket.attach_to_connection(99, v4(peer, 40000), v4("127.0.0.1", 5060));
    return connection;
}

TEST_F(sip_intake_test, stream_messages_keepalives_and_halves)
{
    tcp_connection& connection = stream_connection(5, "127.0.0.7");
    str half = sip_request("OPTIONS", "1");
    connection.input = str("\r\n\r\n");
    connection.input.append(half.left(30));
    receive_sip_stream(connection);
    EXPECT_EQ(received_sip_post_count(), 0);
    EXPECT_EQ(connection.input.length(), 30);
    EXPECT_TRUE(log_has("SIP: 4 bytes from 127.0.0.7:40000"));
    connection.input.append(half.substr_from(30));
    connection.input.append(sip_request("INVITE", "2"));
    receive_sip_stream(connection);
    ASSERT_EQ(received_sip_post_count(), 2);
    std::vector<received_sip_post> posts = received_sip_posts();
    EXPECT_EQ(text(posts[0].connection), "tcp:5");
    EXPECT_EQ(text(posts[1].packet.left(6)), "INVITE");
    EXPECT_TRUE(connection.input.is_empty());
}

TEST_F(sip_intake_test, oversized_and_blacklisted_streams_end)
{
    tcp_connection& big = stream_connection(6, "127.0.0.8");
    big.input = sip_request("OPTIONS", "1");
    big.input.append(str('x', 65537));
    receive_sip_stream(big);
    EXPECT_EQ(received_sip_post_count(), 0);
    EXPECT_TRUE(big.input.is_empty());
    EXPECT_EQ(big.idle_timeout_ms, 0);
    // The sender of a very long message learns nothing on the wire; the log
    // says why its connection ended.
    EXPECT_TRUE(log_has("SIP tcp from 127.0.0.8:40000: more than 65536 bytes of input at once, connection closed"));

    add_address_entry(v4("127.0.0.9", 0), 32, false, 2, 60, str());
    tcp_connection& black = stream_connection(7, "127.0.0.9");
    black.input = sip_request("OPTIONS", "1");
    receive_sip_stream(black);
    EXPECT_EQ(received_sip_post_count(), 0);
    EXPECT_TRUE(black.input.is_empty());
    EXPECT_FALSE(black.socket.is_carried());
}

// A message whose Content-Length values contradict each other (RFC 4475
// 3.1.2.11) still earns its refusal: a datagram is posted whole; on a
// stream, which cannot be framed past it, the header block is posted, what
// follows is discarded and the connection waits for the answer to close.
// A length that is only too long still ends the stream at once.
TEST_F(sip_intake_test, contradicting_lengths_are_posted_for_their_answer)
{
    const str head("OPTIONS sip:user@example.com SIP/2.0\r\nVia: SIP/2.0/UDP host5.example.net;branch=z9hG4bK293423"
                   "\r\nTo: sip:user@example.com\r\nFrom: sip:other@example.net;tag=3923942\r\n"
                   "Call-ID: mcl01.fhn2323orihawfdoa3o4r52o3irsdf\r\nCSeq: 15932 OPTIONS\r\n"
                   "Content-Length: 13\r\nMax-Forwards: 60\r\nContent-Length: 5\r\n"
                   "Content-Type: text/plain\r\n\r\n");
    str whole = head;
    whole.append(str("There's no way to know how many octets are supposed to be here.\r\n"));
    receive_sip_udp(0, whole, v4("127.0.0.10", 5060), v4("127.0.0.1", 5060));
    ASSERT_EQ(received_sip_post_count(), 1);
    EXPECT_EQ(text(received_sip_posts()[0].packet), text(whole));
    EXPECT_FALSE(log_has("Illegal pdu", true));

    tcp_connection& stream = stream_connection(8, "127.0.0.11");
    stream.input = whole;
    receive_sip_stream(stream);
    ASSERT_EQ(received_sip_post_count(), 2);
    EXPECT_EQ(text(received_sip_posts()[1].packet), text(head));
    EXPECT_EQ(text(received_sip_posts()[1].connection), "tcp:8");
    EXPECT_TRUE(log_has("SIP tcp from 127.0.0.11:40000: invalid Content-Length, connection closed"));
    EXPECT_TRUE(stream.close_after_answer);
    EXPECT_TRUE(stream.input.is_empty());
    EXPECT_EQ(stream.idle_timeout_ms, 30000);
    stream.input = sip_request("OPTIONS", "1");
    receive_sip_stream(stream);
    EXPECT_EQ(received_sip_post_count(), 2);
    EXPECT_TRUE(stream.input.is_empty());

    tcp_connection& huge = stream_connection(9, "127.0.0.12");
    huge.input = str("OPTIONS sip:a SIP/2.0\r\nContent-Length: 16777217\r\n\r\n");
    receive_sip_stream(huge);
    EXPECT_EQ(received_sip_post_count(), 2);
    EXPECT_FALSE(huge.close_after_answer);
    EXPECT_EQ(huge.idle_timeout_ms, 0);
}

TEST_F(sip_intake_test, log_filter)
{
    sip_log_filter filter;
    filter.load(str("regs=true other=false watchlist=10.0.0.1%2010.0.0.2 dialog=TRUE"));
    EXPECT_TRUE(filter.accepts(str("REGISTER"), v4("192.0.2.1", 1), -1));
    EXPECT_FALSE(filter.accepts(str("INVITE"), v4("192.0.2.1", 1), -1));
    EXPECT_TRUE(filter.accepts(str("INVITE"), v4("10.0.0.2", 1), -1));
    EXPECT_FALSE(filter.accepts(str("NOTIFY"), v4("192.0.2.1", 1), 5));
    EXPECT_TRUE(filter.accepts(str("NOTIFY"), v4("10.0.0.1", 9), 5));
    sip_log_filter copy;
    copy = filter;
    EXPECT_EQ(copy.watchlist.size(), 2u);
    EXPECT_FALSE(sip_log_filter().accepts(str("OPTIONS"), v4("10.0.0.1", 1), -1));
}

}  // namespace
