// The TLS engine against itself in memory: handshakes per suite and
// version, the order of messages, alerts, and the record layer's limits.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "crypto/hash.h"
#include "tls/tls_engine_fixture.h"
#include "tls/tls_handshake.h"
#include "tls/tls_session.h"
#include "tls/tls_suites.h"

namespace {

struct record {
    int type;
    str version;
    str fragment;
};

std::vector<record> split_records(const str& bytes)
{
    std::vector<record> out;
    int at = 0;
    while (bytes.length() - at >= 5) {
        int length = bytes.at(at + 3) << 8 | bytes.at(at + 4);
        out.push_back({bytes.at(at), bytes.substr(at + 1, 2), bytes.substr(at + 5, length)});
        at += 5 + length;
    }
    return out;
}

str join_records(const std::vector<record>& records)
{
    str out;
    for (const record& r : records)
        out.append(tls_uint(static_cast<uint64_t>(r.type), 1) + r.version +
                   tls_uint(static_cast<uint64_t>(r.fragment.length()), 2) + r.fragment);
    return out;
}

void start_pair(tls_connection& client, tls_connection& server, const char* host = "pbx.example.com")
{
    load_engine_certificates();
    configure(client);
    configure(server);
    server.set_domain("pbx.example.com");
    client.set_log_prefix("client");
    server.set_log_prefix("server");
    client.set_server_name(str(host));
    client.start_client();
}

// Makes the Client Hello waiting in the client's output offer only one
// suite, in both the record and the client's transcript.
void offer_only(tls_connection& client, int code)
{
    str out = client.output;
    str message = out.substr_from(5);
    str body = message.substr_from(4);
    int pos = 2 + 32;
    read_vector8(body, pos);
    int suites_at = pos;
    str suites = read_vector16(body, pos);
    str new_body = body.left(suites_at) + tls_uint(2, 2) + tls_uint(static_cast<uint64_t>(code), 2) +
                   body.substr_from(suites_at + 2 + suites.length());
    str new_message = str(char(1), 1) + tls_uint(static_cast<uint64_t>(new_body.length()), 3) + new_body;
    client.handshake_messages = new_message;
    client.output = str(char(22), 1) + out.substr(1, 2) + tls_uint(static_cast<uint64_t>(new_message.length()), 2) +
                    new_message;
}

// Sends data one way and returns what arrived.
str carry(tls_connection& from, tls_connection& to, const str& data)
{
    return to.receive(from.send(data));
}

} // namespace

struct suite_case {
    int code;
    const char* min;
    const char* max;
    const char* version; // hex of the negotiated version
};

class tls_suite_handshake : public ::testing::TestWithParam<suite_case> {};

TEST_P(tls_suite_handshake, completes_and_carries_data_both_ways)
{
    const suite_case& sc = GetParam();
    load_engine_certificates();
    tls_connection client, server;
    client.set_server_name("pbx.example.com");
    client.set_parameters(sc.min, sc.max, sc.min, sc.max, sc.min, sc.max, "true", "");
    server.set_parameters(sc.min, sc.max, sc.min, sc.max, sc.min, sc.max, "true", "");
    client.start_client();
    offer_only(client, sc.code);
    ASSERT_TRUE(pump(client, server));
    ASSERT_TRUE(client.is_established()) << std::hex << sc.code;
    ASSERT_TRUE(server.is_established());
    EXPECT_EQ(str_to_hex(client.cipher_suite), str_to_hex(tls_uint(static_cast<uint64_t>(sc.code), 2)));
    EXPECT_EQ(str_to_hex(server.version), sc.version);
    EXPECT_EQ(to_std(client.peer_name), "pbx.example.com");
    EXPECT_EQ(client.security_parameters.master_secret, server.security_parameters.master_secret);
    EXPECT_EQ(to_std(carry(client, server, "INVITE sip:100@pbx.example.com SIP/2.0\r\n")),
              "INVITE sip:100@pbx.example.com SIP/2.0\r\n");
    EXPECT_EQ(to_std(carry(server, client, "SIP/2.0 100 Trying\r\n")), "SIP/2.0 100 Trying\r\n");
    EXPECT_EQ(to_std(carry(client, server, "")), "");
}

