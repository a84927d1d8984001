#include <gtest/gtest.h>

#include "crypto/aes.h"
#include "crypto/cpu_features.h"
#include "test_util.h"

namespace {

bytes run(aes_cipher& c, bool encrypt, const bytes& in, const bytes& aad = {}, const bytes& nonce = {})
{
    bytes out(encrypt ? c.encrypt_size(in.size()) : c.decrypt_size(in.size()));
    long n = encrypt ? c.encrypt_bytes(in.data(), in.size(), aad.data(), aad.size(), nonce.data(), nonce.size(),
                                       out.data())
                     : c.decrypt_bytes(in.data(), in.size(), aad.data(), aad.size(), nonce.data(), nonce.size(),
                                       out.data());
    if (n < 0)
        return {};
    out.resize(static_cast<size_t>(n));
    return out;
}

aes_cipher keyed(int mode, bool encrypt, const bytes& key, const bytes& iv)
{
    aes_cipher c;
    c.init(static_cast<int>(key.size() * 8), mode);
    if (encrypt)
        c.set_encrypt_key_bytes(key.data(), key.size(), iv.data(), iv.size());
    else
        c.set_decrypt_key_bytes(key.data(), key.size(), iv.data(), iv.size());
    return c;
}

class aes_paths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { crypto_set_acceleration(GetParam()); }
    void TearDown() override { crypto_set_acceleration(true); }
};

// FIPS 197 appendix C.
const struct {
    const char* key;
    const char* cipher;
} fips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
};

