// Datagram mode in memory: handshakes of DTLS 1.2 and 1.0 with the SRTP
// export, fragments, the replay window, epochs and retransmission.
#include <gtest/gtest.h>

#include "tls/certificate_store.h"
#include "tls/tls_engine_fixture.h"

namespace {

void start_dtls_pair(tls_connection& client, tls_connection& server, const char* min = "tls10",
                     const char* max = "max")
{
    load_engine_certificates();
    for (tls_connection* c : {&client, &server}) {
        c->reset();
        c->set_domain("pbx.example.com");
        c->set_server_name("pbx.example.com");
        c->enable_dtls();
        configure(*c, min, max);
    }
    client.set_log_prefix("client");
    server.set_log_prefix("server");
    client.start_dtls(true);
}

str dtls_record(int type, int epoch, uint64_t sequence, const str& fragment)
{
    return tls_uint(static_cast<uint64_t>(type), 1) + str(char(254), char(253)) +
           tls_uint(static_cast<uint64_t>(epoch), 2) + tls_uint(sequence, 6) +
           tls_uint(static_cast<uint64_t>(fragment.length()), 2) + fragment;
}

struct parsed_record {
    int type;
    int epoch;
    uint64_t sequence;
    str fragment;
};

parsed_record parse_record(const str& r)
{
    std::vector<unsigned char> header(13, 0);
    for (int i = 0; i < 13 && i < r.length(); i++)
        header[static_cast<size_t>(i)] = r.bytes()[i];
    uint64_t sequence = 0;
    for (int i = 0; i < 6; i++)
        sequence = sequence << 8 | header[static_cast<size_t>(5 + i)];
    return {header[0], header[3] << 8 | header[4], sequence, r.substr_from(13)};
}

// Delivers one side's flight to the other; false when nothing was ready.
bool deliver(tls_connection& from, tls_connection& to)
{
    if (!from.flight_ready)
        return false;
    from.flight_ready = false;
    for (const str& record : from.take_flight())
        to.receive_dtls(record);
    return true;
}

// The cookie exchange (RFC 6347 4.2.1): the first Client Hello brings a
// HelloVerifyRequest, and the client's repeated hello waits in its flight.
void exchange_cookie(tls_connection& client, tls_connection& server)
{
    ASSERT_TRUE(deliver(client, server));
    ASSERT_TRUE(deliver(server, client));
    ASSERT_TRUE(client.flight_ready);
}

} // namespace

struct dtls_version_case {
    const char* max;
    const char* version;
};

class dtls_handshake : public ::testing::TestWithParam<dtls_version_case> {};

TEST_P(dtls_handshake, exports_the_same_keying_material_on_both_sides)
{
    tls_connection client, server;
    start_dtls_pair(client, server, "tls10", GetParam().max);
    ASSERT_TRUE(dtls_pump(client, server));
    ASSERT_TRUE(client.srtp_keys_ready);
    ASSERT_TRUE(server.srtp_keys_ready);
    EXPECT_EQ(str_to_hex(server.version), GetParam().version);
    EXPECT_EQ(client.srtp_key_material.length(), 60);
    EXPECT_EQ(client.srtp_key_material, server.srtp_key_material);
    EXPECT_EQ(str_to_hex(client.srtp_profile), "0001");
    EXPECT_EQ(str_to_hex(server.srtp_profile), "0001");
    EXPECT_EQ(str_to_hex(server.cipher_suite), "c009");
    // Each side knows the other's certificate by its fingerprint, the form
    // an SDP a=fingerprint line gives.
    EXPECT_EQ(client.local_fingerprint.length(), 95);
    EXPECT_EQ(client.peer_fingerprint, server.local_fingerprint);
    EXPECT_EQ(server.peer_fingerprint, client.local_fingerprint);
    EXPECT_TRUE(server.peer_fingerprint_matches(str("sha-256 ") + client.local_fingerprint.to_lower()));
    EXPECT_FALSE(server.peer_fingerprint_matches(str("sha-1 ") + client.local_fingerprint));
    EXPECT_FALSE(server.peer_fingerprint_matches(str("sha-256 00:11")));
}