std::string suite_case_name(const ::testing::TestParamInfo<suite_case>& info)
{
    char name[64];
    snprintf(name, sizeof name, "suite_%04x_%s_%s", info.param.code, info.param.min, info.param.max);
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    all, tls_suite_handshake,
    ::testing::Values(suite_case{0x002F, "tls10", "max", "0303"}, suite_case{0x0035, "tls10", "max", "0303"},
                      suite_case{0xC013, "tls10", "max", "0303"}, suite_case{0xC014, "tls10", "max", "0303"},
                      suite_case{0xC027, "tls10", "max", "0303"}, suite_case{0xC02F, "tls10", "max", "0303"},
                      suite_case{0x0004, "tls10", "max", "0303"}, suite_case{0x0005, "tls10", "max", "0303"},
                      suite_case{0x002F, "tls10", "tls10", "0301"}, suite_case{0x0035, "tls11", "tls11", "0302"},
                      suite_case{0x002F, "tls11", "tls12", "0303"}),
    suite_case_name);

TEST(tls_handshake, default_offer_and_choice_is_ecdhe_gcm_under_tls12)
{
    tls_connection client, server;
    start_pair(client, server);
    // Client Hello: version 3,3, the suites in the documented order.
    str hello = client.output.substr_from(9);
    EXPECT_EQ(str_to_hex(hello.left(2)), "0303");
    int pos = 34;
    read_vector8(hello, pos);
    EXPECT_EQ(str_to_hex(read_vector16(hello, pos)), "c02fc013c027c014002f0035");
    EXPECT_EQ(str_to_hex(read_vector8(hello, pos)), "00");
    str extensions = read_vector16(hello, pos);
    EXPECT_EQ(str_to_hex(extensions),
              "00000014001200000f" + str_to_hex(str("pbx.example.com")) +
                  "000d00080006040105010201000b00020100000a000400020017ff01000100");
    ASSERT_TRUE(pump(client, server));
    EXPECT_EQ(str_to_hex(server.cipher_suite), "c02f");
    EXPECT_TRUE(client.is_established());
}

TEST(tls_handshake, tls11_maximum_offers_tls11_and_rsa_suites_only)
{
    tls_connection client, server;
    load_engine_certificates();
    configure(client, "tls10", "tls11");
    configure(server);
    client.set_server_name("pbx.example.com");
    client.start_client();
    str hello = client.output.substr_from(9);
    EXPECT_EQ(str_to_hex(hello.left(2)), "0302");
    int pos = 34;
    read_vector8(hello, pos);
    EXPECT_EQ(str_to_hex(read_vector16(hello, pos)), "002f0035");
    ASSERT_TRUE(pump(client, server));
    EXPECT_TRUE(client.is_established());
    EXPECT_EQ(str_to_hex(server.cipher_suite), "002f");
}

TEST(tls_handshake, data_before_the_handshake_is_held_then_sent)
{
    tls_connection client, server;
    start_pair(client, server);
    str first = client.send("early");
    for (const record& r : split_records(first))
        EXPECT_EQ(r.type, 22);
    server.receive(first);
    ASSERT_TRUE(pump(client, server));
    // The held data left with the first send after the Finished.
    EXPECT_TRUE(client.pending_plaintext.is_empty());
}

TEST(tls_handshake, forty_thousand_bytes_become_three_records)
{
    tls_connection client, server;
    start_pair(client, server);
    ASSERT_TRUE(pump(client, server));
    str data(static_cast<unsigned char>('x'), 40000);
    str wire = client.send(data);
    std::vector<record> records = split_records(wire);
    ASSERT_EQ(records.size(), 3u);
    // GCM: 8 bytes of explicit nonce and a 16-byte tag around each fragment.
    EXPECT_EQ(records[0].fragment.length(), 16384 + 24);
    EXPECT_EQ(records[1].fragment.length(), 16384 + 24);
    EXPECT_EQ(records[2].fragment.length(), 7232 + 24);
    EXPECT_EQ(server.receive(wire), data);
}

TEST(tls_handshake, records_split_or_joined_across_reads)
{
    tls_connection client, server;
    start_pair(client, server);
    str hello = client.send(str());
    // The Client Hello one byte at a time.
    for (int i = 0; i < hello.length(); i++)
        server.receive(hello.substr(i, 1));
    str flight = server.send(str());
    EXPECT_GE(split_records(flight).size(), 1u);
    client.receive(flight);
    ASSERT_TRUE(pump(client, server));
    // Two records in one read, then one record in three reads.
    str two = client.send("one");
    two.append(client.send("two"));
    EXPECT_EQ(to_std(server.receive(two)), "onetwo");
    str three = client.send("three");
    EXPECT_EQ(to_std(server.receive(three.left(3))), "");
    EXPECT_EQ(to_std(server.receive(three.substr(3, 10))), "");
    EXPECT_EQ(to_std(server.receive(three.substr_from(13))), "three");
}

