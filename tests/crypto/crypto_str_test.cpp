// The str-facing interface of the cryptography, as its callers use it.
#include <gtest/gtest.h>

#include "crypto/aes.h"
#include "crypto/digest_response.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/p256.h"
#include "crypto/rc4.h"
#include "crypto/rsa.h"
#include "test_util.h"

namespace {

str str_of(const bytes& b)
{
    return str(b.data(), static_cast<int>(b.size()));
}

std::string hex(const str& s)
{
    return to_hex(s.bytes(), static_cast<size_t>(s.length()));
}

std::string text(const str& s)
{
    return std::string(s.data(), static_cast<size_t>(s.length()));
}

} // namespace

TEST(crypto_str, digests)
{
    EXPECT_EQ(text(md5_hex(str())), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(text(md5_hex("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex(md5_digest("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex(sha1_digest("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(sha256_digest("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha384_digest("abc").length(), 48);
    EXPECT_NE(sha384_digest("abc"), sha512_digest("abc").left(48));
    str with_zero("a\0b", 3);
    EXPECT_NE(sha256_digest(with_zero), sha256_digest("a"));

    sha256_context c;
    c.update("abc");
    c.update(str());
    EXPECT_EQ(c.final(), sha256_digest("abc"));
    EXPECT_EQ(c.final(), sha256_digest(str()));

    md5_context m;
    str first = m.digest(), second = m.digest();
    EXPECT_EQ(first, md5_digest(str()));
    EXPECT_NE(second, first);
    md5_context h;
    h.update("abc");
    EXPECT_EQ(text(h.hex_digest()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(crypto_str, digest_response_examples)
{
    // RFC 2617 3.5.
    EXPECT_EQ(text(digest_response("dcd98b7102dd2f0e8b11d0f600bfb0c093", "Mufasa", "testrealm@host.com",
                                   "Circle Of Life", "GET", "/dir/index.html", "auth", "00000001", "0a4f113b")),
              "6629fae49393a05397450978507c4ef1");
    // RFC 7616 3.9.1, MD5.
    EXPECT_EQ(text(digest_response("7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "Mufasa", "http-auth@example.org",
                                   "Circle of Life", "GET", "/dir/index.html", "auth", "00000001",
                                   "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ")),
              "8ca523f5e9506fed4657c9700eebdbec");
}

TEST(crypto_str, digest_response_rules)
{
    str a = digest_response("n", "u", "r", "p", "REGISTER", "sip:x", "", "1", "c1");
    EXPECT_EQ(a, digest_response("n", "u", "r", "p", "REGISTER", "sip:x", "", "2", "c2"));
    str q = digest_response("n", "u", "r", "p", "REGISTER", "sip:x", "auth", "1", "c1");
    EXPECT_NE(q, digest_response("n", "u", "r", "p", "REGISTER", "sip:x", "auth", "2", "c1"));
    EXPECT_NE(q, digest_response("n", "u", "r", "p", "REGISTER", "sip:x", "auth", "1", "c2"));
    EXPECT_NE(a, digest_response("n", "u", "r", "p", "register", "sip:x", "", "1", "c1"));
    // HA1 and HA2 enter as lower-case hexadecimal.
    str expected = md5_hex(md5_hex("u:r:p") + str(":n:") + md5_hex("REGISTER:sip:x"));
    EXPECT_EQ(a, expected);
    str empty = digest_response("", "", "", "", "", "", "", "", "");
    EXPECT_EQ(empty.length(), 32);
    EXPECT_EQ(empty, md5_hex(md5_hex("::") + str("::") + md5_hex(":")));
}

TEST(crypto_str, hmac_and_p_hash)
{
    EXPECT_EQ(hex(hmac_sha1("Jefe", "what do ya want for nothing?")), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(hex(hmac_md5("Jefe", "what do ya want for nothing?")), "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_EQ(hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(p_hash_sha256("s", "label seed", 1).length(), 32);
    EXPECT_EQ(p_hash_sha1("s", "label seed", 21).length(), 40);
    EXPECT_EQ(p_hash_md5("s", "label seed", 48).length(), 48);
    EXPECT_TRUE(p_hash_sha256("s", "label seed", 0).is_empty());
    str seed = "label seed";
    EXPECT_EQ(p_hash_sha256("s", seed, 32), hmac_sha256("s", hmac_sha256("s", seed) + seed));
}

// A key made ready once gives what the one-call form gives, whatever the
// key's length (empty, short, one block, hashed first) and the data's
// (around the block and padding edges), and again on a second use.
TEST(crypto_str, hmac_sha256_key_matches_the_one_call_form)
{
    EXPECT_EQ(hex(hmac_sha256_key(str("Jefe")).digest(str("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    for (int key_length : {0, 4, 63, 64, 65, 131}) {
        const str key(char('k'), key_length);
        const hmac_sha256_key made(key);
        for (int data_length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 200}) {
            const str data(char('d'), data_length);
            EXPECT_EQ(made.digest(data), hmac_sha256(key, data)) << key_length << " " << data_length;
            EXPECT_EQ(made.digest(data), hmac_sha256(key, data)) << key_length << " " << data_length;
        }
    }
}

TEST(crypto_str, rc4)
{
    rc4_state a, b;
    rc4_init(a, "Key");
    rc4_init(b, "Key");
    str sealed = rc4_crypt(a, "Plaintext");
    EXPECT_EQ(hex(sealed), "bbf316e8d940af0ad3");
    EXPECT_EQ(text(rc4_crypt(b, sealed)), "Plaintext");
    EXPECT_TRUE(rc4_crypt(a, str()).is_empty());
}

TEST(crypto_str, aes_modes_as_callers_use_them)
{
    aes_cipher fresh;
    EXPECT_EQ(fresh.mode, aes_cipher::mode_cbc);
    EXPECT_EQ(fresh.rounds, 10);

    // The table database: one cipher, re-initialised for every value.
    aes_cipher cells;
    str key = str_of(from_hex("2b7e151628aed2a6abf7158809cf4f3c")), iv = str_of(from_hex("000102030405060708090a0b0c0d0e0f"));
    str plain = str_of(from_hex("6bc1bee22e409f96e93d7e117393172aae2d8a57"));
    cells.init(128, aes_cipher::mode_cfb).set_encrypt_key(key, iv);
    str sealed = cells.encrypt(plain, str(), str());
    EXPECT_EQ(hex(sealed), "3b3fd92eb72dad20333449f8e83cfb4ac8a64537");
    cells.init(128, aes_cipher::mode_cfb).set_decrypt_key(key, iv);
    EXPECT_EQ(cells.decrypt(sealed, str(), str()), plain);
    EXPECT_TRUE(cells.encrypt(str(), str(), str()).is_empty());

    aes_cipher cbc;
    cbc.init(128, aes_cipher::mode_cbc).set_encrypt_key(key, iv);
    EXPECT_EQ(cbc.encrypt(plain, str(), str()).length(), 16);

    aes_cipher seal, open;
    seal.init(256, aes_cipher::mode_gcm).set_encrypt_key(str('\x07', 32), "abcd");
    open.init(256, aes_cipher::mode_gcm).set_decrypt_key(str('\x07', 32), "abcd");
    str record = seal.encrypt(str('x', 17), "header", "12345678");
    EXPECT_EQ(record.length(), 33);
    EXPECT_EQ(open.decrypt(record, "header", "12345678"), str('x', 17));
    EXPECT_TRUE(open.decrypt(record, "headex", "12345678").is_empty());
    str tag_only = seal.encrypt(str(), str(), "12345678");
    EXPECT_EQ(tag_only.length(), 16);
    EXPECT_TRUE(open.decrypt(tag_only, str(), "12345678").is_empty());
    EXPECT_TRUE(open.ghash_multiply(str('a', 17)).is_empty());
    EXPECT_EQ(open.ghash_multiply(str('a', 16)).length(), 16);

    aes_cipher block;
    block.init(128, aes_cipher::mode_cbc).set_encrypt_key(str_of(from_hex("000102030405060708090a0b0c0d0e0f")), str());
    EXPECT_EQ(hex(block.encrypt_block(str_of(from_hex("00112233445566778899aabbccddeeff")))),
              "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(crypto_str, big_integer_bytes)
{
    big_integer v = big_integer::from_bytes(str_of({1, 2, 3, 4, 5}));
    EXPECT_EQ(hex(v.to_bytes(0)), "0102030405");
    EXPECT_EQ(hex(v.to_bytes(8)), "0000000102030405");
    EXPECT_EQ(hex(big_integer_zero.to_bytes(3)), "000000");
    EXPECT_TRUE(big_integer::from_bytes(str()).is_zero());
}

TEST(crypto_str, rsa_as_tls_uses_it)
{
    rsa_key key;
    std::ifstream f(test_data("rsa2048.txt"));
    std::map<std::string, str> fields;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::string name = line.substr(0, line.find(' ')), value = line.substr(line.find(' ') + 1);
        if (value.size() % 2)
            value = "0" + value;
        fields[name] = str_of(from_hex(value));
    }
    key.set_private_key(fields["d"], fields["e"], fields["n"], fields["p"], fields["q"]);
    EXPECT_EQ(key.block_size(), 256);
    str prefix = str_of(from_hex("3031300d060960864801650304020105000420"));
    str hash = sha256_digest("certificate request");
    str sig = key.sign(hash, prefix);
    ASSERT_EQ(sig.length(), 256);
    EXPECT_EQ(sig, rsa_sign_block(key, prefix + hash));
    EXPECT_TRUE(rsa_verify_block(fields["e"], fields["n"], sig, prefix + hash, false));
    EXPECT_FALSE(rsa_verify_block(fields["e"], fields["n"], sig, prefix + sha256_digest("other"), false));
    str block = rsa_public_op(fields["e"], fields["n"], sig, false);
    EXPECT_EQ(block.at(0), 1);
    EXPECT_EQ(block.right(51), prefix + hash);
    str back = key.private_op(key.public_op(str('\x00', 255) + str("\x05", 1)));
    EXPECT_EQ(back.length(), 256);
    EXPECT_EQ(back.at(255), 5);
    std::string json = text(rsa_cache_json());
    EXPECT_EQ(json.rfind("{\"cache:\":", 0), 0u) << json;
    EXPECT_EQ(json.back(), '}');
}

TEST(crypto_str, p256_as_tls_uses_it)
{
    p256_key a, b;
    a.generate();
    b.generate();
    str pa = a.public_key_bytes(), pb = b.public_key_bytes();
    ASSERT_EQ(pa.length(), 65);
    EXPECT_EQ(pa.at(0), 4);
    EXPECT_TRUE(p256_is_on_curve(a, p256_point_from_bytes(pb)));
    str s1 = a.shared_secret(pb), s2 = b.shared_secret(pa);
    EXPECT_EQ(s1.length(), 32);
    EXPECT_EQ(s1, s2);
    EXPECT_TRUE(a.shared_secret(pb.left(64)).is_empty());

    p256_key signer;
    signer.signing_key = a.private_key;
    str hash = sha256_digest("server key exchange");
    str der = ecdsa_sign(signer, hash);
    EXPECT_EQ(der.at(0), 0x30);
    EXPECT_LE(der.length(), 72);
    p256_key verifier;
    EXPECT_TRUE(ecdsa_verify(verifier, pa, hash, der));
    EXPECT_FALSE(ecdsa_verify(verifier, pa, sha256_digest("other"), der));
    str bad = der;
    bad.set_at(0, 0x31);
    EXPECT_FALSE(ecdsa_verify(verifier, pa, hash, bad));
    str r, s;
    ecdsa_parse_signature(der, r, s);
    EXPECT_FALSE(r.is_empty());
    EXPECT_FALSE(s.is_empty());
    str rv, sv;
    ecdsa_sign_values(signer, hash, rv, sv);
    EXPECT_LE(rv.length(), 32);
    ecdsa_parse_signature(bad, r, s);
    EXPECT_TRUE(r.is_empty() && s.is_empty());
}
