// The SRTP keys of a call port: a changed key reaches its context once, the
// log names suite and fingerprint but never the key, and a port cleared of
// SRTP stays cleared.
#include <gtest/gtest.h>

#include "core/codec.h"
#include "media/port_srtp.h"
#include "media/security/srtp.h"
#include "port_fixture.h"
#include "sip/port_dialog.h"
#include "support/log_capture.h"

namespace {

class port_srtp_test : public port_test {};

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

TEST_F(port_srtp_test, the_same_receive_key_keys_once)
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

TEST_F(port_srtp_test, a_new_ssrc_alone_rekeys_the_send_context)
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

TEST_F(port_srtp_test, after_clear_srtp_an_empty_key_does_nothing)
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

TEST_F(port_srtp_test, a_key_text_that_is_no_full_key_switches_the_context_off)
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

TEST_F(port_srtp_test, a_reused_port_keeps_no_key_of_its_former_call)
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
