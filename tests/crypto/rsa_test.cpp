#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "crypto/hash.h"
#include "crypto/rsa.h"
#include "test_util.h"

namespace {

const bytes sha256_prefix = from_hex("3031300d060960864801650304020105000420");

std::map<std::string, big_integer> read_key_fields(const std::string& name)
{
    std::map<std::string, big_integer> fields;
    std::ifstream f(test_data(name));
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::string field, hex;
        in >> field >> hex;
        if (hex.size() % 2)
            hex = "0" + hex;
        bytes b = from_hex(hex);
        fields[field] = big_integer::from_bytes(b.data(), b.size());
    }
    return fields;
}

rsa_key load_key(const std::string& name)
{
    auto f = read_key_fields(name);
    rsa_key key;
    key.set_private_values(f["d"], f["e"], f["n"], f["p"], f["q"]);
    return key;
}

bytes public_block(const rsa_key& key, const bytes& signature)
{
    big_integer s = big_integer::from_bytes(signature.data(), signature.size());
    return big_integer::mod_pow(s, key.public_exponent, key.modulus).to_byte_vector(key.block_size());
}

bytes digest_info(const bytes& hash)
{
    bytes d = sha256_prefix;
    d.insert(d.end(), hash.begin(), hash.end());
    return d;
}

bytes sha256_of(const std::string& text)
{
    bytes h(32);
    sha256_bytes(text.data(), text.size(), h.data());
    return h;
}

bool verify(const rsa_key& key, const bytes& signature, const bytes& data)
{
    bytes e = key.public_exponent.to_byte_vector(0), n = key.modulus.to_byte_vector(0);
    return rsa_verify_bytes(e.data(), e.size(), n.data(), n.size(), signature.data(), signature.size(), data.data(),
                            data.size(), false);
}

// Signs an arbitrary k-byte block with the raw private operation.
bytes sign_raw_block(const rsa_key& key, const bytes& block)
{
    big_integer m;
    EXPECT_TRUE(key.private_value(big_integer::from_bytes(block.data(), block.size()), m));
    return m.to_byte_vector(block.size());
}

bytes type1_block(size_t k, const bytes& data)
{
    bytes b(k, 0xff);
    b[0] = 0;
    b[1] = 1;
    b[k - data.size() - 1] = 0;
    std::copy(data.begin(), data.end(), b.end() - static_cast<long>(data.size()));
    return b;
}

} // namespace

TEST(rsa, signatures_verify_with_openssl_both_ways)
{
    rsa_key key = load_key("rsa2048.txt");
    ASSERT_EQ(key.block_size(), 256);
    temp_dir dir;
    bytes hash = sha256_of("the message");
    write_file(dir.file("hash"), hash);

    bytes ours = key.sign_bytes(digest_info(hash).data(), digest_info(hash).size());
    ASSERT_EQ(ours.size(), 256u);
    write_file(dir.file("ours.sig"), ours);
    int status = 0;
    std::string out = run_command("openssl pkeyutl -verify -pubin -inkey " + test_data("rsa2048_public.pem") +
                                      " -pkeyopt digest:sha256 -in " + dir.file("hash") + " -sigfile " +
                                      dir.file("ours.sig") + " 2>&1",
                                  &status);
    EXPECT_EQ(status, 0) << out;

    run_command("openssl pkeyutl -sign -inkey " + test_data("rsa2048.pem") + " -pkeyopt digest:sha256 -in " +
                    dir.file("hash") + " -out " + dir.file("theirs.sig"),
                &status);
    ASSERT_EQ(status, 0);
    bytes theirs = read_file_bytes(dir.file("theirs.sig"));
    EXPECT_EQ(theirs, ours); // PKCS#1 v1.5 signatures are deterministic
    EXPECT_TRUE(verify(key, theirs, digest_info(hash)));
    EXPECT_FALSE(verify(key, theirs, digest_info(sha256_of("another message"))));
}