TEST(tls_handshake, cbc_padding_is_checked_and_a_bad_one_ends_the_connection)
{
    tls_log_capture log;
    tls_connection client, server;
    start_pair(client, server);
    configure(client, "tls12", "tls12");
    offer_only(client, 0x002F);
    ASSERT_TRUE(pump(client, server));
    ASSERT_TRUE(server.is_established());

    // A record of 8 bytes, its MAC and 4 bytes of padding.
    auto crafted = [&](const char* padding) {
        str content("12345678");
        str mac = client.record_mac(false, 23, client.version, tls_uint(client.write_seq_num++, 8), content);
        str plain = tls_random_bytes(16) + content + mac + hex_to_str(padding);
        str cipher;
        unsigned char* p = cipher.writable(plain.length());
        client.aes_write.encrypt_bytes(plain.bytes(), static_cast<size_t>(plain.length()), nullptr, 0, nullptr, 0, p);
        return str(char(23), 1) + client.version + tls_uint(static_cast<uint64_t>(cipher.length()), 2) + cipher;
    };
    EXPECT_EQ(to_std(server.receive(crafted("03030303"))), "12345678");
    EXPECT_FALSE(server.failed);

    str bad = crafted("03030203");
    str after = client.send("after");
    EXPECT_EQ(to_std(server.receive(bad + after)), "");
    EXPECT_TRUE(server.failed);
    EXPECT_TRUE(log.contains("server: Bad Record Mac Padding"));
    // The answer is one fatal bad_record_mac alert, and nothing more leaves.
    client.receive(server.send("ignored"));
    EXPECT_TRUE(log.contains("client: Alert Fatal (2): Bad record MAC (20)"));
    EXPECT_EQ(to_std(server.receive(client.send("more"))), "");
}

TEST(tls_handshake, cbc_long_padding_opens_and_a_bad_mac_gets_the_same_alert_as_a_bad_pad)
{
    // Padding up to 255 bytes is valid; a wrong MAC behind a sound pad, and
    // a pad claiming more bytes than the record holds, end alike.
    struct {
        const char* what;
        int pad;          // value of the pad bytes
        int pad_bytes;    // how many are sent
        bool corrupt_mac;
        const char* log;  // empty: accepted
    } cases[] = {
        {"a 244-byte pad", 243, 244, false, ""},
        {"a sound pad, a wrong MAC", 3, 4, true, "server: Bad Record Mac"},
        {"a long sound pad, a wrong MAC", 243, 244, true, "server: Bad Record Mac"},
        {"a pad longer than the record", 255, 4, false, "server: Bad Record Mac Padding"},
    };
    for (const auto& t : cases) {
        tls_log_capture log;
        tls_connection client, server;
        start_pair(client, server);
        configure(client, "tls12", "tls12");
        offer_only(client, 0x002F);
        ASSERT_TRUE(pump(client, server));
        str content("12345678");
        str mac = client.record_mac(false, 23, client.version, tls_uint(client.write_seq_num++, 8), content);
        if (t.corrupt_mac)
            mac = str(static_cast<unsigned char>(0), mac.length());
        str plain = tls_random_bytes(16) + content + mac +
                    str(static_cast<unsigned char>(t.pad), t.pad_bytes - 1) +
                    str(static_cast<unsigned char>(t.pad), 1);
        str cipher;
        unsigned char* p = cipher.writable(plain.length());
        client.aes_write.encrypt_bytes(plain.bytes(), static_cast<size_t>(plain.length()), nullptr, 0, nullptr, 0, p);
        str record = str(char(23), 1) + client.version + tls_uint(static_cast<uint64_t>(cipher.length()), 2) + cipher;
        str got = server.receive(record);
        if (!*t.log) {
            EXPECT_EQ(to_std(got), "12345678") << t.what;
            EXPECT_FALSE(server.failed) << t.what;
            continue;
        }
        EXPECT_EQ(to_std(got), "") << t.what;
        EXPECT_TRUE(server.failed) << t.what;
        EXPECT_TRUE(log.contains(t.log)) << t.what;
        client.receive(server.send("ignored"));
        EXPECT_TRUE(log.contains("client: Alert Fatal (2): Bad record MAC (20)")) << t.what;
    }
}

