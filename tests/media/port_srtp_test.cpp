// SRTP keys of a call port. From a DTLS-SRTP export: openssl s_server and
// s_client export the keying material, each role's port is keyed from it,
// and libsrtp2 holding the other role's keys is the peer both ways. As the
// SIP side sets them: a changed key reaches its context once, the log names
// suite and fingerprint but never the key, and a port cleared of SRTP stays
// cleared.
#include <gtest/gtest.h>
#include <poll.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "call_port_fixture.h"
#include "core/codec.h"
#include "media/call_port.h"
#include "media/port_srtp.h"
#include "media/rtp_send.h"
#include "media/security/srtp.h"
#include "media_tools.h"
#include "sip/port_dialog.h"
#include "sip/port_fixture.h"
#include "support/log_capture.h"
#include "system/threads.h"

namespace {

const str loopback4("\x7f\x00\x00\x01", 4);

class port_srtp_test : public call_port_test {
protected:
    void SetUp() override
    {
        call_port_test::SetUp();
        srv_run_mutex.lock("port_srtp_test", 1);
    }
    void TearDown() override
    {
        srv_run_mutex.unlock("port_srtp_test", 2);
        call_port_test::TearDown();
    }
};

call_port& set_up(int index, const char* call_id)
{
    call_port& p = *get_call_port(index);
    p.index = index;
    setup_call_port(p, str(call_id));
    return p;
}

str from_hex(const std::string& hex)
{
    str out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.append_char(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex_of(const str& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < s.length(); i++) {
        out += digits[s.at(i) >> 4];
        out += digits[s.at(i) & 15];
    }
    return out;
}

// "profile", "server" and "client" of one openssl handshake.
std::map<std::string, std::string> openssl_export(const char* profile)
{
    int status = 0;
    const std::string out = run_command(std::string("/usr/bin/python3 ") + PBX_SOURCE_DIR +
                                            "/tests/media/dtls_export.py " + profile + " 2>&1",
                                        status);
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(status, 0) << out;
    return values;
}

// The write key and salt of one role, cut from the material as RFC 5764
// section 4.2 orders it, independently of the code under test.
str write_key_of(const str& material, bool client)
{
    return client ? material.substr(0, 16) + material.substr(32, 14) : material.substr(16, 16) + material.substr(46, 14);
}

struct libsrtp_peer {
    srtp_t session = nullptr;
    libsrtp_peer(const str& key_and_salt, int tag_length, bool inbound)
    {
        srtp_init();
        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof policy);
        if (tag_length == 4)
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
        else
            srtp_crypto_policy_set_rtp_default(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
        std::memcpy(key, key_and_salt.bytes(), 30);
        policy.key = key;
        policy.window_size = 128;
        EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
    }
    ~libsrtp_peer() { srtp_dealloc(session); }
    bool unprotect(str& packet)
    {
        std::vector<unsigned char> buf(packet.bytes(), packet.bytes() + packet.length());
        int len = packet.length();
        if (srtp_unprotect(session, buf.data(), &len) != srtp_err_status_ok)
            return false;
        packet = str(buf.data(), len);
        return true;
    }
    str protect(const str& packet)
    {
        std::vector<unsigned char> buf(size_t(packet.length()) + SRTP_MAX_TRAILER_LEN);
        std::memcpy(buf.data(), packet.bytes(), size_t(packet.length()));
        int len = packet.length();
        EXPECT_EQ(srtp_protect(session, buf.data(), &len), srtp_err_status_ok);
        return str(buf.data(), len);
    }
    unsigned char key[30];
};

// One datagram, waiting up to a minute for it.
str receive_one(udp_socket& receiver)
{
    pollfd p = {receiver.get_fd(), POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0)
        return str();
    str data;
    ip_address from;
    receiver.receive(data, from);
    return data;
}

str plain_rtp(uint16_t seq, uint32_t ssrc, const str& payload)
{
    str p;
    unsigned char* h = p.writable(12);
    h[0] = 0x80;
    h[1] = 0;
    h[2] = uint8_t(seq >> 8);
    h[3] = uint8_t(seq);
    for (int i = 4; i < 8; i++)
        h[i] = uint8_t(i);
    for (int i = 0; i < 4; i++)
        h[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
    p.append(payload);
    return p;
}

}  // namespace

TEST_F(port_srtp_test, openssl_exported_keys_interoperate_with_libsrtp2_for_each_role)
{
    struct case_row {
        const char* profile;
        const char* profile_bytes;
        int tag_length;
    } rows[] = {{"SRTP_AES128_CM_SHA1_80", "\x00\x01", 10}, {"SRTP_AES128_CM_SHA1_32", "\x00\x02", 4}};
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.profile);
        std::map<std::string, std::string> exported = openssl_export(row.profile);
        ASSERT_EQ(exported["profile"], row.profile);
        ASSERT_EQ(exported["server"].size(), 120u);
        ASSERT_EQ(exported["server"], exported["client"]);
        const str by_server = from_hex(exported["server"]);
        const str by_client = from_hex(exported["client"]);

        for (bool client : {false, true}) {
            SCOPED_TRACE(client ? "client" : "server");
            call_port& p = set_up(300, "dtls@h");
            const str role(client ? "client" : "server");
            ASSERT_TRUE(set_srtp_keys(p, client ? by_client : by_server, str(row.profile_bytes, 2), str(), role));
            EXPECT_TRUE(log_has("Port 300: SRTP tx keys: ", true));
            EXPECT_EQ(p.srtp_out.tag_length, row.tag_length);
            EXPECT_EQ(p.srtp_in.tag_length, row.tag_length);
            // The other end's material, from the other openssl process.
            const str other = client ? by_server : by_client;

            // Ours sends through the send path; libsrtp2 with the other
            // role's receive key (our write key) decrypts.
            udp_socket receiver;
            ASSERT_TRUE(receiver.open(0, loopback4, false));
            ASSERT_TRUE(p.rtp_socket_v4.open(0, loopback4, false));
            p.rtp_socket_v4.set_destination(ip_address(loopback4, receiver.get_local_port()));
            p.send_v6 = false;
            const str payload(char(0x5a), 160);
            send_rtp_passthrough(p, payload, 0x80, 0, monotonic_now());
            str wire = receive_one(receiver);
            ASSERT_EQ(wire.length(), 12 + 160 + row.tag_length);
            libsrtp_peer peer_in(write_key_of(other, client), row.tag_length, true);
            ASSERT_TRUE(peer_in.unprotect(wire));
            EXPECT_EQ(wire.substr(12, 160), payload);

            // libsrtp2 sends with the other role's write key; ours decrypts.
            libsrtp_peer peer_out(write_key_of(other, !client), row.tag_length, false);
            str packet = peer_out.protect(plain_rtp(7, 0x11223344, str("hello")));
            ASSERT_EQ(unprotect_rtp(p.srtp_in, packet, false), srtp_ok);
            EXPECT_EQ(packet.substr(12, 5), str("hello"));
            free_every_port();
        }
    }
}

