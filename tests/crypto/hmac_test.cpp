#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/hmac.h"
#include "test_util.h"

namespace {

bytes hmac(hmac_kind kind, const bytes& key, const bytes& data)
{
    bytes out(hmac_size(kind));
    hmac_bytes(kind, key.data(), key.size(), data.data(), data.size(), out.data());
    return out;
}

bytes p_hash(hmac_kind kind, const bytes& secret, const bytes& seed, int length)
{
    return p_hash_bytes(kind, secret.data(), secret.size(), seed.data(), seed.size(), length);
}

bytes repeat(uint8_t b, size_t n)
{
    return bytes(n, b);
}

bytes counting(uint8_t from, uint8_t to)
{
    bytes b;
    for (int i = from; i <= to; i++)
        b.push_back(static_cast<uint8_t>(i));
    return b;
}

struct hmac_case {
    hmac_kind kind;
    bytes key;
    bytes data;
    std::string mac; // a shorter value checks only the leading bytes (truncation cases)
};

const std::string large_key = "Test Using Larger Than Block-Size Key - Hash Key First";
const std::string large_both = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-256), plus a key of exactly one
// block, which is used unchanged (value from python3's hmac module).
const std::vector<hmac_case>& cases()
{
    static const std::vector<hmac_case> c = {
        {hmac_kind::md5, repeat(0x0b, 16), ascii("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {hmac_kind::md5, ascii("Jefe"), ascii("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {hmac_kind::md5, repeat(0xaa, 16), repeat(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
        {hmac_kind::md5, counting(1, 25), repeat(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
        {hmac_kind::md5, repeat(0x0c, 16), ascii("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {hmac_kind::md5, repeat(0xaa, 80), ascii(large_key), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {hmac_kind::md5, repeat(0xaa, 80), ascii(large_both), "6f630fad67cda0ee1fb1f562db3aa53e"},
        {hmac_kind::sha1, repeat(0x0b, 20), ascii("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {hmac_kind::sha1, ascii("Jefe"), ascii("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {hmac_kind::sha1, repeat(0xaa, 20), repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {hmac_kind::sha1, counting(1, 25), repeat(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {hmac_kind::sha1, repeat(0x0c, 20), ascii("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {hmac_kind::sha1, repeat(0xaa, 80), ascii(large_key), "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {hmac_kind::sha1, repeat(0xaa, 80), ascii(large_both), "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        {hmac_kind::sha256, repeat(0x0b, 20), ascii("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {hmac_kind::sha256, ascii("Jefe"), ascii("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {hmac_kind::sha256, repeat(0xaa, 20), repeat(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {hmac_kind::sha256, counting(1, 25), repeat(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {hmac_kind::sha256, repeat(0x0c, 20), ascii("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {hmac_kind::sha256, repeat(0xaa, 131), ascii(large_key),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {hmac_kind::sha256, repeat(0xaa, 131),
         ascii("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
               "to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {hmac_kind::md5, counting(0, 63), ascii("exactly one block of key"), "f629a229bf483ab11e2b42932b266a73"},
        {hmac_kind::sha1, counting(0, 63), ascii("exactly one block of key"),
         "a2d53956ef9b9e90757f77f5d4e475d41308bff3"},
        {hmac_kind::sha256, counting(0, 63), ascii("exactly one block of key"),
         "aed89a53f83495834369f6c764db660e0e41d224347eb2b6f2054241399e36e2"},
    };
    return c;
}

// The PRF of openssl's TLS1-PRF key derivation, as bytes.
bytes openssl_tls_prf(const char* digest, const bytes& secret, const bytes& seed, int length)
{
    int status = 0;
    std::string out = run_command("openssl kdf -keylen " + std::to_string(length) + " -kdfopt digest:" + digest +
                                      " -kdfopt hexsecret:" + to_hex(secret) + " -kdfopt hexseed:" + to_hex(seed) +
                                      " TLS1-PRF",
                                  &status);
    EXPECT_EQ(status, 0) << out;
    return from_hex(out); // colons and the line break are skipped
}

} // namespace

TEST(hmac, published_vectors)
{
    for (const auto& c : cases()) {
        std::string mac = to_hex(hmac(c.kind, c.key, c.data));
        EXPECT_EQ(mac.substr(0, c.mac.size()), c.mac) << "key of " << c.key.size() << " bytes";
    }
}

TEST(hmac, empty_key_and_zero_bytes_are_used_in_full)
{
    EXPECT_EQ(to_hex(hmac(hmac_kind::md5, {}, {})), "74e6f7298a9c2d168935f58c001bad88");
    bytes with_zero = {'a', 0, 'b'}, cut = {'a'};
    EXPECT_NE(hmac(hmac_kind::sha1, with_zero, with_zero), hmac(hmac_kind::sha1, cut, cut));
}

TEST(p_hash, returns_whole_digests)
{
    bytes secret = ascii("secret"), seed = ascii("label and seed");
    for (hmac_kind kind : {hmac_kind::md5, hmac_kind::sha1, hmac_kind::sha256}) {
        int size = static_cast<int>(hmac_size(kind));
        EXPECT_TRUE(p_hash(kind, secret, seed, 0).empty());
        EXPECT_TRUE(p_hash(kind, secret, seed, -5).empty());
        EXPECT_EQ(p_hash(kind, secret, seed, 1).size(), static_cast<size_t>(size));
        EXPECT_EQ(p_hash(kind, secret, seed, size).size(), static_cast<size_t>(size));
        EXPECT_EQ(p_hash(kind, secret, seed, size + 1).size(), static_cast<size_t>(2 * size));
    }
    EXPECT_EQ(p_hash(hmac_kind::md5, secret, seed, 48).size(), 48u);
    EXPECT_EQ(p_hash(hmac_kind::sha1, secret, seed, 48).size(), 60u);
    EXPECT_EQ(p_hash(hmac_kind::sha256, secret, seed, 48).size(), 64u);
}

TEST(p_hash, first_block_is_hmac_of_a1_and_seed)
{
    bytes secret = ascii("key"), seed = ascii("seed");
    bytes a1 = hmac(hmac_kind::sha256, secret, seed);
    bytes a1_seed = a1;
    a1_seed.insert(a1_seed.end(), seed.begin(), seed.end());
    bytes first = hmac(hmac_kind::sha256, secret, a1_seed);
    bytes out = p_hash(hmac_kind::sha256, secret, seed, 32);
    EXPECT_EQ(out, first);
}

TEST(p_hash, tls_prfs_agree_with_openssl)
{
    bytes seed = ascii("master secret");
    for (int i = 0; i < 64; i++)
        seed.push_back(static_cast<uint8_t>(i * 5));
    bytes secret(48);
    for (size_t i = 0; i < secret.size(); i++)
        secret[i] = static_cast<uint8_t>(0xa0 + i);

    // TLS 1.2: P_SHA256 cut to length.
    bytes ours = p_hash(hmac_kind::sha256, secret, seed, 100);
    ours.resize(100);
    EXPECT_EQ(to_hex(ours), to_hex(openssl_tls_prf("SHA256", secret, seed, 100)));

    // TLS 1.0 and 1.1: P_MD5 over the first half of the secret XOR P_SHA1 over
    // the second half; an odd secret shares its middle byte.
    for (size_t secret_len : {48u, 47u}) {
        bytes s(secret.begin(), secret.begin() + static_cast<long>(secret_len));
        size_t half = (secret_len + 1) / 2;
        bytes s1(s.begin(), s.begin() + static_cast<long>(half)), s2(s.end() - static_cast<long>(half), s.end());
        bytes md5 = p_hash(hmac_kind::md5, s1, seed, 104), sha1 = p_hash(hmac_kind::sha1, s2, seed, 104);
        bytes prf(104);
        for (size_t i = 0; i < prf.size(); i++)
            prf[i] = md5[i] ^ sha1[i];
        EXPECT_EQ(to_hex(prf), to_hex(openssl_tls_prf("MD5-SHA1", s, seed, 104))) << secret_len;
    }
}