TEST(tls_handshake, gcm_record_with_empty_plaintext_opens)
{
    tls_connection client, server;
    start_pair(client, server);
    ASSERT_TRUE(pump(client, server));
    ASSERT_EQ(str_to_hex(client.cipher_suite), "c02f");
    str nonce = tls_uint(client.write_seq_num++, 8);
    str aad = nonce + str(char(23), 1) + client.version + tls_uint(0, 2);
    uint8_t tag[16];
    client.aes_write.encrypt_bytes(nullptr, 0, aad.bytes(), static_cast<size_t>(aad.length()), nonce.bytes(), 8, tag);
    str empty_record = str(char(23), 1) + client.version + tls_uint(24, 2) + nonce + str(tag, 16);
    EXPECT_EQ(to_std(server.receive(empty_record)), "");
    EXPECT_FALSE(server.failed);
    EXPECT_EQ(to_std(carry(client, server, "next")), "next");
}

TEST(tls_handshake, tampered_records_fail_with_bad_record_mac)
{
    tls_connection client, server;
    start_pair(client, server);
    ASSERT_TRUE(pump(client, server));
    str wire = client.send("payload");
    wire.writable_data()[wire.length() - 1] ^= 1;
    EXPECT_EQ(to_std(server.receive(wire)), "");
    EXPECT_TRUE(server.failed);
}

TEST(tls_handshake, application_data_before_finished_is_refused)
{
    tls_log_capture log;
    tls_connection server;
    load_engine_certificates();
    configure(server);
    server.set_log_prefix("server");
    str plain = hex_to_str("170303000568656c6c6f");
    EXPECT_EQ(to_std(server.receive(plain)), "");
    EXPECT_TRUE(server.failed);
    EXPECT_EQ(str_to_hex(server.send(str())), "15030300020" "20a");
}

TEST(tls_handshake, messages_out_of_order_are_unexpected)
{
    tls_log_capture log;
    // A Client Key Exchange as the first message.
    tls_connection server;
    load_engine_certificates();
    configure(server);
    server.receive(hex_to_str("1603030008" "1000000403000000"));
    EXPECT_TRUE(server.failed);

    // A second Certificate Request, then a Certificate to a server.
    tls_connection client, peer;
    start_pair(client, peer);
    peer.receive(client.send(str()));
    str flight = peer.send(str());
    client.receive(flight.left(flight.length() - 9)); // all but Server Hello Done
    client.receive(hex_to_str("160303000a0d000006010100000000"));
    client.receive(hex_to_str("160303000a0d000006010100000000"));
    EXPECT_TRUE(client.failed);
    EXPECT_TRUE(log.contains("client: Unexpected handshake message 13"));
}

TEST(tls_handshake, an_unsolicited_client_certificate_is_unexpected)
{
    tls_log_capture log;
    tls_connection client, server;
    start_pair(client, server);
    server.receive(client.send(str()));
    server.send(str());
    // A Certificate with an empty list, which a TLS server never asked for.
    server.receive(hex_to_str("16030300070b000003000000"));
    EXPECT_TRUE(server.failed);
    EXPECT_TRUE(log.contains("server: Unexpected handshake message 11"));
    EXPECT_EQ(str_to_hex(server.send(str())), "1503030002020a");
}

TEST(tls_handshake, change_cipher_spec_before_a_master_secret_is_refused)
{
    tls_log_capture log;
    tls_connection server;
    load_engine_certificates();
    configure(server);
    server.set_log_prefix("server");
    server.receive(hex_to_str("140303000101"));
    EXPECT_TRUE(server.failed);
    EXPECT_TRUE(log.contains("server: Cannot change chipher spec without master secret"));
    EXPECT_EQ(str_to_hex(server.send(str())), "1503030002020a");
}

TEST(tls_handshake, renegotiation_is_refused_with_a_warning)
{
    tls_connection client, server;
    start_pair(client, server);
    ASSERT_TRUE(pump(client, server));
    client.send_client_hello();
    server.receive(client.send(str()));
    EXPECT_FALSE(server.failed);
    client.receive(server.send(str()));
    EXPECT_EQ(to_std(carry(server, client, "still open")), "still open");
}

TEST(tls_handshake, wrong_finished_gets_decrypt_error)
{
    tls_log_capture log;
    tls_connection client, server;
    start_pair(client, server);
    server.receive(client.send(str()));
    str flight = server.send(str());
    client.handshake_messages.append("x"); // the client's transcript now differs
    client.receive(flight);
    server.receive(client.send(str()));
    EXPECT_TRUE(server.failed);
    EXPECT_TRUE(log.contains("server: Finished failed"));
    client.receive(server.send(str()));
    EXPECT_TRUE(log.contains("client: Alert Fatal (2): Decrypt error (51)"));
    EXPECT_FALSE(client.is_established());
}

