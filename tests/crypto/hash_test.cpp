#include <gtest/gtest.h>

#include "core/codec.h"
#include "crypto/cpu_features.h"
#include "crypto/hash.h"
#include "test_util.h"

namespace {

enum class algorithm { md5, sha1, sha256, sha384, sha512 };

bytes digest_of(algorithm a, const bytes& data)
{
    switch (a) {
    case algorithm::md5: {
        bytes out(16);
        md5_bytes(data.data(), data.size(), out.data());
        return out;
    }
    case algorithm::sha1: {
        bytes out(20);
        sha1_bytes(data.data(), data.size(), out.data());
        return out;
    }
    case algorithm::sha256: {
        bytes out(32);
        sha256_bytes(data.data(), data.size(), out.data());
        return out;
    }
    case algorithm::sha384: {
        bytes out(48);
        sha384_bytes(data.data(), data.size(), out.data());
        return out;
    }
    case algorithm::sha512: {
        bytes out(64);
        sha512_bytes(data.data(), data.size(), out.data());
        return out;
    }
    }
    ADD_FAILURE() << "unknown algorithm";
    return {};
}

// Adds the data in pieces of the given sizes (cycled), then finishes.
template <typename context>
bytes digest_in_pieces(const bytes& data, const std::vector<size_t>& pieces, size_t out_len)
{
    context c;
    size_t at = 0, i = 0;
    while (at < data.size()) {
        size_t n = std::min(pieces[i++ % pieces.size()], data.size() - at);
        c.update_bytes(data.data() + at, n);
        at += n;
    }
    bytes out(out_len);
    c.final_bytes(out.data());
    return out;
}

struct vector_case {
    algorithm a;
    std::string input;
    std::string digest;
};

const std::string abc448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string abc896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// RFC 1321 appendix A.5 and the examples of FIPS 180-4.
const vector_case published[] = {
    {algorithm::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {algorithm::md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {algorithm::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {algorithm::md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {algorithm::md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {algorithm::md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {algorithm::md5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {algorithm::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {algorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {algorithm::sha1, abc448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {algorithm::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {algorithm::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {algorithm::sha256, abc448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {algorithm::sha384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {algorithm::sha384, abc896,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {algorithm::sha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {algorithm::sha512, abc896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
     "c7d329eeb6dd26545e96e55b874be909"},
};

// Runs every test body once with the accelerated paths and once without.
class hash_paths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { crypto_set_acceleration(GetParam()); }
    void TearDown() override { crypto_set_acceleration(true); }
};

} // namespace

TEST_P(hash_paths, published_vectors)
{
    for (const auto& v : published)
        EXPECT_EQ(to_hex(digest_of(v.a, ascii(v.input))), v.digest) << v.input;
}

TEST_P(hash_paths, million_a)
{
    bytes data(1000000, 'a');
    EXPECT_EQ(to_hex(digest_of(algorithm::sha1, data)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(to_hex(digest_of(algorithm::sha256, data)),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(hash_paths, block_boundaries_agree_with_openssl)
{
    const size_t lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 111, 112, 113, 127, 128, 129, 1000};
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string files;
    std::vector<bytes> inputs;
    for (size_t n : lengths) {
        bytes data(n);
        for (size_t i = 0; i < n; i++)
            data[i] = static_cast<uint8_t>(i * 7 + n); // zero bytes included
        write_file(dir.file(std::to_string(n)), data);
        files += " " + dir.file(std::to_string(n));
        inputs.push_back(data);
    }
    const std::pair<algorithm, const char*> algorithms[] = {
        {algorithm::md5, "md5"}, {algorithm::sha1, "sha1"}, {algorithm::sha256, "sha256"},
        {algorithm::sha384, "sha384"}, {algorithm::sha512, "sha512"}};
    for (const auto& [a, name] : algorithms) {
        int status = 0;
        std::string out = run_command(std::string("openssl dgst -r -") + name + files, &status);
        ASSERT_EQ(status, 0) << out;
        size_t at = 0;
        for (const auto& data : inputs) {
            size_t end = out.find(' ', at);
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(to_hex(digest_of(a, data)), out.substr(at, end - at)) << name << " of " << data.size();
            at = out.find('\n', end) + 1;
        }
    }
}

TEST_P(hash_paths, pieces_of_any_size_give_the_same_digest)
{
    bytes data(1000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 31);
    const std::vector<std::vector<size_t>> splits = {{1}, {0, 3}, {63, 1, 64, 65}, {127, 129}, {1000}};
    for (const auto& pieces : splits) {
        EXPECT_EQ(digest_in_pieces<md5_context>(data, pieces, 16), digest_of(algorithm::md5, data));
        EXPECT_EQ(digest_in_pieces<sha1_context>(data, pieces, 20), digest_of(algorithm::sha1, data));
        EXPECT_EQ(digest_in_pieces<sha256_context>(data, pieces, 32), digest_of(algorithm::sha256, data));
        EXPECT_EQ(digest_in_pieces<sha384_context>(data, pieces, 48), digest_of(algorithm::sha384, data));
        EXPECT_EQ(digest_in_pieces<sha512_context>(data, pieces, 64), digest_of(algorithm::sha512, data));
    }
}

INSTANTIATE_TEST_SUITE_P(crypto, hash_paths, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "accelerated" : "portable"; });

TEST(hash, sha2_contexts_start_over_after_finishing)
{
    uint8_t first[32], second[32], empty[32];
    sha256_context c;
    c.update_bytes("abc", 3);
    c.final_bytes(first);
    c.final_bytes(second);
    sha256_bytes("", 0, empty);
    EXPECT_EQ(to_hex(second, 32), to_hex(empty, 32));

    sha384_context c384;
    c384.update_bytes("abc", 3);
    uint8_t a384[48], b384[48], e384[48];
    c384.final_bytes(a384);
    c384.final_bytes(b384);
    sha384_bytes("", 0, e384);
    EXPECT_EQ(to_hex(b384, 48), to_hex(e384, 48)); // stays SHA-384
}

TEST(hash, md5_and_sha1_continue_after_finishing)
{
    uint8_t first[16], second[16], empty[16];
    md5_context c;
    c.final_bytes(first);
    c.final_bytes(second);
    md5_bytes("", 0, empty);
    EXPECT_EQ(to_hex(first, 16), to_hex(empty, 16));
    EXPECT_NE(to_hex(second, 16), to_hex(first, 16));

    uint8_t s1[20], s2[20];
    sha1_context s;
    s.final(s1);
    s.final(s2);
    EXPECT_NE(to_hex(s1, 20), to_hex(s2, 20));
}

TEST(hash, sha384_is_not_a_truncated_sha512)
{
    uint8_t a[48], b[64];
    sha384_bytes("abc", 3, a);
    sha512_bytes("abc", 3, b);
    EXPECT_NE(to_hex(a, 48), to_hex(b, 48));
}

TEST(hash, md4_rfc1320_vectors_and_block_boundaries)
{
    const struct {
        const char* text;
        const char* digest;
    } vectors[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& v : vectors) {
        str got = hex_encode(md4_digest(str(v.text)), false);
        EXPECT_EQ(std::string(got.data(), got.length()), v.digest) << v.text;
    }
}