// SP 800-38A F.2 (CBC) and F.3 (CFB128), all with the same IV and text.
const char* sp800_38a_plain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                              "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* sp800_38a_iv = "000102030405060708090a0b0c0d0e0f";
const struct {
    int mode;
    const char* key;
    const char* cipher;
} sp800_38a[] = {
    {aes_cipher::mode_cbc, "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {aes_cipher::mode_cbc, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {aes_cipher::mode_cbc, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {aes_cipher::mode_cfb, "2b7e151628aed2a6abf7158809cf4f3c",
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {aes_cipher::mode_cfb, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
     "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
    {aes_cipher::mode_cfb, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
};

// The test cases of the GCM paper (McGrew and Viega) with 96-bit IVs (1-4, 7-10, 13-16).
const char* gcm_plain = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                        "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
const char* gcm_aad = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
const struct {
    const char* key;
    const char* iv;
    const char* plain;
    const char* aad;
    const char* cipher;
    const char* tag;
} gcm_cases[] = {
    {"00000000000000000000000000000000", "000000000000000000000000", "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000", "",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", gcm_plain, "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "", gcm_aad,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "cd33b28ac773f74ba00ed1f312572435"},
    {"000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "98e7247c07f0fe411c267e4384b0f600", "2ff58d80033927ab8ef4d4587514f0fb"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c", "cafebabefacedbaddecaf888", gcm_plain, "",
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
     "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710acade256",
     "9924a7c8587336bfb118024db8674a14"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c", "cafebabefacedbaddecaf888", "", gcm_aad,
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
     "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710",
     "2519498e80f1478f37ba55bd6d27618c"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", gcm_plain, "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "", gcm_aad,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

} // namespace

TEST_P(aes_paths, fips197_blocks)
{
    bytes plain = from_hex("00112233445566778899aabbccddeeff");
    for (const auto& v : fips197) {
        bytes key = from_hex(v.key);
        aes_cipher e = keyed(aes_cipher::mode_cbc, true, key, bytes(16));
        uint8_t out[16], back[16];
        e.encrypt_block_bytes(plain.data(), out);
        EXPECT_EQ(to_hex(out, 16), v.cipher);
        aes_cipher d = keyed(aes_cipher::mode_cbc, false, key, bytes(16));
        d.decrypt_block_bytes(out, back);
        EXPECT_EQ(to_hex(back, 16), to_hex(plain));
    }
}

TEST_P(aes_paths, sp800_38a_cbc_and_cfb128)
{
    bytes plain = from_hex(sp800_38a_plain), iv = from_hex(sp800_38a_iv);
    for (const auto& v : sp800_38a) {
        bytes key = from_hex(v.key);
        aes_cipher e = keyed(v.mode, true, key, iv);
        EXPECT_EQ(to_hex(run(e, true, plain)), v.cipher) << v.key << " mode " << v.mode;
        aes_cipher d = keyed(v.mode, false, key, iv);
        EXPECT_EQ(to_hex(run(d, false, from_hex(v.cipher))), sp800_38a_plain);
    }
}

TEST_P(aes_paths, chaining_carries_over_between_calls)
{
    bytes plain = from_hex(sp800_38a_plain), iv = from_hex(sp800_38a_iv);
    for (const auto& v : sp800_38a) {
        aes_cipher e = keyed(v.mode, true, from_hex(v.key), iv);
        bytes out;
        for (size_t at = 0; at < plain.size(); at += 16) {
            bytes piece = run(e, true, bytes(plain.begin() + at, plain.begin() + at + 16));
            out.insert(out.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(to_hex(out), v.cipher);
    }
}

TEST_P(aes_paths, partial_blocks)
{
    bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c"), iv = from_hex(sp800_38a_iv);
    bytes twenty(20, 0x5a);
    aes_cipher cbc = keyed(aes_cipher::mode_cbc, true, key, iv);
    EXPECT_EQ(run(cbc, true, twenty).size(), 16u); // no padding: the tail is left out
    aes_cipher cfb = keyed(aes_cipher::mode_cfb, true, key, iv);
    bytes sealed = run(cfb, true, twenty);
    ASSERT_EQ(sealed.size(), 20u);
    aes_cipher back = keyed(aes_cipher::mode_cfb, false, key, iv);
    EXPECT_EQ(run(back, false, sealed), twenty);
    // The short tail of CFB is the leading bytes of the full-length result.
    bytes plain = from_hex(sp800_38a_plain);
    aes_cipher cfb2 = keyed(aes_cipher::mode_cfb, true, key, iv);
    EXPECT_EQ(to_hex(run(cfb2, true, bytes(plain.begin(), plain.begin() + 37))),
              std::string(sp800_38a[3].cipher).substr(0, 74));
    aes_cipher empty = keyed(aes_cipher::mode_cfb, true, key, iv);
    EXPECT_TRUE(run(empty, true, {}).empty());
}

TEST_P(aes_paths, gcm_specification_cases)
{
    for (const auto& v : gcm_cases) {
        bytes key = from_hex(v.key), iv = from_hex(v.iv);
        bytes fixed(iv.begin(), iv.begin() + 4), explicit_nonce(iv.begin() + 4, iv.end());
        bytes plain = from_hex(v.plain), aad = from_hex(v.aad);
        if (plain.empty() && !aad.empty()) {
            plain = from_hex(gcm_plain); // the cases with associated data take 60 bytes of it
            plain.resize(60);
        }
        aes_cipher e = keyed(aes_cipher::mode_gcm, true, key, fixed);
        bytes sealed = run(e, true, plain, aad, explicit_nonce);
        EXPECT_EQ(to_hex(sealed), std::string(v.cipher) + v.tag) << v.key;
        aes_cipher d = keyed(aes_cipher::mode_gcm, false, key, fixed);
        bytes opened(d.decrypt_size(sealed.size()));
        long n = d.decrypt_bytes(sealed.data(), sealed.size(), aad.data(), aad.size(), explicit_nonce.data(),
                                 explicit_nonce.size(), opened.data());
        ASSERT_EQ(n, static_cast<long>(plain.size()));
        EXPECT_EQ(opened, plain);
    }
}

TEST_P(aes_paths, gcm_refuses_any_changed_bit)
{
    bytes key(16, 7), fixed = {1, 2, 3, 4}, nonce = {5, 6, 7, 8, 9, 10, 11, 12}, aad = {1, 2, 3};
    bytes plain(17, 0x33);
    aes_cipher e = keyed(aes_cipher::mode_gcm, true, key, fixed);
    bytes sealed = run(e, true, plain, aad, nonce);
    ASSERT_EQ(sealed.size(), 33u);
    aes_cipher d = keyed(aes_cipher::mode_gcm, false, key, fixed);
    EXPECT_EQ(run(d, false, sealed, aad, nonce), plain);
    for (size_t at : {0ul, 16ul, 32ul}) {
        bytes bad = sealed;
        bad[at] ^= 1;
        bytes out(d.decrypt_size(bad.size()));
        EXPECT_EQ(d.decrypt_bytes(bad.data(), bad.size(), aad.data(), aad.size(), nonce.data(), nonce.size(),
                                  out.data()),
                  -1);
    }
    bytes bad_aad = {1, 2, 4};
    bytes out(17);
    EXPECT_EQ(d.decrypt_bytes(sealed.data(), sealed.size(), bad_aad.data(), bad_aad.size(), nonce.data(), nonce.size(),
                              out.data()),
              -1);
    EXPECT_EQ(d.decrypt_bytes(sealed.data(), 15, aad.data(), aad.size(), nonce.data(), nonce.size(), out.data()), -1);
    aes_cipher e2 = keyed(aes_cipher::mode_gcm, true, key, fixed);
    EXPECT_EQ(run(e2, true, {}, {}, nonce).size(), 16u);
}

TEST_P(aes_paths, long_runs_agree_with_openssl)
{
    // Lengths that cross the four-block steps of the accelerated code.
    bytes key = from_hex("000102030405060708090a0b0c0d0e0f1011121314151617"), iv(16);
    for (size_t i = 0; i < 16; i++)
        iv[i] = static_cast<uint8_t>(0xf0 + i);
    bytes plain(16 * 23 + 5);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = static_cast<uint8_t>(i * 13 + 1);
    temp_dir dir;
    write_file(dir.file("plain"), plain);
    const std::pair<int, const char*> modes[] = {{aes_cipher::mode_cbc, "aes-192-cbc"},
                                                 {aes_cipher::mode_cfb, "aes-192-cfb"}};
    for (const auto& [mode, name] : modes) {
        size_t n = mode == aes_cipher::mode_cbc ? 16 * 23 : plain.size();
        write_file(dir.file("in"), bytes(plain.begin(), plain.begin() + static_cast<long>(n)));
        int status = 0;
        run_command(std::string("openssl enc -") + name + " -nopad -K " + to_hex(key) + " -iv " + to_hex(iv) +
                        " -in " + dir.file("in") + " -out " + dir.file("out"),
                    &status);
        ASSERT_EQ(status, 0);
        bytes expected = read_file_bytes(dir.file("out"));
        aes_cipher e = keyed(mode, true, key, iv);
        EXPECT_EQ(to_hex(run(e, true, plain)), to_hex(expected)) << name;
        aes_cipher d = keyed(mode, false, key, iv);
        EXPECT_EQ(to_hex(run(d, false, expected)), to_hex(bytes(plain.begin(), plain.begin() + static_cast<long>(n))));
    }
}

INSTANTIATE_TEST_SUITE_P(crypto, aes_paths, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "accelerated" : "portable"; });

TEST(aes, paths_agree_on_long_gcm)
{
    bytes key(32, 9), fixed = {9, 9, 9, 9}, nonce(8, 1), aad(37, 2), plain(1000);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = static_cast<uint8_t>(i);
    aes_cipher a = keyed(aes_cipher::mode_gcm, true, key, fixed);
    bytes fast = run(a, true, plain, aad, nonce);
    crypto_set_acceleration(false);
    aes_cipher b = keyed(aes_cipher::mode_gcm, true, key, fixed);
    bytes slow = run(b, true, plain, aad, nonce);
    crypto_set_acceleration(true);
    EXPECT_EQ(to_hex(fast), to_hex(slow));
}

TEST(aes, default_object_is_aes128_cbc_and_bad_sizes_do_nothing)
{
    aes_cipher c;
    EXPECT_EQ(c.mode, aes_cipher::mode_cbc);
    EXPECT_EQ(c.key_words, 4);
    EXPECT_EQ(c.rounds, 10);
    c.init(100, aes_cipher::mode_cbc);
    EXPECT_EQ(c.rounds, 0);
    bytes in(32), out(32);
    EXPECT_EQ(c.encrypt_bytes(in.data(), in.size(), nullptr, 0, nullptr, 0, out.data()), -1);
    aes_cipher m;
    m.init(128, 2);
    m.set_encrypt_key_bytes(in.data(), 16, in.data(), 16);
    EXPECT_EQ(m.encrypt_bytes(in.data(), in.size(), nullptr, 0, nullptr, 0, out.data()), -1);
}