// A server that has not seen a good Finished keeps its own Change Cipher
// Spec: the answer to a wrong one, or to a forged key exchange, is the same
// plaintext alert every time, which tells a prober nothing about the
// premaster secret it sent. Only a good Finished draws the server's.
TEST(tls_handshake, the_server_changes_cipher_spec_only_after_a_good_finished)
{
    for (const bool good : {false, true}) {
        tls_connection client, server;
        start_pair(client, server);
        server.receive(client.send(str()));
        str flight = server.send(str());
        if (!good)
            client.handshake_messages.append("x");
        client.receive(flight);
        server.receive(client.send(str()));
        const std::vector<record> answer = split_records(server.send(str()));
        ASSERT_FALSE(answer.empty()) << good;
        if (good) {
            EXPECT_EQ(answer.front().type, 20);
            EXPECT_FALSE(server.failed);
        } else {
            ASSERT_EQ(answer.size(), 1u);
            EXPECT_EQ(answer.front().type, 21);
            EXPECT_EQ(str_to_hex(answer.front().fragment), "0233");
        }
    }
}

TEST(tls_handshake, close_notify_is_answered_once)
{
    tls_connection client, server;
    start_pair(client, server);
    ASSERT_TRUE(pump(client, server));
    client.send_alert(alert_close_notify, alert_warning);
    server.receive(client.send(str()));
    EXPECT_TRUE(server.close_notify_sent);
    str answer = server.send(str());
    EXPECT_EQ(split_records(answer).size(), 1u);
    client.receive(answer);
    EXPECT_TRUE(server.send(str()).is_empty());
}

TEST(tls_handshake, version_limits)
{
    tls_log_capture log;
    tls_connection client, server;
    load_engine_certificates();
    configure(client, "tls10", "tls11");
    configure(server, "tls12", "max");
    server.set_log_prefix("server");
    client.set_server_name("pbx.example.com");
    client.start_client();
    server.receive(client.send(str()));
    EXPECT_TRUE(server.failed);
    EXPECT_TRUE(log.contains("server: TLS version 3.2 is not supported"));
    EXPECT_EQ(str_to_hex(server.send(str())), "15030300020246");

    // A hello for 3,4 is answered with 3,3.
    tls_connection newer, answer;
    start_pair(newer, answer);
    str hello = newer.send(str());
    hello.writable_data()[9] = 3;
    hello.writable_data()[10] = 4;
    answer.receive(hello);
    EXPECT_EQ(str_to_hex(answer.version), "0303");
}

TEST(tls_handshake, client_refuses_a_wrong_host_before_any_data_leaves)
{
    tls_log_capture log;
    tls_connection client, server;
    start_pair(client, server, "wrong.example.com");
    str early = client.send("REGISTER sip:pbx.example.com SIP/2.0\r\n\r\n");
    server.receive(early);
    str flight = server.send(str());
    client.receive(flight);
    EXPECT_TRUE(client.failed);
    EXPECT_TRUE(
        log.contains("client: Certificate for wrong.example.com could not be verified with pbx.example.com *.example.org"));
    str after = client.send(str());
    std::vector<record> records = split_records(after);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, 21);
    EXPECT_EQ(str_to_hex(records[0].fragment), "022e");
}

TEST(tls_handshake, host_names_by_rfc6125)
{
    struct name_case {
        const char* host;
        bool good;
    } cases[] = {{"pbx.example.com", true}, {"PBX.Example.COM", true}, {"a.example.org", true},
                 {"127.0.0.1", true},       {"example.org", false},     {"a.b.example.org", false},
                 {"127.0.0.2", false},      {"nothere.example.net", false}};
    for (const name_case& nc : cases) {
        tls_connection client, server;
        start_pair(client, server, nc.host);
        pump(client, server);
        EXPECT_EQ(client.is_established(), nc.good) << nc.host;
    }
}

TEST(tls_handshake, server_name_chooses_the_certificate)
{
    tls_log_capture log;
    tls_connection client, server;
    start_pair(client, server, "other.example.net");
    ASSERT_TRUE(pump(client, server));
    EXPECT_TRUE(client.is_established());
    EXPECT_EQ(to_std(server.domain), "other.example.net");
    EXPECT_TRUE(log.contains("server: TLS in domain other.example.net"));

    tls_connection wildcard_client, wildcard_server;
    start_pair(wildcard_client, wildcard_server, "sip.example.org");
    ASSERT_TRUE(pump(wildcard_client, wildcard_server));
    EXPECT_TRUE(wildcard_client.is_established());
    EXPECT_EQ(to_std(wildcard_server.domain), "sip.example.org");

    // No certificate of its own: the default (built-in) one, which the client
    // does not trust.
    tls_connection lost_client, lost_server;
    start_pair(lost_client, lost_server, "unknown.example.com");
    lost_server.set_domain(str());
    pump(lost_client, lost_server);
    EXPECT_FALSE(lost_client.is_established());
    EXPECT_TRUE(log.contains("server: No specific certificate found for domain unknown.example.com"));
}

