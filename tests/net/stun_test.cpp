#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "core/codec.h"
#include "core/random.h"
#include "net/stun.h"
#include "support/log_capture.h"
#include "support/missing_tool.h"

namespace {

std::map<std::string, str> rfc5769_messages()
{
    std::map<std::string, str> out;
    std::ifstream in(std::string(PBX_TEST_DATA) + "/stun/rfc5769.txt");
    std::string name, hex;
    while (in >> name) {
        if (name[0] == '#') {
            std::getline(in, hex);
            continue;
        }
        in >> hex;
        out[name] = hex_decode(str(hex.c_str()));
    }
    return out;
}

const str password("VOkJxbRl1RmTxUk/WvJxBt");

std::string hex_of(const str& s)
{
    str h = hex_encode(s, false);
    return std::string(h.data(), size_t(h.length()));
}

}  // namespace

TEST(stun, rfc5769_samples_pass_both_checks)
{
    std::map<std::string, str> messages = rfc5769_messages();
    ASSERT_EQ(messages.size(), 3u);
    for (const auto& [name, bytes] : messages) {
        stun_message m(bytes, true);
        EXPECT_TRUE(m.valid) << name;
        EXPECT_TRUE(stun_has_magic_cookie(bytes));
        EXPECT_EQ(hex_of(m.transaction_id), "b7e7a701bc34d686fa87dfae") << name;
        EXPECT_TRUE(m.check_integrity(password)) << name;
        EXPECT_TRUE(m.check_fingerprint()) << name;
        EXPECT_FALSE(m.check_integrity(str("VOkJxbRl1RmTxUk/WvJxBu"))) << name;
        // One flipped bit anywhere before the fingerprint breaks it.
        for (int at = 20; at < bytes.length() - 8; at += 7) {
            str bad = bytes;
            bad.set_at(at, uint8_t(bad.at(at) ^ 0x10));
            EXPECT_FALSE(stun_message(bad, true).check_fingerprint()) << name << " " << at;
        }
    }
    stun_message request(messages["request"], true);
    EXPECT_EQ(request.type, stun_binding_request);
    EXPECT_EQ(request.attribute(stun_attribute_username), str("evtj:h6vY"));
    EXPECT_EQ(hex_of(request.attribute(stun_attribute_ice_controlled)), "932ff9b151263b36");
    EXPECT_EQ(hex_of(request.attribute(stun_attribute_priority)), "6e0001ff");
    // SOFTWARE (0x8022) is comprehension-optional and not kept.
    EXPECT_TRUE(request.unknown_attributes.is_empty());

    stun_message v4(messages["response_ipv4"], true);
    str ip4 = hex_decode(str("c0000201"));  // 192.0.2.1 port 32853
    EXPECT_EQ(v4.attribute(stun_attribute_xor_mapped_address),
              stun_xor_address_value(1, ip4, 32853, v4.transaction_id));
    stun_message v6(messages["response_ipv6"], true);
    str ip6 = hex_decode(str("20010db8123456780011223344556677"));
    EXPECT_EQ(v6.attribute(stun_attribute_xor_mapped_address),
              stun_xor_address_value(2, ip6, 32853, v6.transaction_id));
}

TEST(stun, encoding_integrity_and_fingerprint)
{
    stun_message m(stun_binding_success, hex_decode(str("b7e7a701bc34d686fa87dfae")), true);
    *m.slot(stun_attribute_username) = str("evtj:h6vY");
    *m.slot(stun_attribute_ice_controlled) = str("12345678");
    *m.slot(stun_attribute_xor_mapped_address) =
        stun_xor_address_value(1, hex_decode(str("7f000001")), 40000, m.transaction_id);
    *m.slot(stun_attribute_use_candidate) = str("x");
    *m.slot(stun_attribute_priority) = str("\x6e\x00\x01\xff", 4);  // never written
    m.set_integrity_key(password);
    m.set_fingerprint();
    str wire = m.encode();
    EXPECT_EQ(wire, m.raw);
    EXPECT_EQ(int(stun_message_type(wire)), stun_binding_success);
    EXPECT_EQ(wire.bytes()[2] << 8 | wire.bytes()[3], wire.length() - 20);
    stun_message back(wire, true);
    EXPECT_TRUE(back.valid);
    EXPECT_TRUE(back.check_integrity(password));
    EXPECT_TRUE(back.check_fingerprint());
    EXPECT_EQ(back.attribute(stun_attribute_use_candidate), str("use-candidate"));
    EXPECT_TRUE(back.attribute(stun_attribute_priority).is_empty());
    EXPECT_EQ(back.attribute(stun_attribute_username), str("evtj:h6vY"));

    // Integrity alone: the length counts up to MESSAGE-INTEGRITY.
    stun_message only(stun_binding_request, str(), true);
    EXPECT_EQ(only.transaction_id.length(), 12);
    *only.slot(stun_attribute_username) = str("a:b");
    only.set_integrity_key(str("pw"));
    stun_message only_back(only.encode(), true);
    EXPECT_TRUE(only_back.check_integrity(str("pw")));
    EXPECT_FALSE(only_back.check_fingerprint());

    // Padding: a 5-byte value is followed by 3 zero bytes, its length says 5.
    str a = stun_attribute(0x0006, str("abcde"));
    EXPECT_EQ(hex_of(a), "0006000561626364650000" "00");
    // Classic form: 16 random characters, no cookie.
    stun_message classic(stun_binding_request, str(), false);
    EXPECT_EQ(classic.transaction_id.length(), 16);
    *classic.slot(stun_attribute_change_request) = str('\0', 4);
    str c = classic.encode();
    EXPECT_EQ(c.length(), 20 + 8);
    EXPECT_FALSE(stun_has_magic_cookie(c) && c.substr(8, 12) == classic.transaction_id);
}