TEST(rsa, altered_padding_or_digest_info_is_refused)
{
    rsa_key key = load_key("rsa2048.txt");
    bytes data = digest_info(sha256_of("payload"));
    bytes good = type1_block(256, data);
    ASSERT_TRUE(verify(key, sign_raw_block(key, good), data));

    std::vector<bytes> forged;
    bytes b = good;
    b[1] = 2; // block type
    forged.push_back(b);
    b = good;
    b[100] = 0xfe; // a padding byte
    forged.push_back(b);
    b = good;
    b[0] = 1; // leading byte
    forged.push_back(b);
    b = good;
    b[256 - 32 - 3] ^= 1; // inside the DigestInfo (its NULL parameters)
    forged.push_back(b);
    // Garbage between a short padding and the DigestInfo, hash still trailing.
    b = good;
    b[12] = 0;
    for (size_t i = 13; i < 256 - data.size(); i++)
        b[i] = static_cast<uint8_t>(i);
    forged.push_back(b);
    // Padding shorter than 8 bytes.
    bytes long_data(256 - 3 - 7, 0x42);
    forged.push_back(type1_block(256, long_data));
    for (size_t i = 0; i < forged.size(); i++)
        EXPECT_FALSE(verify(key, sign_raw_block(key, forged[i]), i + 1 == forged.size() ? long_data : data)) << i;

    // Signature of the wrong length, or not below the modulus.
    bytes sig = sign_raw_block(key, good);
    bytes longer = sig;
    longer.insert(longer.begin(), 0);
    EXPECT_FALSE(verify(key, longer, data));
    bytes n = key.modulus.to_byte_vector(256);
    EXPECT_FALSE(verify(key, n, data));
}

TEST(rsa, openssl_encryption_decrypts_with_the_private_operation)
{
    rsa_key key = load_key("rsa2048.txt");
    temp_dir dir;
    bytes secret(48);
    for (size_t i = 0; i < secret.size(); i++)
        secret[i] = static_cast<uint8_t>(3 + i);
    write_file(dir.file("secret"), secret);
    int status = 0;
    run_command("openssl pkeyutl -encrypt -pubin -inkey " + test_data("rsa2048_public.pem") + " -pkeyopt rsa_padding_mode:pkcs1 -in " +
                    dir.file("secret") + " -out " + dir.file("enc"),
                &status);
    ASSERT_EQ(status, 0);
    bytes enc = read_file_bytes(dir.file("enc"));
    ASSERT_EQ(enc.size(), 256u);
    big_integer m;
    ASSERT_TRUE(key.private_value(big_integer::from_bytes(enc.data(), enc.size()), m));
    bytes block = m.to_byte_vector(256);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 2);
    EXPECT_EQ(block[256 - 49], 0);
    EXPECT_EQ(bytes(block.end() - 48, block.end()), secret);
}

TEST(rsa, block_sizes_and_padding_limits)
{
    rsa_key key = load_key("rsa2048.txt");
    bytes data(51, 0x77);
    bytes sig = key.sign_bytes(data.data(), data.size());
    ASSERT_EQ(sig.size(), 256u);
    bytes block = public_block(key, sig);
    EXPECT_EQ(block, type1_block(256, data));
    EXPECT_EQ(std::count(block.begin(), block.end(), 0xff), 202);
    bytes too_long(254, 1);
    EXPECT_TRUE(key.sign_bytes(too_long.data(), too_long.size()).empty());
    bytes just_too_long(246, 1); // would leave 7 bytes of padding
    EXPECT_TRUE(key.sign_bytes(just_too_long.data(), just_too_long.size()).empty());
    bytes longest(245, 1);
    EXPECT_EQ(key.sign_bytes(longest.data(), longest.size()).size(), 256u);

    rsa_key big = load_key("rsa3072.txt");
    bytes hash = sha256_of("x");
    EXPECT_EQ(big.sign_bytes(digest_info(hash).data(), digest_info(hash).size()).size(), 384u);
}

TEST(rsa, private_result_keeps_leading_zeros_and_works_without_crt)
{
    rsa_key key = load_key("rsa2048.txt");
    // A message with leading zero bytes: encrypt it, then decrypt to 256 bytes.
    bytes msg(256, 0);
    msg[255] = 5;
    msg[200] = 9;
    big_integer c = big_integer::mod_pow(big_integer::from_bytes(msg.data(), msg.size()), key.public_exponent,
                                         key.modulus);
    big_integer m;
    ASSERT_TRUE(key.private_value(c, m));
    EXPECT_EQ(m.to_byte_vector(256), msg);

    auto f = read_key_fields("rsa2048.txt");
    rsa_key plain;
    plain.set_private_values(f["d"], f["e"], f["n"], big_integer_zero, big_integer_zero);
    EXPECT_TRUE(plain.exponent_p.is_zero());
    EXPECT_TRUE(plain.crt_coefficient_q.is_zero());
    big_integer m2;
    ASSERT_TRUE(plain.private_value(c, m2));
    EXPECT_EQ(m2, m);
}

TEST(rsa, faulty_crt_values_never_release_a_wrong_result)
{
    rsa_key key = load_key("rsa2048.txt");
    bytes msg = {1, 2, 3};
    big_integer c = big_integer::mod_pow(big_integer::from_bytes(msg.data(), msg.size()), key.public_exponent,
                                         key.modulus);
    rsa_key faulty = key;
    faulty.crt_coefficient_p = faulty.crt_coefficient_p + big_integer_one;
    big_integer m;
    ASSERT_TRUE(faulty.private_value(c, m));
    EXPECT_EQ(m.to_byte_vector(0), msg); // fell back to the plain exponent

    rsa_key broken = key;
    broken.exponent_p = broken.exponent_p + big_integer_one;
    broken.private_exponent = broken.private_exponent + big_integer_one;
    EXPECT_FALSE(broken.private_value(c, m));
}