INSTANTIATE_TEST_SUITE_P(versions, dtls_handshake,
                         ::testing::Values(dtls_version_case{"max", "fefd"}, dtls_version_case{"tls10", "feff"}),
                         [](const ::testing::TestParamInfo<dtls_version_case>& info) {
                             return std::string(info.param.version);
                         });

TEST(dtls, fragments_are_placed_by_offset_and_taken_once)
{
    tls_connection client, server;
    start_dtls_pair(client, server);
    exchange_cookie(client, server);
    std::vector<str> flight = client.take_flight();
    ASSERT_EQ(flight.size(), 1u);
    str fragment = parse_record(flight[0]).fragment;
    int length = static_cast<int>(std::stoi(str_to_hex(fragment.substr(1, 3)), nullptr, 16));
    str body = fragment.substr_from(12);
    ASSERT_EQ(body.length(), length);
    auto piece = [&](int offset, int n) {
        return fragment.left(6) + tls_uint(static_cast<uint64_t>(offset), 3) + tls_uint(static_cast<uint64_t>(n), 3) +
               body.substr(offset, n);
    };
    int a = length / 3, b = 2 * length / 3;
    server.flight_ready = false;
    server.receive_dtls(dtls_record(22, 0, 10, piece(b, length - b)));
    server.receive_dtls(dtls_record(22, 0, 11, piece(0, a + 10)));
    EXPECT_FALSE(server.flight_ready);
    server.receive_dtls(dtls_record(22, 0, 12, piece(a, b - a)));
    EXPECT_TRUE(server.flight_ready);
    EXPECT_EQ(server.state, tls_state_wait_client_certificate);
    // The transcript holds the Client Hello once, as one fragment.
    EXPECT_EQ(server.handshake_messages.left(fragment.length()), fragment);
    size_t flight_size = server.flight.size();
    server.flight_ready = false;
    // A copy of a fragment already used changes nothing but asks for our
    // flight again.
    server.receive_dtls(dtls_record(22, 0, 13, piece(0, a)));
    EXPECT_EQ(server.flight.size(), flight_size);
    EXPECT_TRUE(server.flight_ready);
    EXPECT_FALSE(server.failed);
}

TEST(dtls, replay_window_refuses_repeated_records_only)
{
    tls_log_capture log;
    tls_connection server;
    load_engine_certificates();
    configure(server);
    server.set_log_prefix("server");
    str warning = str(char(1), char(90)); // user_canceled, a warning: logged only
    for (uint64_t sequence : {1, 3, 2, 3, 1})
        server.receive_dtls(dtls_record(21, 0, sequence, warning));
    EXPECT_TRUE(log.contains("DTLS server: Received packet with sequence number 0.2"));
    EXPECT_TRUE(log.contains("DTLS server: Ignored packet with sequence number 0.3"));
    EXPECT_TRUE(log.contains("DTLS server: Ignored packet with sequence number 0.1"));
    // Far behind the newest is outside the window.
    server.receive_dtls(dtls_record(21, 0, 200, warning));
    server.receive_dtls(dtls_record(21, 0, 100, warning));
    EXPECT_TRUE(log.contains("DTLS server: Ignored packet with sequence number 0.100"));
    EXPECT_FALSE(server.failed);
}

TEST(dtls, retransmission_delays_double_up_to_32_seconds)
{
    tls_connection c;
    std::vector<int> delays;
    while (c.can_retransmit())
        delays.push_back(c.next_retransmit_delay());
    EXPECT_EQ(delays, (std::vector<int>{1, 2, 4, 8, 16, 32}));
}

