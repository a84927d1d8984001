// NTLM client messages against the published examples of MS-NLMP section
// 4.2 (user "User", domain "Domain", password "Password", server challenge
// 0123456789abcdef) and DES against FIPS 81.
#include <gtest/gtest.h>

#include <string>

#include "core/codec.h"
#include "crypto/rc4.h"
#include "sip/ntlm.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), v.length()); }
std::string hex(const str& v) { return s(hex_encode(v, false)); }
str bytes(const char* hex_text) { return hex_decode(str(hex_text)); }

uint32_t le32_at(const str& b, int at)
{
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (uint32_t(b.at(at + 3)) << 24);
}

// The bytes a security buffer of the message points at.
str buffer_at(const str& message, int at)
{
    int length = message.at(at) | (message.at(at + 1) << 8);
    return message.substr(int(le32_at(message, at + 4)), length);
}

// Each byte followed by a zero byte, as Unicode names go on the wire.
str utf16(const char* text)
{
    str out;
    for (; *text; text++) {
        out.append_char(*text);
        out.append_char(0);
    }
    return out;
}

const char* challenge_v1 =
    "4e544c4d53535000020000000c000c0038000000338202e20123456789abcdef00000000000000000000000000000000"
    "06007017000000"
    "0f530065007200760065007200";
const char* target_info_hex =
    "02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000";
const char* challenge_v2 =
    "4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef000000000000000024002400440000000600"
    "7017000000"
    "0f53006500720076006500720002000c0044006f006d00610069006e0001000c0053006500720076006500720000000000";