TEST(tls_handshake, client_point_off_the_curve_is_an_illegal_parameter)
{
    tls_log_capture log;
    tls_connection client, server;
    start_pair(client, server);
    server.receive(client.send(str()));
    client.receive(server.send(str()));
    std::vector<record> records = split_records(client.send(str()));
    ASSERT_GE(records.size(), 1u);
    // The Client Key Exchange: 16, length, 65, 04 || x || y.
    ASSERT_EQ(records[0].fragment.at(0), 16);
    records[0].fragment.writable_data()[10] ^= 0x55;
    server.receive(join_records(records));
    EXPECT_TRUE(server.failed);
    EXPECT_TRUE(log.contains("server: Remote point from client is not on the curve"));
    EXPECT_EQ(str_to_hex(server.send(str())), "1503030002022f");
}

TEST(tls_handshake, server_key_exchange_checks)
{
    struct tamper_case {
        int offset; // into the Server Key Exchange body
        const char* log_text;
        const char* alert;
    } cases[] = {
        {2, "client: Unsupported curve", "022f"},                         // named curve 23 -> 22
        {10, "client: Remote point from server is not on the curve", "022f"},
        {-1, "client: Hash mismatch", "0233"},                            // last signature byte
        {69, "client: Signature algorithm 0601 was not offered", "022f"}, // pair 0x0401 -> 0x0601
    };
    for (const tamper_case& tc : cases) {
        tls_log_capture log;
        tls_connection client, server;
        start_pair(client, server);
        server.receive(client.send(str()));
        std::vector<record> records = split_records(server.send(str()));
        // Find the Server Key Exchange message inside the flight.
        str flight;
        for (const record& r : records)
            flight.append(r.fragment);
        int at = 0;
        while (flight.at(at) != 12)
            at += 4 + (flight.at(at + 1) << 16 | flight.at(at + 2) << 8 | flight.at(at + 3));
        int length = flight.at(at + 1) << 16 | flight.at(at + 2) << 8 | flight.at(at + 3);
        int offset = tc.offset < 0 ? length - 1 : tc.offset;
        unsigned char* p = flight.writable_data();
        if (tc.offset == 69)
            p[at + 4 + offset] = 6;
        else
            p[at + 4 + offset] ^= 1;
        client.receive(join_records({{22, records[0].version, flight}}));
        EXPECT_TRUE(client.failed) << tc.log_text;
        EXPECT_TRUE(log.contains(tc.log_text)) << tc.log_text;
        std::vector<record> answer = split_records(client.send(str()));
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(str_to_hex(answer[0].fragment), tc.alert) << tc.log_text;
    }
}

TEST(tls_handshake, sessions_are_stored_after_the_finished_and_dropped_by_a_fatal_alert)
{
    clear_tls_sessions();
    tls_connection client, server;
    start_pair(client, server);
    server.set_sessions_enabled(true);
    ASSERT_TRUE(pump(client, server));
    EXPECT_EQ(tls_session_count(), 1);
    EXPECT_EQ(client.session_id.length(), 32);
    client.send_alert(alert_close_notify, alert_warning);
    server.receive(client.send(str()));
    EXPECT_EQ(tls_session_count(), 1); // a warning keeps it

    tls_connection client2, server2;
    start_pair(client2, server2);
    server2.set_sessions_enabled(true);
    ASSERT_TRUE(pump(client2, server2));
    EXPECT_EQ(tls_session_count(), 2);
    client2.send_alert(alert_handshake_failure, alert_fatal);
    server2.receive(client2.send(str()));
    EXPECT_EQ(tls_session_count(), 1);
    EXPECT_TRUE(server2.peer_closed);
    EXPECT_TRUE(server2.send("nothing").is_empty());
    clear_tls_sessions();
}