TEST(dtls, lost_flights_are_sent_again)
{
    tls_connection client, server;
    start_dtls_pair(client, server);
    exchange_cookie(client, server);
    // The server's first flight is lost: the client's timer sends its Client
    // Hello again, which brings the server's flight back.
    ASSERT_TRUE(deliver(client, server));
    server.flight_ready = false;
    server.take_flight();
    for (const str& record : client.take_flight())
        server.receive_dtls(record);
    ASSERT_TRUE(deliver(server, client));
    // The client's second flight arrives, the server's last one is lost.
    ASSERT_TRUE(deliver(client, server));
    ASSERT_TRUE(server.srtp_keys_ready);
    server.flight_ready = false;
    std::vector<str> lost = server.take_flight();
    ASSERT_EQ(lost.size(), 2u); // change cipher spec and Finished
    EXPECT_EQ(parse_record(lost[0]).epoch, 0);
    EXPECT_EQ(parse_record(lost[1]).epoch, 1);
    EXPECT_FALSE(client.srtp_keys_ready);
    // The client's timer resends; the server, done already, answers with its
    // last flight, in new sequence numbers of the same epochs.
    for (const str& record : client.take_flight())
        server.receive_dtls(record);
    ASSERT_TRUE(server.flight_ready);
    server.flight_ready = false;
    std::vector<str> again = server.take_flight();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(parse_record(again[0]).epoch, 0);
    EXPECT_EQ(parse_record(again[1]).epoch, 1);
    EXPECT_GT(parse_record(again[1]).sequence, parse_record(lost[1]).sequence);
    for (const str& record : again)
        client.receive_dtls(record);
    EXPECT_TRUE(client.srtp_keys_ready);
    EXPECT_EQ(client.srtp_key_material, server.srtp_key_material);
}

TEST(dtls, a_record_that_does_not_open_is_dropped_without_an_alert)
{
    tls_connection client, server;
    start_dtls_pair(client, server);
    exchange_cookie(client, server);
    ASSERT_TRUE(deliver(client, server));
    ASSERT_TRUE(deliver(server, client));
    std::vector<str> second = client.take_flight();
    client.flight_ready = false;
    // Break the Finished (the last record, epoch 1) and deliver the flight.
    str& finished = second.back();
    finished.writable_data()[finished.length() - 1] ^= 1;
    for (const str& record : second)
        server.receive_dtls(record);
    EXPECT_FALSE(server.failed);
    EXPECT_FALSE(server.srtp_keys_ready);
    // The client's next retransmission completes the handshake.
    for (const str& record : client.take_flight())
        server.receive_dtls(record);
    EXPECT_TRUE(server.srtp_keys_ready);
}

TEST(dtls, alerts_go_out_once)
{
    tls_connection c;
    c.is_dtls = true;
    c.send_alert(alert_close_notify, alert_warning);
    EXPECT_TRUE(c.flight_ready);
    EXPECT_EQ(c.take_flight().size(), 1u);
    EXPECT_EQ(c.take_flight().size(), 0u);
}

TEST(dtls, hello_verify_request_makes_a_new_client_hello_with_the_cookie)
{
    tls_connection client;
    load_engine_certificates();
    configure(client);
    client.enable_dtls();
    client.start_dtls(true);
    client.take_flight();
    client.flight_ready = false;
    // Hello Verify Request, message_seq 0: version fe ff, cookie 01 02 03.
    str body = hex_to_str("feff03010203");
    str message = str(char(3), 1) + tls_uint(6, 3) + tls_uint(0, 2) + tls_uint(0, 3) + tls_uint(6, 3) + body;
    client.receive_dtls(dtls_record(22, 0, 0, message));
    ASSERT_TRUE(client.flight_ready);
    std::vector<str> flight = client.take_flight();
    ASSERT_EQ(flight.size(), 1u);
    str hello = parse_record(flight[0]).fragment;
    EXPECT_EQ(str_to_hex(hello.left(1)), "01");
    EXPECT_EQ(str_to_hex(hello.substr(4, 2)), "0001"); // message_seq 1
    str hello_body = hello.substr_from(12);
    int pos = 34;
    read_vector8(hello_body, pos);
    EXPECT_EQ(str_to_hex(read_vector8(hello_body, pos)), "010203");
    // The repeated hello keeps the first one's random (RFC 6347 4.2.1).
    EXPECT_EQ(hello_body.substr(2, 32), client.security_parameters.client_random);
    // The transcript starts with the repeated Client Hello.
    EXPECT_EQ(str_to_hex(client.handshake_messages.left(1)), "01");
    EXPECT_EQ(str_to_hex(client.handshake_messages.substr(4, 2)), "0001");
}

