#include <gtest/gtest.h>

#include <cstring>
#include <srtp2/srtp.h>
#include <string>
#include <vector>

#include "core/codec.h"
#include "media/security/sdes.h"
#include "media/security/srtp.h"
#include "support/log_capture.h"
#include "support/std_text.h"

namespace {
}  // namespace

namespace {

str hex(const char* text) { return hex_decode(str(text)); }

std::string hex_of(const str& s)
{
    str h = hex_encode(s, true);
    return std::string(h.data(), size_t(h.length()));
}

const char* const master_key_hex = "E1F97A0D3E018BE0D64FA32C06DE4139";
const char* const master_salt_hex = "0EC675AD498AFEEBB6960B3AABE6";

str rtp_packet(uint16_t sequence, uint32_t ssrc, int payload_bytes)
{
    str p;
    unsigned char* b = p.writable(12 + payload_bytes);
    b[0] = 0x80;
    b[1] = 0;  // PCMU
    b[2] = uint8_t(sequence >> 8);
    b[3] = uint8_t(sequence);
    uint32_t ts = uint32_t(sequence) * 160u;
    b[4] = uint8_t(ts >> 24);
    b[5] = uint8_t(ts >> 16);
    b[6] = uint8_t(ts >> 8);
    b[7] = uint8_t(ts);
    b[8] = uint8_t(ssrc >> 24);
    b[9] = uint8_t(ssrc >> 16);
    b[10] = uint8_t(ssrc >> 8);
    b[11] = uint8_t(ssrc);
    for (int i = 0; i < payload_bytes; i++)
        b[12 + i] = uint8_t(i * 7 + sequence);
    return p;
}

// A sender report with one report block and an SDES CNAME.
str rtcp_packet(uint32_t ssrc, int n)
{
    str p;
    unsigned char* b = p.writable(28 + 12);
    std::memset(b, 0, 40);
    b[0] = 0x80;
    b[1] = 200;
    b[3] = 6;
    b[4] = uint8_t(ssrc >> 24);
    b[5] = uint8_t(ssrc >> 16);
    b[6] = uint8_t(ssrc >> 8);
    b[7] = uint8_t(ssrc);
    for (int i = 8; i < 28; i++)
        b[i] = uint8_t(i + n);
    b[28] = 0x81;
    b[29] = 202;
    b[31] = 2;
    std::memcpy(b + 32, b + 4, 4);
    b[36] = 1;
    b[37] = 2;
    b[38] = 'a';
    b[39] = 'b';
    return p;
}

struct libsrtp_session {
    srtp_t session = nullptr;
    libsrtp_session(const str& key_material, int tag_length, bool inbound, bool rtcp_encrypted)
    {
        srtp_init();
        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof policy);
        if (tag_length == 4)
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
        else
            srtp_crypto_policy_set_rtp_default(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        if (!rtcp_encrypted)
            policy.rtcp.sec_serv = sec_serv_auth;
        policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
        static unsigned char key[30];
        std::memcpy(key, key_material.bytes(), 30);
        policy.key = key;
        policy.window_size = 128;
        policy.next = nullptr;
        EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
    }
    ~libsrtp_session() { srtp_dealloc(session); }

    str protect(const str& packet, bool rtcp)
    {
        std::vector<unsigned char> buf(size_t(packet.length()) + SRTP_MAX_TRAILER_LEN);
        std::memcpy(buf.data(), packet.bytes(), size_t(packet.length()));
        int len = packet.length();
        srtp_err_status_t st = rtcp ? srtp_protect_rtcp(session, buf.data(), &len) : srtp_protect(session, buf.data(), &len);
        EXPECT_EQ(st, srtp_err_status_ok);
        return str(buf.data(), len);
    }
    bool unprotect(str& packet, bool rtcp)
    {
        std::vector<unsigned char> buf(packet.bytes(), packet.bytes() + packet.length());
        int len = packet.length();
        srtp_err_status_t st =
            rtcp ? srtp_unprotect_rtcp(session, buf.data(), &len) : srtp_unprotect(session, buf.data(), &len);
        if (st != srtp_err_status_ok)
            return false;
        packet = str(buf.data(), len);
        return true;
    }
};

str key_material() { return hex(master_key_hex) + hex(master_salt_hex); }

void key_context(srtp_context& c, int tag_length, uint32_t own_ssrc)
{
    str material = key_material();
    c.clear();
    c.tag_length = tag_length;
    c.set_key(material.left(16), material.substr(16, 14), own_ssrc ? str_from_uint_be(own_ssrc, 4) : str('\0', 4));
}

}  // namespace