TEST(tls_handshake, key_log_file_gets_the_client_random_line_and_no_log_line_holds_a_secret)
{
    tls_log_capture log;
    const char* name = "tls_key_log_test.txt";
    unlink(name);
    tls_connection client, server;
    start_pair(client, server);
    client.set_parameters("tls10", "max", "tls10", "max", "tls10", "max", "false", name);
    ASSERT_TRUE(pump(client, server));
    std::ifstream in(name);
    std::string line;
    std::getline(in, line);
    EXPECT_TRUE(std::regex_match(line, std::regex("CLIENT_RANDOM [0-9a-f]{64} [0-9a-f]{96}")));
    EXPECT_EQ(line, "CLIENT_RANDOM " + str_to_hex(client.security_parameters.client_random) + " " +
                        str_to_hex(client.security_parameters.master_secret));
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink(name);
    std::string secret_start = str_to_hex(client.security_parameters.master_secret.left(4));
    std::string secret_end = str_to_hex(client.security_parameters.master_secret.right(4));
    for (const std::string& l : log.lines()) {
        EXPECT_EQ(l.find(secret_start), std::string::npos) << l;
        EXPECT_EQ(l.find(secret_end), std::string::npos) << l;
    }
    EXPECT_TRUE(log.contains("Master Secret (sha256:"));

    // A key log outside the working folder is refused.
    tls_connection c2, s2;
    start_pair(c2, s2);
    c2.set_parameters("tls10", "max", "tls10", "max", "tls10", "max", "false", "/tmp/tls_key_log_refused.txt");
    ASSERT_TRUE(pump(c2, s2));
    EXPECT_NE(access("/tmp/tls_key_log_refused.txt", F_OK), 0);
}

TEST(tls_handshake, reset_keeps_the_limits)
{
    tls_connection c;
    configure(c, "tls11", "tls11");
    c.set_log_prefix("x");
    c.reset();
    EXPECT_EQ(c.server_min_version, 0x0302);
    EXPECT_EQ(c.server_max_version, 0x0302);
    EXPECT_TRUE(c.log_prefix.is_empty());
    EXPECT_TRUE(c.check_server_certificate);
    EXPECT_TRUE(c.finished_pending);
}

TEST(tls_handshake, alert_before_any_hello_carries_version_3_3)
{
    tls_connection c;
    c.send_alert(alert_internal_error, alert_fatal);
    EXPECT_EQ(str_to_hex(c.send(str())), "15030300020250");
}

namespace {

// Replaces bytes of the Client Hello waiting in the client's output, in the
// record and in the client's transcript alike (same length only).
void rewrite_hello(tls_connection& client, const std::string& from_hex, const std::string& to_hex)
{
    str from = hex_to_str(from_hex.c_str()), to = hex_to_str(to_hex.c_str());
    ASSERT_EQ(from.length(), to.length());
    int at = client.output.find(from);
    ASSERT_GE(at, 0) << from_hex;
    client.output = client.output.left(at) + to + client.output.substr_from(at + from.length());
    int in_transcript = client.handshake_messages.find(from);
    ASSERT_GE(in_transcript, 0);
    client.handshake_messages = client.handshake_messages.left(in_transcript) + to +
                                client.handshake_messages.substr_from(in_transcript + from.length());
}

} // namespace