TEST(stun, parsing_edge_cases)
{
    start_log_capture();
    // Two USERNAMEs: the second wins. Unknown types: logged; below 0x8000
    // collected, from 0x8000 not. A truncated last attribute is taken as far
    // as the bytes go.
    str body = stun_attribute(0x0006, str("first")) + stun_attribute(0x0006, str("second")) +
               stun_attribute(0x0030, str("x")) + stun_attribute(0x8030, str("y"));
    str header = hex_decode(str("0001")) + str_from_uint_be(uint32_t(body.length()), 2) +
                 hex_decode(str("2112a442")) + str("abcdefghijkl");
    stun_message m(header + body, true);
    EXPECT_TRUE(m.valid);
    EXPECT_EQ(m.attribute(stun_attribute_username), str("second"));
    EXPECT_EQ(hex_of(m.unknown_attributes), "0030");
    EXPECT_TRUE(log_has("STUN: Unknown message attribute type 48"));
    EXPECT_TRUE(log_has("STUN: Unknown message attribute type 32816"));
    stop_log_capture();

    str truncated = header + stun_attribute(0x0006, str("abcdefgh")).left(7);
    stun_message t(truncated, true);
    EXPECT_FALSE(t.valid);
    EXPECT_FALSE(t.check_integrity(password));
    EXPECT_FALSE(t.check_fingerprint());

    // Short, empty and lying inputs never read past the bytes.
    for (const char* hex : {"", "00", "0001", "000100ff", "0001000021", "0101fffc2112a442000000000000000000000000"}) {
        str b = hex_decode(str(hex));
        for (bool cookie : {false, true}) {
            stun_message s(b, cookie);
            EXPECT_LE(s.transaction_id.length(), b.length());
            EXPECT_FALSE(s.check_integrity(password));
            EXPECT_FALSE(s.check_fingerprint());
        }
    }
    EXPECT_FALSE(stun_has_magic_cookie(hex_decode(str("00012112a4"))));
    EXPECT_EQ(stun_message_type(str("\x01", 1)), 0u);
}

TEST(stun, accepted_by_aioice)
{
    if (std::system("/usr/bin/python3 -c 'import aioice' 2>/dev/null") != 0)
        SKIP_FOR_MISSING_TOOL() << "python3-aioice is not installed (make setup)";
    // Our Binding request and success response, as the RTP thread builds
    // them, parsed by another STUN implementation with its own checks.
    stun_message request(stun_binding_request, str(), true);
    *request.slot(stun_attribute_username) = str("remote:local");
    *request.slot(stun_attribute_use_candidate) = str("use-candidate");
    request.set_integrity_key(str("remote-password"));
    request.set_fingerprint();
    stun_message response(stun_binding_success, request.transaction_id, true);
    *response.slot(stun_attribute_username) = str("remote:local");
    *response.slot(stun_attribute_ice_controlled) = str("12345678");
    *response.slot(stun_attribute_xor_mapped_address) =
        stun_xor_address_value(1, hex_decode(str("7f000001")), 4242, response.transaction_id);
    response.set_integrity_key(str("local-password"));
    response.set_fingerprint();
    std::string script =
        "import sys\n"
        "from aioice import stun\n"
        "req = stun.parse_message(bytes.fromhex(sys.argv[1]), integrity_key=b'remote-password')\n"
        "assert req.attributes['USERNAME'] == 'remote:local', req\n"
        "assert 'USE-CANDIDATE' in req.attributes and 'FINGERPRINT' in req.attributes\n"
        "res = stun.parse_message(bytes.fromhex(sys.argv[2]), integrity_key=b'local-password')\n"
        "assert res.attributes['XOR-MAPPED-ADDRESS'] == ('127.0.0.1', 4242), res\n"
        "assert res.transaction_id == req.transaction_id\n"
        "try:\n"
        "    stun.parse_message(bytes.fromhex(sys.argv[2]), integrity_key=b'wrong')\n"
        "    sys.exit(3)\n"
        "except ValueError:\n"
        "    pass\n"
        "print('ok')\n";
    std::string path = ::testing::TempDir() + "stun_check.py";
    std::ofstream(path) << script;
    std::string command = "/usr/bin/python3 " + path + " " + hex_of(request.encode()) + " " + hex_of(response.encode());
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {};
    std::string out;
    while (std::fgets(line, sizeof line, p))
        out += line;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, "ok\n");
}