TEST(rsa, public_op_limits_and_cache)
{
    rsa_key key = load_key("rsa2048.txt");
    bytes e = key.public_exponent.to_byte_vector(0), n = key.modulus.to_byte_vector(0);
    bytes data = digest_info(sha256_of("cached"));
    bytes sig = key.sign_bytes(data.data(), data.size());
    std::vector<uint8_t> result;
    size_t before = rsa_cache_size();
    ASSERT_TRUE(rsa_public_op_bytes(e.data(), e.size(), n.data(), n.size(), sig.data(), sig.size(), true, result));
    EXPECT_EQ(result.size(), 255u); // minimal: no leading zero byte
    EXPECT_EQ(result[0], 1);
    EXPECT_EQ(result[1], 0xff);
    ASSERT_TRUE(rsa_public_op_bytes(e.data(), e.size(), n.data(), n.size(), sig.data(), sig.size(), true, result));
    EXPECT_EQ(rsa_cache_size(), before + 1);
    ASSERT_TRUE(rsa_public_op_bytes(e.data(), e.size(), n.data(), n.size(), sig.data(), sig.size(), false, result));
    EXPECT_EQ(rsa_cache_size(), before + 1);

    bytes e4 = {1, 0, 0, 1}, n513(513, 0xff), e3 = {1, 0, 1}, n512(512, 0xff);
    EXPECT_FALSE(rsa_public_op_bytes(e4.data(), e4.size(), n.data(), n.size(), sig.data(), sig.size(), false, result));
    EXPECT_FALSE(
        rsa_public_op_bytes(e3.data(), e3.size(), n513.data(), n513.size(), sig.data(), sig.size(), false, result));
    EXPECT_TRUE(
        rsa_public_op_bytes(e3.data(), e3.size(), n512.data(), n512.size(), sig.data(), sig.size(), false, result));
    EXPECT_FALSE(rsa_public_op_bytes(e3.data(), e3.size(), n.data(), n.size(), sig.data(), 0, false, result));
}

TEST(rsa, blinded_results_stay_right_across_blinding_refreshes)
{
    // The blinding pair is squared after each use and drawn again every few
    // uses; copies of a key share it. Every result must still be exact.
    rsa_key key = load_key("rsa2048.txt");
    rsa_key copy = key;
    for (int i = 0; i < 70; i++) {
        bytes msg(256, 0);
        for (size_t j = 1; j < msg.size(); j++)
            msg[j] = static_cast<uint8_t>(i * 31 + j * 7);
        big_integer plain = big_integer::from_bytes(msg.data(), msg.size());
        big_integer c = big_integer::mod_pow(plain, key.public_exponent, key.modulus), m;
        ASSERT_TRUE((i % 2 ? copy : key).private_value(c, m)) << i;
        EXPECT_EQ(m, plain) << i;
    }
}

// New keys: a 2048-bit modulus of two primes of 1024 bits, e = 65537, d
// the inverse of e, different every time, and signatures that verify.
TEST(rsa_generate_key, makes_working_keys_that_differ)
{
    rsa_key first, second;
    ASSERT_TRUE(rsa_generate_key(2048, first));
    ASSERT_TRUE(rsa_generate_key(2048, second));
    for (const rsa_key* key : {&first, &second}) {
        EXPECT_EQ(key->modulus.bit_length(), 2048);
        EXPECT_EQ(key->block_size(), 256);
        EXPECT_EQ(key->prime_p.bit_length(), 1024);
        EXPECT_EQ(key->prime_q.bit_length(), 1024);
        EXPECT_TRUE(key->prime_p * key->prime_q == key->modulus);
        EXPECT_TRUE(key->public_exponent == big_integer(65537));
        const big_integer phi = (key->prime_p - big_integer_one) * (key->prime_q - big_integer_one);
        EXPECT_TRUE((key->private_exponent * key->public_exponent) % phi == big_integer_one);
        const bytes info = digest_info(sha256_of("signed by a new key"));
        const bytes signature = key->sign_bytes(info.data(), info.size());
        ASSERT_EQ(signature.size(), 256u);
        EXPECT_TRUE(verify(*key, signature, info));
    }
    EXPECT_FALSE(first.modulus == second.modulus);
    rsa_key untouched;
    EXPECT_FALSE(rsa_generate_key(511, untouched));
    EXPECT_FALSE(rsa_generate_key(2047, untouched));
    EXPECT_TRUE(untouched.modulus.is_zero());
}