TEST(tls_handshake, server_signs_with_a_hash_from_the_clients_list)
{
    // Our default list is SHA-256, SHA-384, SHA-1 with RSA; each client list
    // below keeps its length, so only the choice changes.
    struct {
        const char* pairs;
        const char* signed_with; // the pair in the Server Key Exchange; empty: no ECDHE
        const char* suite;
    } cases[] = {
        {"040105010201", "0401", "c02f"},
        {"050102010401", "0401", "c02f"}, // our preference, not the client's order
        {"050105010501", "0501", "c02f"},
        {"020102010201", "0201", "c02f"},
        {"040304030403", "", "002f"}, // ECDSA only: no RSA signature, so no ECDHE
    };
    for (const auto& t : cases) {
        tls_connection client, server;
        start_pair(client, server);
        rewrite_hello(client, "000d00080006040105010201", std::string("000d00080006") + t.pairs);
        server.receive(client.send(str()));
        str flight = server.send(str());
        EXPECT_EQ(str_to_hex(server.cipher_suite), t.suite) << t.pairs;
        if (*t.signed_with) {
            // Server Key Exchange: 03 0017 41 <65-byte point>, then the pair.
            int at = flight.find(hex_to_str("0300174104"));
            ASSERT_GE(at, 0);
            EXPECT_EQ(str_to_hex(flight.substr(at + 4 + 65, 2)), t.signed_with) << t.pairs;
        }
        client.receive(flight);
        ASSERT_TRUE(pump(client, server)) << t.pairs;
        EXPECT_TRUE(client.is_established()) << t.pairs;
    }

    // Without signature_algorithms a TLS 1.2 client takes SHA-1 (RFC 5246
    // 7.4.1.4.1): "000d" renamed to an unknown extension type.
    tls_connection client, server;
    start_pair(client, server);
    rewrite_hello(client, "000d00080006040105010201", "0fff00080006040105010201");
    server.receive(client.send(str()));
    str flight = server.send(str());
    int at = flight.find(hex_to_str("0300174104"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(str_to_hex(flight.substr(at + 4 + 65, 2)), "0201");
}

TEST(tls_handshake, fallback_signal_below_our_highest_version_gets_inappropriate_fallback)
{
    // RFC 7507: 0x5600 in the suites of a TLS 1.1 hello, to a server that
    // speaks TLS 1.2, is a forced downgrade; at our highest version it is
    // harmless.
    struct {
        const char* client_max;
        const char* server_max;
        bool refused;
    } cases[] = {{"tls11", "max", true}, {"tls11", "tls11", false}, {"max", "max", false}};
    for (const auto& t : cases) {
        tls_log_capture log;
        tls_connection client, server;
        load_engine_certificates();
        configure(client, "tls10", t.client_max);
        configure(server, "tls10", t.server_max);
        server.set_log_prefix("server");
        client.set_server_name("pbx.example.com");
        client.start_client();
        // The last offered suite, 00 35, becomes the signal.
        rewrite_hello(client, "002f00350100", "002f56000100");
        server.receive(client.send(str()));
        EXPECT_EQ(server.failed, t.refused) << t.client_max << " " << t.server_max;
        if (t.refused) {
            EXPECT_TRUE(log.contains("server: Inappropriate fallback to version 3.2"));
            EXPECT_EQ(str_to_hex(server.send(str())), "15030200020256");
        } else {
            ASSERT_TRUE(pump(client, server));
            EXPECT_TRUE(client.is_established());
        }
    }
}

TEST(tls_handshake, a_session_resumes_only_at_the_version_it_was_made_with)
{
    clear_tls_sessions();
    tls_connection client, server;
    load_engine_certificates();
    configure(client, "tls10", "tls11");
    configure(server);
    server.set_sessions_enabled(true);
    client.set_server_name("pbx.example.com");
    client.start_client();
    ASSERT_TRUE(pump(client, server));
    ASSERT_EQ(str_to_hex(server.version), "0302");
    ASSERT_EQ(tls_session_count(), 1);
    str id = client.session_id;

    for (const char* max : {"max", "tls11"}) {
        tls_log_capture log;
        tls_connection again, answer;
        configure(again, "tls10", max);
        configure(answer);
        answer.set_sessions_enabled(true);
        answer.set_log_prefix("server");
        again.set_server_name("pbx.example.com");
        again.session_id = id;
        again.start_client();
        answer.receive(again.send(str()));
        bool same_version = std::string(max) == "tls11";
        EXPECT_EQ(answer.resumed, same_version) << max;
        if (!same_version) {
            EXPECT_TRUE(log.contains("not found")) << max;
            EXPECT_NE(answer.session_id, id);
        }
    }
    clear_tls_sessions();
}

TEST(tls_handshake, client_accepts_ecdhe_with_sha1_at_tls11_and_refuses_tls12_only_suites)
{
    // A server that speaks only TLS 1.1 may choose C0 13 from our list;
    // C0 2F and C0 27 do not exist before TLS 1.2.
    struct {
        int suite;
        bool accepted;
    } cases[] = {{0xC013, true}, {0xC014, true}, {0x002F, true}, {0xC02F, false}, {0xC027, false}};
    for (const auto& t : cases) {
        tls_log_capture log;
        tls_connection client;
        load_engine_certificates();
        configure(client);
        client.set_server_name("pbx.example.com");
        client.set_log_prefix("client");
        client.start_client();
        client.send(str());
        str body = hex_to_str("0302") + tls_random_bytes(32) + hex_to_str("00") +
                   tls_uint(static_cast<uint64_t>(t.suite), 2) + hex_to_str("00");
        str message = hex_to_str("02") + tls_uint(static_cast<uint64_t>(body.length()), 3) + body;
        client.receive(hex_to_str("160302") + tls_uint(static_cast<uint64_t>(message.length()), 2) + message);
        EXPECT_EQ(client.failed, !t.accepted) << std::hex << t.suite;
        EXPECT_EQ(log.contains("not offered"), !t.accepted) << std::hex << t.suite;
    }
}