TEST(srtp_cipher, rfc3711_b2_keystream)
{
    srtp_cipher c;
    c.set_key(hex("2B7E151628AED2A6ABF7158809CF4F3C"), hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD"));
    str ks = c.crypt(str('\0', 48));
    EXPECT_EQ(hex_of(ks), "E03EAD0935C95E80E166B16DD92B4EB4"
                          "D23513162B02D0F72A43A2FE4A5F97AB"
                          "41E95B3BB0A2E8DD477901E4FCA894C0");
    c.counter_block[14] = 0xFE;
    c.counter_block[15] = 0xFF;
    EXPECT_EQ(hex_of(c.crypt(str('\0', 48))), "EC8CDF7398607CB0F2D21675EA9EA1E4"
                                               "362B7C3C6773516318A077D7FC5073AE"
                                               "6A2CC3787889374FBEB4C81B17BA6C44");
    // A 17-byte input takes two blocks; the next call starts a fresh one.
    c.counter_block[14] = 0;
    c.counter_block[15] = 0;
    c.crypt(str('\0', 17));
    EXPECT_EQ(c.counter_block[15], 2);
    EXPECT_EQ(hex_of(c.crypt(str('\0', 16))), "41E95B3BB0A2E8DD477901E4FCA894C0");
    // The counter carries from byte 15 into byte 14 after 256 blocks.
    c.counter_block[14] = 0;
    c.counter_block[15] = 0;
    c.crypt(str('\0', 256 * 16));
    EXPECT_EQ(c.counter_block[14], 1);
    EXPECT_EQ(c.counter_block[15], 0);
    EXPECT_TRUE(c.crypt(str()).is_empty());
}

TEST(srtp_cipher, rfc3711_b3_key_derivation)
{
    srtp_cipher c;
    c.set_key(hex(master_key_hex), hex(master_salt_hex));
    c.derive_rtp_keys(hex(master_salt_hex));
    EXPECT_EQ(hex_of(c.session_key), "C61E7A93744F39EE10734AFE3FF7A087");
    EXPECT_EQ(hex_of(c.session_salt.left(14)), "30CBBC08863D8C85D49DB34A9AE1");
    EXPECT_EQ(hex_of(c.auth_key), "CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4");
    EXPECT_EQ(c.key, c.session_key);
}

TEST(srtp, interoperates_with_libsrtp2_both_ways)
{
    for (int tag_length : {10, 4}) {
        for (bool encrypted_rtcp : {true, false}) {
            SCOPED_TRACE("tag " + std::to_string(tag_length) + (encrypted_rtcp ? " E" : " no E"));
            // Ours sends, libsrtp2 receives, across a sequence number wrap.
            srtp_context send;
            key_context(send, tag_length, 0x11223344);
            libsrtp_session peer_in(key_material(), tag_length, true, encrypted_rtcp);
            for (uint32_t index = 65530; index < 65542; index++) {
                str plain = rtp_packet(uint16_t(index), 0x11223344, 160);
                str wire = protect_rtp(send, plain, index);
                ASSERT_EQ(wire.length(), plain.length() + tag_length);
                ASSERT_TRUE(peer_in.unprotect(wire, false)) << index;
                EXPECT_EQ(wire, plain);
            }
            // Every SRTCP packet this system sends is encrypted (E set).
            for (uint32_t i = 1; i < 4 && encrypted_rtcp; i++) {
                str plain = rtcp_packet(0x11223344, int(i));
                str wire = protect_rtcp(send, plain, i);
                ASSERT_TRUE(peer_in.unprotect(wire, true));
                EXPECT_EQ(wire, plain);
            }

            // libsrtp2 sends, ours receives.
            srtp_context receive;
            key_context(receive, tag_length, 0);
            libsrtp_session peer_out(key_material(), tag_length, false, encrypted_rtcp);
            for (uint32_t index = 65530; index < 65542; index++) {
                str plain = rtp_packet(uint16_t(index), 0x55667788, 100);
                str wire = peer_out.protect(plain, false);
                ASSERT_EQ(unprotect_rtp(receive, wire, false), srtp_ok) << index;
                EXPECT_EQ(wire, plain);
            }
            EXPECT_EQ(receive.roc, 1);
            for (int i = 0; i < 3; i++) {
                str plain = rtcp_packet(0x55667788, i);
                str wire = peer_out.protect(plain, true);
                // The E flag says whether the packet was encrypted.
                EXPECT_EQ((wire.at(wire.length() - 14) & 0x80) != 0, encrypted_rtcp);
                ASSERT_EQ(unprotect_rtcp(receive, wire), srtp_ok);
                EXPECT_EQ(wire, plain);
            }
        }
    }
}

TEST(srtp, tampered_and_replayed_packets_are_dropped)
{
    start_log_capture();
    srtp_context send, receive;
    key_context(send, 10, 0x01020304);
    key_context(receive, 10, 0);
    for (uint32_t i = 1; i <= 10; i++) {
        str wire = protect_rtp(send, rtp_packet(uint16_t(i), 0x01020304, 40), i);
        wire.set_at(20, uint8_t(wire.at(20) ^ 1));
        str before = wire;
        ASSERT_EQ(unprotect_rtp(receive, wire, false), srtp_bad_tag);
        EXPECT_EQ(wire, before);
        note_srtp_drop(7, receive);
        if (i == 2) {
            EXPECT_TRUE(captured_log().empty());
        }
    }
    EXPECT_TRUE(log_has("Port 7: Dropped 10 SRTP packets with wrong MAC"));
    stop_log_capture();

    str good = protect_rtp(send, rtp_packet(20, 0x01020304, 40), 20);
    str copy = good;
    EXPECT_EQ(unprotect_rtp(receive, good, false), srtp_ok);
    EXPECT_EQ(unprotect_rtp(receive, copy, false), srtp_replayed);
    // Older than the window, and out of order inside it.
    for (uint32_t i = 21; i < 100; i++) {
        str p = protect_rtp(send, rtp_packet(uint16_t(i), 0x01020304, 40), i);
        if (i != 60) {
            ASSERT_EQ(unprotect_rtp(receive, p, false), srtp_ok);
        }
    }
    str late = protect_rtp(send, rtp_packet(60, 0x01020304, 40), 60);
    EXPECT_EQ(unprotect_rtp(receive, late, false), srtp_ok);
    str too_old = protect_rtp(send, rtp_packet(30, 0x01020304, 40), 30);
    EXPECT_EQ(unprotect_rtp(receive, too_old, false), srtp_replayed);

    str rtcp = protect_rtcp(send, rtcp_packet(0x01020304, 1), 5);
    str rtcp_copy = rtcp;
    EXPECT_EQ(unprotect_rtcp(receive, rtcp), srtp_ok);
    EXPECT_EQ(unprotect_rtcp(receive, rtcp_copy), srtp_replayed);
    str short_rtcp = str('\x80', 20);
    EXPECT_NE(unprotect_rtcp(receive, short_rtcp), srtp_ok);
}

TEST(srtp, mki_key_change_and_tag_lengths)
{
    // A peer's 4-byte MKI sits before the tag, unauthenticated.
    srtp_context send, receive;
    key_context(send, 10, 0x0A0B0C0D);
    key_context(receive, 10, 0);
    receive.mki_length = 4;
    str wire = protect_rtp(send, rtp_packet(9, 0x0A0B0C0D, 50), 9);
    str with_mki = wire.left(wire.length() - 10) + str("\x00\x00\x00\x01", 4) + wire.right(10);
    ASSERT_EQ(unprotect_rtp(receive, with_mki, false), srtp_ok);
    EXPECT_EQ(with_mki, rtp_packet(9, 0x0A0B0C0D, 50));
    str rtcp = protect_rtcp(send, rtcp_packet(0x0A0B0C0D, 0), 1);
    str rtcp_mki = rtcp.left(rtcp.length() - 10) + str("\x00\x00\x00\x01", 4) + rtcp.right(10);
    ASSERT_EQ(unprotect_rtcp(receive, rtcp_mki), srtp_ok);

    // _32: 4-byte SRTP tag, 10-byte SRTCP tag.
    srtp_context s32;
    key_context(s32, 4, 1);
    EXPECT_EQ(protect_rtp(s32, rtp_packet(1, 1, 10), 1).length(), 12 + 10 + 4);
    EXPECT_EQ(protect_rtcp(s32, rtcp_packet(1, 0), 1).length(), 40 + 4 + 10);

    // A packet protected under the old key is dropped after a key change.
    srtp_context r2;
    key_context(r2, 10, 0);
    str old = protect_rtp(send, rtp_packet(50, 0x0A0B0C0D, 20), 50);
    str other = key_material();
    other.set_at(0, uint8_t(other.at(0) ^ 0xFF));
    r2.set_key(other.left(16), other.substr(16, 14), str('\0', 4));
    EXPECT_EQ(unprotect_rtp(r2, old, false), srtp_bad_tag);

    // Without a tag (allowed suites only) the packets are decrypted unchecked.
    srtp_context s0, r0;
    key_context(s0, 0, 5);
    key_context(r0, 0, 0);
    for (uint32_t index = 65534; index < 65540; index++) {
        str p = protect_rtp(s0, rtp_packet(uint16_t(index), 5, 30), index);
        ASSERT_EQ(unprotect_rtp(r0, p, false), srtp_ok);
        EXPECT_EQ(p, rtp_packet(uint16_t(index), 5, 30));
    }
    EXPECT_EQ(r0.roc, 1);
}

TEST(sdes, crypto_lines)
{
    const str key30 = base64_encode(key_material(), 18);
    struct {
        std::string value;
        bool usable;
        int tag_length;
        int mki_length;
    } cases[] = {
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + to_std(key30), true, 10, 0},
        {"2 AES_CM_128_HMAC_SHA1_32 inline:" + to_std(key30) + "|2^20|1:4", true, 4, 4},
        {"3 AES_CM_128_HMAC_SHA1_80 inline:" + to_std(key30) + "|1:4", true, 10, 4},
        {"1 AES_CM_128_HMAC_SHA1_0 inline:" + to_std(key30), false, 0, 0},  // unauthenticated: refused
        {"1 AES_256_CM_HMAC_SHA1_80 inline:" + to_std(key30), false, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + to_std(base64_encode(key_material().left(29), 18)), false, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + to_std(base64_encode(key_material() + str("x"), 18)), false, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:", false, 0, 0},
        {"x AES_CM_128_HMAC_SHA1_80 inline:" + to_std(key30), false, 0, 0},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + to_std(key30) + "|2^20|a:4", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        sdes_crypto out;
        bool usable = parse_sdes_crypto(str(c.value.c_str()), out);
        EXPECT_EQ(usable, c.usable) << c.value;
        if (usable) {
            EXPECT_EQ(out.key_material, key_material());
            EXPECT_EQ(out.tag_length, c.tag_length);
            EXPECT_EQ(out.mki_length, c.mki_length);
        }
    }
    srtp_allow_unauthenticated = true;
    sdes_crypto out;
    EXPECT_TRUE(parse_sdes_crypto(str(("1 AES_CM_128_HMAC_SHA1_0 inline:" + to_std(key30)).c_str()), out));
    srtp_allow_unauthenticated = false;

    std::vector<str> lines = {str("1 BOGUS inline:x"), str(("2 AES_CM_128_HMAC_SHA1_32 inline:" + to_std(key30)).c_str())};
    ASSERT_TRUE(choose_sdes_crypto(lines, out));
    EXPECT_EQ(out.tag, 2);
    EXPECT_FALSE(choose_sdes_crypto({str("1 BOGUS inline:x")}, out));

    str line = sdes_crypto_line(1, str("AES_CM_128_HMAC_SHA1_80"), key_material());
    EXPECT_EQ(to_std(line), "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + to_std(key30));
    EXPECT_EQ(key30.length(), 40);
    EXPECT_EQ(srtp_key_fingerprint(key_material()).length(), 8);
}

TEST(sdes, crypto_line_spells_the_key_as_base64_does)
{
    // The line is written in one block; its key text must stay that of
    // base64_encode with 18 groups a line: padding for 1 and 2 bytes left
    // over, and a line break once a key needs more than 18 groups.
    struct row {
        int tag;
        const char* suite;
        int key_bytes;
    };
    const row rows[] = {
        {1, "AES_CM_128_HMAC_SHA1_80", 30}, {2, "AES_CM_128_HMAC_SHA1_32", 30}, {0, "X", 0},
        {7, "AES_CM_128_HMAC_SHA1_80", 1},  {12, "", 2},                        {-3, "S", 3},
        {123456, "S", 54},                  {9, "S", 55},                       {9, "S", 110},
    };
    for (const row& r : rows) {
        str key;
        unsigned char* p = key.writable(r.key_bytes);
        for (int i = 0; i < r.key_bytes; i++)
            p[i] = static_cast<unsigned char>(i * 37 + 11);
        str expected("a=crypto:");
        expected.append(str(r.tag, 1));
        expected.append_char(' ');
        expected.append(str(r.suite));
        expected.append_cstr(" inline:");
        expected.append(base64_encode(key, 18));
        EXPECT_EQ(to_std(sdes_crypto_line(r.tag, str(r.suite), key)), to_std(expected))
            << r.tag << " " << r.suite << " " << r.key_bytes;
    }
}