TEST(ntlm_des, fips81_example_and_round_trip)
{
    // FIPS 81's key 0123456789ABCDEF carries parity in each low bit; the
    // 56 key bits are the upper seven of every byte.
    const uint8_t with_parity[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    uint64_t bits = 0;
    for (uint8_t b : with_parity)
        bits = (bits << 7) | (b >> 1);
    uint8_t key[7];
    for (int i = 0; i < 7; i++)
        key[i] = uint8_t(bits >> (48 - 8 * i));
    des_context des;
    des_set_key(des, key);
    str cipher = des_encrypt_block(des, "Now is t");
    EXPECT_EQ(hex(cipher), "3fa40e8a984d4815");
    EXPECT_EQ(s(des_decrypt_block(des, cipher)), "Now is t");
}

TEST(ntlm_responses, ms_nlmp_v1_and_v2_examples)
{
    EXPECT_EQ(hex(ntlm_lm_hash("Password")), "e52cac67419a9a224a3b108f3fa6cb6d");
    str nt_hash = ntlm_nt_hash("Password");
    EXPECT_EQ(hex(nt_hash), "a4f49c406510bdcab6824ee7c30fd852");
    str challenge = bytes("0123456789abcdef");
    EXPECT_EQ(hex(ntlm_des_response(nt_hash, challenge)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(hex(ntlm_des_response(ntlm_lm_hash("Password"), challenge)),
              "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");

    ntlm_context c;
    c.server_challenge = challenge;
    c.user_domain = "Domain";
    c.target_info = bytes(target_info_hex);
    str response = ntlm_v2_response(c, nt_hash, "User", bytes("aaaaaaaaaaaaaaaa"), bytes("0000000000000000"));
    EXPECT_EQ(hex(response.left(16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(hex(c.session_base_key), "8de40ccadbc14a82f15cb0ad0de95ca3");
    EXPECT_EQ(hex(response.substr_from(16)),
              std::string("0101000000000000") + "0000000000000000" + "aaaaaaaaaaaaaaaa" + "00000000" +
                  target_info_hex + "00000000");
}

TEST(ntlm_messages, negotiate_and_flag_names)
{
    str negotiate = ntlm_negotiate_message();
    EXPECT_EQ(hex(negotiate), "4e544c4d53535000010000000202000000000000200000000000000020000000");
    EXPECT_EQ(s(ntlm_flag_names(0x00000205)), "NEGOTIATE_UNICODE REQUEST_TARGET NEGOTIATE_NTLM");
    EXPECT_EQ(s(ntlm_flag_names(0x00000008)), "");  // a bit without a name
    EXPECT_EQ(s(ntlm_flag_names(0xe2088000)),
              "NEGOTIATE_ALWAYS_SIGN NEGOTIATE_NTLM2_KEY NEGOTIATE_128 NEGOTIATE_KEY_EXCHANGE NEGOTIATE_56");
}

TEST(ntlm_messages, v1_authenticate_carries_the_published_responses)
{
    ntlm_context c;
    c.parse_challenge(base64_encode(bytes(challenge_v1), 1000), false, 0);
    ASSERT_TRUE(c.parsed);
    EXPECT_EQ(s(c.user_domain), "Server");  // UTF-16 target name, low bytes
    EXPECT_EQ(hex(c.server_challenge), "0123456789abcdef");
    EXPECT_EQ(c.flags, 0xe2028233u);

    str message = base64_decode(ntlm_authenticate_message(c, "Domain\\User", "Password"));
    ASSERT_GE(message.length(), 64);
    EXPECT_EQ(hex(message.left(12)), "4e544c4d5353500003000000");
    EXPECT_EQ(le32_at(message, 32), 64u);  // the domain, first in the payload, right after the header
    EXPECT_EQ(hex(buffer_at(message, 12)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(hex(buffer_at(message, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(hex(buffer_at(message, 28)), hex(utf16("Domain")));
    EXPECT_EQ(hex(buffer_at(message, 36)), hex(utf16("User")));
    EXPECT_TRUE(buffer_at(message, 44).is_empty());
    EXPECT_EQ(hex(c.session_base_key), "d87262b0cde4b1cb7499becccdf10784");

    // Key exchange was offered: the session key is the exported key under
    // RC4 with the session base key.
    str sealed = buffer_at(message, 52);
    ASSERT_EQ(sealed.length(), 16);
    rc4_state rc4;
    rc4_init(rc4, c.session_base_key);
    EXPECT_EQ(s(rc4_crypt(rc4, sealed)), s(c.exported_session_key));
    uint32_t flags = le32_at(message, 60);
    EXPECT_EQ(flags, c.flags);
    EXPECT_TRUE(flags & 0x00000001);   // unicode kept
    EXPECT_TRUE(flags & 0x00000200);   // NTLM: not v2
    EXPECT_TRUE(flags & 0x40000000);   // key exchange kept
    EXPECT_FALSE(flags & 0x00000020);  // seal is not asked for
}

TEST(ntlm_messages, v2_authenticate_reads_target_info_and_splits_the_user)
{
    ntlm_context c;
    c.parse_challenge(base64_encode(bytes(challenge_v2), 1000), true, 0);
    ASSERT_TRUE(c.parsed);
    EXPECT_EQ(s(c.nb_domain), "Domain");
    EXPECT_EQ(s(c.nb_computer), "Server");
    EXPECT_EQ(hex(c.target_info), target_info_hex);

    struct {
        const char* user;
        const char* domain;
        const char* name;
    } cases[] = {
        {"Domain\\User", "Domain", "User"},
        {"User", "Server", "User"},         // the challenge's target name
        {"\\User", "Server", "\\User"},     // a leading backslash belongs to the name
        {"a\\b\\c", "a", "b"},
    };
    for (const auto& k : cases) {
        ntlm_context v2;
        v2.parse_challenge(base64_encode(bytes(challenge_v2), 1000), true, 1700000000);
        str message = base64_decode(ntlm_authenticate_message(v2, k.user, "Password"));
        EXPECT_EQ(s(v2.user_domain), k.domain) << k.user;
        EXPECT_TRUE(buffer_at(message, 12).is_empty()) << k.user;  // no LM response with v2
        str nt = buffer_at(message, 20);
        // The blob's time stamp: 1700000000 s after 1970 in 100 ns since 1601.
        uint64_t stamp = le32_at(nt, 24) | (uint64_t(le32_at(nt, 28)) << 32);
        EXPECT_EQ(stamp, 1700000000ull * 10000000 + 116444736000000000ull) << k.user;
        EXPECT_EQ(s(nt.substr(32, 8)), s(v2.client_challenge)) << k.user;
        EXPECT_EQ(hex(buffer_at(message, 36)), hex(utf16(k.name)))
            << k.user;
        EXPECT_FALSE(le32_at(message, 60) & 0x00000200) << k.user;  // NTLM off with v2
    }
}

TEST(ntlm_messages, oem_challenge_sends_plain_names)
{
    // Same challenge with OEM instead of Unicode and a plain target name.
    str raw = bytes("4e544c4d5353500002000000060006003800000002820200"
                    "0123456789abcdef0000000000000000000000000000000006007017000000"
                    "0f536572766572");
    ntlm_context c;
    c.parse_challenge(base64_encode(raw, 1000), false, 0);
    ASSERT_TRUE(c.parsed);
    EXPECT_EQ(s(c.user_domain), "Server");
    str message = base64_decode(ntlm_authenticate_message(c, "User", "Password"));
    EXPECT_EQ(s(buffer_at(message, 28)), "Server");
    EXPECT_EQ(s(buffer_at(message, 36)), "User");
    EXPECT_TRUE(le32_at(message, 60) & 0x00000002);
}

TEST(ntlm_messages, malformed_challenges_are_not_read)
{
    std::string good = challenge_v2;
    struct {
        const char* what;
        std::string hex_text;
    } cases[] = {
        {"wrong signature", "4e544c4d53535001" + good.substr(16)},
        {"type 3", good.substr(0, 16) + "03" + good.substr(18)},
        {"too short", good.substr(0, 60)},
        {"target name past the end", good.substr(0, 24) + "ff00ff00" + good.substr(32)},
        {"target info offset past the end", good.substr(0, 88) + "ffff0000" + good.substr(96)},
        {"entry longer than its buffer", good.substr(0, 140) + "ff00" + good.substr(144)},
    };
    for (const auto& k : cases) {
        ntlm_context c;
        c.parse_challenge(base64_encode(bytes(k.hex_text.c_str()), 1000), true, 0);
        EXPECT_FALSE(c.parsed) << k.what;
    }
}

TEST(ntlm_signatures, version_sequence_and_checksum)
{
    str key = bytes("55555555555555555555555555555555");
    str signature = ntlm_sign("Plaintext", key);
    ASSERT_EQ(signature.length(), 32);
    EXPECT_EQ(s(signature.left(8)), "01000000");
    EXPECT_EQ(s(signature).find_first_not_of("0123456789abcdef"), std::string::npos);

    str ess = ntlm_sign_ess("Plaintext", key, key);
    ASSERT_EQ(ess.length(), 32);
    EXPECT_EQ(s(ess.left(8)), "01000000");
    EXPECT_EQ(s(ess.right(8)), "64000000");
    EXPECT_EQ(s(ess), s(ntlm_sign_ess("Plaintext", key, key)));  // no random part
    EXPECT_NE(s(ess), s(ntlm_sign_ess("Plaintexu", key, key)));

    ntlm_context c;
    c.flags = 0x00080000 | 0x20000000;
    EXPECT_TRUE(c.has_ess128());
    c.flags = 0x00080000;
    EXPECT_FALSE(c.has_ess128());
}

}  // namespace