TEST(dtls, client_hello_offers_ecdsa_suites_and_use_srtp_last)
{
    tls_connection client;
    load_engine_certificates();
    configure(client);
    client.enable_dtls();
    client.start_dtls(true);
    str hello = parse_record(client.take_flight()[0]).fragment.substr_from(12);
    EXPECT_EQ(str_to_hex(hello.left(2)), "fefd");
    int pos = 34;
    read_vector8(hello, pos);
    read_vector8(hello, pos);
    EXPECT_EQ(str_to_hex(read_vector16(hello, pos)), "c009c00ac02fc013c027c014002f0035");
    read_vector8(hello, pos);
    str extensions = read_vector16(hello, pos);
    EXPECT_EQ(str_to_hex(extensions.right(11)), "000e00070004000100020" "0");
}

TEST(dtls, server_answers_a_first_hello_with_a_cookie_only)
{
    // RFC 6347 4.2.1: nothing but a HelloVerifyRequest goes to an address
    // that has not shown it receives our datagrams.
    tls_connection client, server;
    start_dtls_pair(client, server);
    server.set_dtls_peer_address("127.0.0.1:40000");
    std::vector<str> hello = client.take_flight();
    client.flight_ready = false;
    ASSERT_EQ(hello.size(), 1u);
    uint64_t hello_sequence = parse_record(hello[0]).sequence;
    server.receive_dtls(hello[0]);
    ASSERT_TRUE(server.flight_ready);
    server.flight_ready = false;
    std::vector<str> answer = server.take_flight();
    ASSERT_EQ(answer.size(), 1u);
    parsed_record verify = parse_record(answer[0]);
    EXPECT_EQ(str_to_hex(answer[0].substr(1, 2)), "feff");
    EXPECT_EQ(verify.sequence, hello_sequence);
    EXPECT_EQ(str_to_hex(verify.fragment.left(1)), "03");
    str body = verify.fragment.substr_from(12);
    EXPECT_EQ(str_to_hex(body.left(3)), "feff20");
    EXPECT_EQ(body.length(), 3 + 32);
    EXPECT_EQ(server.state, tls_state_start);
    EXPECT_TRUE(server.handshake_messages.is_empty());
    str cookie = body.substr_from(3);

    // The same hello with a wrong cookie, or the right cookie from another
    // address, gets a cookie again and no flight.
    auto hello_with = [&](const str& with_cookie, uint64_t sequence, int message_seq) {
        str fragment = parse_record(hello[0]).fragment;
        str hello_body = fragment.substr_from(12);
        int pos = 34;
        read_vector8(hello_body, pos); // session id
        int cookie_at = pos;
        read_vector8(hello_body, pos);
        str new_body = hello_body.left(cookie_at) + tls_uint(static_cast<uint64_t>(with_cookie.length()), 1) +
                       with_cookie + hello_body.substr_from(pos);
        str length = tls_uint(static_cast<uint64_t>(new_body.length()), 3);
        str message = str(char(1), 1) + length + tls_uint(static_cast<uint64_t>(message_seq), 2) + tls_uint(0, 3) +
                      length + new_body;
        return dtls_record(22, 0, sequence, message);
    };
    str wrong = cookie;
    wrong.writable_data()[0] ^= 1;
    tls_connection other;
    start_dtls_pair(client, other);
    other.set_dtls_peer_address("127.0.0.1:40001");
    other.receive_dtls(hello[0]);
    other.flight_ready = false;
    other.take_flight();
    other.receive_dtls(hello_with(cookie, 5, 1));
    EXPECT_EQ(other.state, tls_state_start);
    EXPECT_EQ(other.take_flight().size(), 1u);

    server.receive_dtls(hello_with(wrong, 6, 1));
    EXPECT_EQ(server.state, tls_state_start);
    std::vector<str> again = server.take_flight();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(str_to_hex(parse_record(again[0]).fragment.left(1)), "03");

    // With the right cookie from the right address the handshake goes on.
    server.flight_ready = false;
    server.receive_dtls(hello_with(cookie, 7, 2));
    EXPECT_EQ(server.state, tls_state_wait_client_certificate);
    std::vector<str> flight = server.take_flight();
    ASSERT_GE(flight.size(), 4u);
    EXPECT_EQ(str_to_hex(parse_record(flight[0]).fragment.left(1)), "02");
    EXPECT_EQ(str_to_hex(parse_record(flight[0]).fragment.substr(4, 2)), "0002"); // after two verify requests
}