TEST_F(port_srtp_test, keys_suite_tag_and_mki_from_the_export)
{
    str material;
    for (int i = 0; i < 60; i++)
        material.append_char(char(i + 1));
    call_port& p = set_up(301, "keys@h");
    start_log_capture();
    ASSERT_TRUE(set_srtp_keys(p, material, str("\x00\x02", 2), str(), str("client")));
    EXPECT_EQ(p.srtp_send_key, material.substr(0, 16) + material.substr(32, 14));
    EXPECT_EQ(p.srtp_receive_key, material.substr(16, 16) + material.substr(46, 14));
    EXPECT_EQ(p.crypto_suite, str("AES_CM_128_HMAC_SHA1_32"));
    EXPECT_EQ(p.crypto_tag, 1);
    EXPECT_EQ(p.srtp_out.tag_length, 4);
    EXPECT_EQ(p.srtp_in.tag_length, 4);
    EXPECT_TRUE(p.srtp_out.enabled);
    EXPECT_TRUE(p.srtp_in.enabled);
    // The log names the keys by fingerprint only.
    const std::string tx = "Port 301: SRTP tx keys: AES_CM_128_HMAC_SHA1_32 " +
                           std::string(srtp_key_fingerprint(p.srtp_send_key).data(), 8);
    EXPECT_TRUE(log_has(tx, true));
    EXPECT_TRUE(log_has("Port 301: SRTP rx keys: AES_CM_128_HMAC_SHA1_32 " +
                        std::string(srtp_key_fingerprint(p.srtp_receive_key).data(), 8) + " 00000000"));
    for (const std::string& line : captured_log()) {
        EXPECT_EQ(line.find(hex_of(p.srtp_send_key.left(8))), std::string::npos) << line;
        EXPECT_EQ(line.find(hex_of(p.srtp_receive_key.left(8))), std::string::npos) << line;
    }

    ASSERT_TRUE(set_srtp_keys(p, material, str("\x00\x01", 2), str("5:2"), str("server")));
    EXPECT_EQ(p.srtp_send_key, material.substr(16, 16) + material.substr(46, 14));
    EXPECT_EQ(p.srtp_receive_key, material.substr(0, 16) + material.substr(32, 14));
    EXPECT_EQ(p.crypto_suite, str("AES_CM_128_HMAC_SHA1_80"));
    EXPECT_EQ(p.crypto_tag, 2);
    EXPECT_EQ(p.srtp_out.tag_length, 10);
    EXPECT_EQ(p.srtp_in.mki, 5u);
    EXPECT_EQ(p.srtp_in.mki_length, 2);

    // Refused, with the keys as they were: another length, another profile,
    // an MKI that the receive context cannot hold.
    const str keys_before = p.srtp_send_key;
    struct refusal {
        const char* name;
        str material;
        str profile;
        str mki;
    } refusals[] = {
        {"59 bytes", material.left(59), str("\x00\x01", 2), str()},
        {"61 bytes", material + str("x"), str("\x00\x01", 2), str()},
        {"AEAD profile", material, str("\x00\x07", 2), str()},
        {"profile 0", material, str("\x00\x00", 2), str()},
        {"one profile byte", material, str("\x01", 1), str()},
        {"mki of 9 bytes", material, str("\x00\x01", 2), str("1:9")},
        {"mki without length", material, str("\x00\x01", 2), str("7")},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        str other_material = r.material;
        if (other_material.length() == 60)
            other_material.set_at(0, 0xEE);
        EXPECT_FALSE(set_srtp_keys(p, other_material, r.profile, r.mki, str("client")));
        EXPECT_EQ(p.srtp_send_key, keys_before);
        EXPECT_EQ(p.crypto_tag, 2);
    }
}

