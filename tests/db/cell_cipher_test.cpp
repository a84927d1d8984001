#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "core/codec.h"
#include "crypto/aes.h"
#include "db/cell_cipher.h"
#include "db/table.h"
#include "db_fixture.h"
#include "system/registry.h"

namespace {

std::string unhex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

std::map<std::string, std::string> read_vector(const std::string& file)
{
    std::map<std::string, std::string> fields;
    std::string text = read_whole(std::string(PBX_TEST_DATA) + "/" + file);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t eq = line.find(" = ");
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        fields[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return fields;
}

// Setting 0 such that the column key becomes key (16 bytes).
void use_column_key(const std::string& key)
{
    str constant = base64_decode(str(column_key_constant_default));
    str random = from_std(key) ^ constant;
    ctrl_write_registry(setting_random, base64_encode(random, 1 << 20), false);
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

class cell_cipher : public db_test {};

}  // namespace

TEST_F(cell_cipher, aes_cfb128_reproduces_the_nist_vector)
{
    auto v = read_vector("db/cfb128_aes128.txt");
    std::string key = unhex(v["KEY"]), iv = unhex(v["IV"]), plain = unhex(v["PLAINTEXT"]);
    std::string expected = unhex(v["CIPHERTEXT"]);
    // Mode 1 is CFB with 128-bit segments.
    aes_cipher enc;
    enc.init(128, 1);
    enc.set_encrypt_key(from_std(key), from_std(iv));
    EXPECT_EQ(hex(to_std(enc.encrypt(from_std(plain), str(), str()))), hex(expected));
    aes_cipher dec;
    dec.init(128, 1);
    dec.set_decrypt_key(from_std(key), from_std(iv));
    EXPECT_EQ(hex(to_std(dec.decrypt(from_std(expected), str(), str()))), hex(plain));

    // The same through the cell cipher: the column key made equal to the
    // vector's key, the IV drawn from a counting source (00..0f).
    use_column_key(key);
    EXPECT_EQ(hex(to_std(column_key())), v["KEY"]);
    use_counting_random(0);
    str stored = encrypt_cell(from_std(plain));
    use_system_random();
    EXPECT_EQ(hex(to_std(stored)), v["IV"] + v["CIPHERTEXT"]);
    EXPECT_EQ(to_std(decrypt_cell(stored)), plain);
}

TEST_F(cell_cipher, a_cell_cut_from_a_row_file_decrypts_with_openssl)
{
    ctrl_write_registry(setting_random, str("ABEiM0RVZneImaq7zN3u/w=="), false);
    const std::string secret = "Tr0ub4dor&3, a secret longer than one block";
    table t(true);
    t.use_tlvb();
    t.add_column(str("password"), false, true);
    t.load(str("certificates"));
    t.set(1, str("password"), from_std(secret), save::now);
    std::string file = read_whole("certificates/1.xml");
    // "TLVB", header 0x8008, "password", 4-byte length, then the stored form.
    ASSERT_GE(file.size(), 18u + 16);
    ASSERT_EQ(file.substr(4, 2), std::string("\x80\x08", 2));
    uint32_t length = uint32_t(uint8_t(file[14])) << 24 | uint32_t(uint8_t(file[15])) << 16 |
                      uint32_t(uint8_t(file[16])) << 8 | uint8_t(file[17]);
    ASSERT_EQ(length, 16 + secret.size());
    std::string stored = file.substr(18, length);
    write_whole("cipher.bin", stored.substr(16));
    std::string key_hex = hex(to_std(column_key()).substr(0, 16));
    std::string command = "openssl enc -d -aes-128-cfb -K " + key_hex + " -iv " + hex(stored.substr(0, 16)) +
                          " -nopad -in cipher.bin";
    EXPECT_EQ(run(command), secret);
}

TEST_F(cell_cipher, stored_forms_and_their_lengths)
{
    ctrl_write_registry(setting_random, str("ABEiM0RVZneImaq7zN3u/w=="), false);
    str a = encrypt_cell(str("abc"));
    str b = encrypt_cell(str("abc"));
    EXPECT_EQ(a.length(), 19);
    EXPECT_NE(a, b);
    EXPECT_EQ(decrypt_cell(a), str("abc"));
    EXPECT_EQ(decrypt_cell(b), str("abc"));

    str empty = encrypt_cell(str());
    EXPECT_EQ(empty.length(), 16);
    EXPECT_EQ(decrypt_cell(empty), str());
    EXPECT_EQ(decrypt_cell(str("short")), str());

    // 17 bytes: the 17th byte uses only the first byte of the second key
    // stream block, so a 16-byte prefix encrypts the same under the same IV.
    std::string seventeen = "0123456789abcdefX";
    use_counting_random(0);
    str long_form = encrypt_cell(from_std(seventeen));
    use_counting_random(0);
    str short_form = encrypt_cell(from_std(seventeen.substr(0, 16)));
    EXPECT_EQ(long_form.length(), 33);
    EXPECT_EQ(to_std(long_form).substr(0, 32), to_std(short_form));
    EXPECT_EQ(to_std(decrypt_cell(long_form)), seventeen);
}

TEST_F(cell_cipher, a_changed_byte_changes_that_byte_and_garbles_the_next_block)
{
    ctrl_write_registry(setting_random, str("ABEiM0RVZneImaq7zN3u/w=="), false);
    std::string plain(40, 'p');
    std::string stored = to_std(encrypt_cell(from_std(plain)));
    stored[16] ^= 0x01;
    std::string back = to_std(decrypt_cell(from_std(stored)));
    ASSERT_EQ(back.size(), plain.size());
    EXPECT_EQ(back[0], char('p' ^ 0x01));
    EXPECT_EQ(back.substr(1, 15), plain.substr(1, 15));
    EXPECT_NE(back.substr(16, 16), plain.substr(16, 16));
    EXPECT_EQ(back.substr(32), plain.substr(32));
}

TEST_F(cell_cipher, the_key_follows_setting_zero)
{
    ctrl_write_registry(setting_random, str("ABEiM0RVZneImaq7zN3u/w=="), false);
    EXPECT_EQ(hex(to_std(column_key())), "5a2db3d44f1db418298e6e33f224bcf2");
    str stored = encrypt_cell(str("secret"));
    // Another installation's key reads other bytes of the same length.
    ctrl_write_registry(setting_random, str("AAAAAAAAAAAAAAAAAAAAAA=="), false);
    EXPECT_EQ(hex(to_std(column_key())), "5a3c91e70b48d26fa117c4883ef9520d");
    str other = decrypt_cell(stored);
    EXPECT_EQ(other.length(), 6);
    EXPECT_NE(other, str("secret"));
    // Bytes past the shorter operand are zero, not copied: an empty setting 0
    // gives a key of 16 zero bytes.
    ctrl_write_registry(setting_random, str(), false);
    EXPECT_EQ(hex(to_std(column_key())), std::string(32, '0'));
}