namespace {

class port_srtp_keys_test : public port_test {};

str key_material(unsigned char first)
{
    str key;
    for (int i = 0; i < 30; i++)
        key.append_char(char(first + i));
    return key;
}

int count_lines(const std::string& prefix)
{
    int n = 0;
    for (const std::string& t : captured_log())
        n += t.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// Nothing of the key, in hex or base64, is in any log line.
void expect_key_hidden(const str& key)
{
    const std::string hex = to_std(hex_encode(key, false));
    const std::string b64 = to_std(base64_encode(key, 0));
    const std::string b64_key = to_std(base64_encode(key.left(16), 0)).substr(0, 16);
    for (const std::string& t : captured_log()) {
        EXPECT_EQ(t.find(hex.substr(0, 16)), std::string::npos) << t;
        EXPECT_EQ(t.find(b64.substr(0, 16)), std::string::npos) << t;
        EXPECT_EQ(t.find(b64_key), std::string::npos) << t;
    }
}

// An RTP packet: version 2, payload type 0, sequence 1, the SSRC.
str rtp_packet(const str& ssrc)
{
    str p;
    const unsigned char header[8] = {0x80, 0x00, 0x00, 0x01, 0, 0, 0, 160};
    p.append_bytes(header, 8);
    p.append(ssrc);
    for (int i = 0; i < 160; i++)
        p.append_char(char(0xff));
    return p;
}

}  // namespace

TEST_F(port_srtp_keys_test, the_same_receive_key_keys_once)
{
    call_port& p = outgoing_port(40);
    p.crypto_suite = str("AES_CM_128_HMAC_SHA1_80");
    clear_log();
    p.srtp_receive_key = key_material(1);
    apply_srtp_rx_key(p);
    apply_srtp_rx_key(p);
    EXPECT_EQ(count_lines("Port 40: SRTP rx keys: "), 1);
    EXPECT_TRUE(log_has("Port 40: SRTP rx keys: AES_CM_128_HMAC_SHA1_80 " + to_std(srtp_key_fingerprint(key_material(1))),
                        true));
    EXPECT_TRUE(p.srtp_in.enabled);
    EXPECT_EQ(p.applied_receive_key, p.srtp_receive_key);
    expect_key_hidden(key_material(1));
}

TEST_F(port_srtp_keys_test, a_new_ssrc_alone_rekeys_the_send_context)
{
    call_port& p = outgoing_port(41);
    p.crypto_suite = str("AES_CM_128_HMAC_SHA1_80");
    clear_log();
    apply_srtp_tx_key(p);  // set-up took the key: keying it now logs nothing
    EXPECT_EQ(count_lines("Port 41: SRTP tx keys: "), 0);
    p.ssrc = str("\x01\x02\x03\x04", 4);
    apply_srtp_tx_key(p);
    EXPECT_EQ(count_lines("Port 41: SRTP tx keys: "), 1);
    EXPECT_TRUE(log_has("Port 41: SRTP tx keys: AES_CM_128_HMAC_SHA1_80 " +
                        to_std(srtp_key_fingerprint(p.srtp_send_key)) + " 01020304"));
    EXPECT_EQ(p.srtp_out.ssrc, p.ssrc);
    expect_key_hidden(p.srtp_send_key);

    // What the send context protects, a receive context with the same key
    // opens.
    call_port& q = outgoing_port(42);
    q.srtp_receive_key = p.srtp_send_key;
    apply_srtp_rx_key(q);
    p.srtp_out.tag_length = 10;
    q.srtp_in.tag_length = 10;
    str packet = protect_rtp(p.srtp_out, rtp_packet(p.ssrc), 1);
    EXPECT_EQ(unprotect_rtp(q.srtp_in, packet, false), srtp_ok);
    EXPECT_EQ(packet, rtp_packet(p.ssrc));
}

TEST_F(port_srtp_keys_test, after_clear_srtp_an_empty_key_does_nothing)
{
    call_port& p = outgoing_port(43);
    p.srtp_receive_key = key_material(7);
    apply_srtp_rx_key(p);
    clear_log();
    clear_srtp(p);
    EXPECT_TRUE(log_has("43: Clear SRTP"));
    EXPECT_TRUE(p.srtp_send_key.is_empty());
    EXPECT_TRUE(p.srtp_receive_key.is_empty());
    EXPECT_TRUE(p.crypto_suite.is_empty());
    EXPECT_TRUE(p.applied_receive_key.is_empty());
    EXPECT_TRUE(p.applied_send_key.is_empty());
    EXPECT_TRUE(p.applied_ssrc.is_empty());
    EXPECT_FALSE(p.srtp_in.enabled);
    EXPECT_FALSE(p.srtp_out.enabled);
    apply_srtp_rx_key(p);
    EXPECT_EQ(count_lines("Port 43: SRTP rx keys: "), 0);
    EXPECT_FALSE(p.srtp_in.enabled);
}

TEST_F(port_srtp_keys_test, a_key_text_that_is_no_full_key_switches_the_context_off)
{
    call_port& p = outgoing_port(44);
    p.srtp_receive_key = key_material(3);
    apply_srtp_rx_key(p);
    ASSERT_TRUE(p.srtp_in.enabled);
    p.srtp_in.tag_length = 4;
    p.srtp_receive_key = key_material(3).left(20);
    apply_srtp_rx_key(p);
    EXPECT_FALSE(p.srtp_in.enabled);
    EXPECT_EQ(p.srtp_in.tag_length, 4);
}

TEST_F(port_srtp_keys_test, a_reused_port_keeps_no_key_of_its_former_call)
{
    call_port& p = outgoing_port(45);
    p.srtp_receive_key = key_material(9);
    apply_srtp_rx_key(p);
    ASSERT_TRUE(p.srtp_in.enabled);
    p.clear();
    EXPECT_FALSE(p.srtp_in.enabled);
    EXPECT_TRUE(p.applied_receive_key.is_empty());
    call_port& again = outgoing_port(45);
    EXPECT_FALSE(again.srtp_in.enabled);
    // The new call's send key keys the send context afresh, at its first
    // use.
    EXPECT_EQ(again.applied_send_key, again.srtp_send_key);
    apply_srtp_tx_key(again);
    EXPECT_TRUE(again.srtp_out.enabled);
    again.srtp_receive_key = key_material(9);
    apply_srtp_rx_key(again);
    EXPECT_TRUE(again.srtp_in.enabled);
}
