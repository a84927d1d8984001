#include <gtest/gtest.h>

#include "core/codec.h"
#include "crypto/rsa.h"
#include "tls/certificate.h"
#include "tls/der.h"
#include "tls_fixture.h"

namespace {

using certificate_test = tls_test;

TEST_F(certificate_test, rsa_key_forms_load_with_their_certificate)
{
    for (const char* key_file : {"leaf_pkcs1.key", "leaf_pkcs8.key"}) {
        certificate c;
        EXPECT_TRUE(c.load("domain", fixture("leaf.pem"), fixture(key_file))) << key_file;
        EXPECT_EQ(hex(c.rsa_n), hex(c.rsa_modulus)) << key_file;
        EXPECT_EQ(hex(c.rsa_e), "010001");
        EXPECT_EQ(c.rsa_p.length(), 128);
        EXPECT_EQ(c.rsa_q.length(), 128);
        EXPECT_FALSE(c.rsa_d.is_empty());
        EXPECT_EQ(c.rsa_n.at(0) != 0, true);
        EXPECT_EQ(c.private_key_der.at(0), 0x30);
        EXPECT_EQ(c.chain.size(), 1u);
        EXPECT_EQ(to_std(c.names.front()), "leaf.example.com");
        // The key with its CRT values is built once at load and shared by
        // every copy, so no handshake builds it again.
        const certificate copy = c;
        ASSERT_NE(c.private_rsa_key(), nullptr) << key_file;
        EXPECT_EQ(copy.private_rsa_key().get(), c.private_rsa_key().get()) << key_file;
        EXPECT_FALSE(c.private_rsa_key()->exponent_p.is_zero());
        EXPECT_EQ(c.private_rsa_key()->block_size(), 256);
    }
    EXPECT_TRUE(log_contains("Private key algorithm 06092a864886f70d0101010500"));
}

TEST_F(certificate_test, ec_key_forms_load_and_pkcs8_ec_is_decoded)
{
    certificate sec1;
    EXPECT_TRUE(sec1.load("domain", fixture("ec_critical_san.pem"), fixture("ecleaf_sec1.key")));
    EXPECT_EQ(sec1.ec_private_key.length(), 32);
    EXPECT_TRUE(sec1.is_ec);

    certificate pkcs8;
    EXPECT_TRUE(pkcs8.load("domain", fixture("ec_critical_san.pem"), fixture("ecleaf_pkcs8.key")));
    EXPECT_EQ(hex(pkcs8.ec_private_key), hex(sec1.ec_private_key));
    // private_key_der holds the inner RFC 5915 key.
    str inner = pkcs8.private_key_der;
    str sequence = der_read(0x30, inner);
    EXPECT_EQ(hex(der_read(0x02, sequence)), "01");
}

TEST_F(certificate_test, unusable_keys_are_refused_with_a_log_line)
{
    certificate p384;
    EXPECT_FALSE(p384.load("domain", fixture("ec_critical_san.pem"), fixture("p384_pkcs8.key")));
    EXPECT_TRUE(p384.ec_private_key.is_empty());
    EXPECT_TRUE(log_contains("Unsupported private key algorithm 2a8648ce3d0201") ||
                log_contains("Cannot read private EC key"));

    certificate none;
    EXPECT_FALSE(none.load("domain", fixture("leaf.pem"), "no key here"));
    EXPECT_TRUE(log_contains("Could not read private key (BEGIN/END RSA/EC PRIVATE KEY)"));

    // Version 2 of RSAPrivateKey does not exist.
    const str bad = der_encode(0x30, str("\x02\x01\x02", 3));
    const str pem = "-----BEGIN RSA PRIVATE KEY-----\n" + base64_encode(bad, 64) + "\n-----END RSA PRIVATE KEY-----\n";
    certificate unknown;
    EXPECT_FALSE(unknown.load("domain", fixture("leaf.pem"), pem));
    EXPECT_TRUE(log_contains("Cannot read private RSA key"));
}

TEST_F(certificate_test, mismatched_keys_are_refused)
{
    certificate rsa_with_ec;
    EXPECT_FALSE(rsa_with_ec.load("domain", fixture("leaf.pem"), fixture("ecleaf_sec1.key")));
    EXPECT_TRUE(log_contains("Private and public key don't match"));

    certificate ec_with_rsa;
    EXPECT_FALSE(ec_with_rsa.load("domain", fixture("ec_critical_san.pem"), fixture("leaf_pkcs1.key")));

    // An EC key of another pair on the same curve.
    certificate other_ec;
    EXPECT_FALSE(other_ec.load("domain", fixture("ec_root.pem"), fixture("ecleaf_sec1.key")));

    certificate other_rsa;
    EXPECT_FALSE(other_rsa.load("domain", fixture("root.pem"), fixture("leaf_pkcs1.key")));
    // The key parts stay filled.
    EXPECT_EQ(other_rsa.rsa_n.length(), 256);
}

TEST_F(certificate_test, load_edge_cases)
{
    // An empty key text: true whatever the chain held.
    certificate no_key;
    EXPECT_TRUE(no_key.load("domain", "garbage", str()));
    EXPECT_TRUE(no_key.chain.empty());

    // A key without a chain: parts filled, false, no log line.
    capture_log();
    certificate key_only;
    EXPECT_FALSE(key_only.load(str(), str(), fixture("leaf_pkcs1.key")));
    EXPECT_EQ(key_only.rsa_n.length(), 256);
    EXPECT_FALSE(log_contains("Private and public key don't match"));

    // An EC key without a chain passes: nothing to compare.
    certificate ec_key_only;
    EXPECT_TRUE(ec_key_only.load(str(), str(), fixture("ecleaf_sec1.key")));

    // A PKCS#1 block wins over a PKCS#8 block in the same text: the PKCS#8
    // wrapper, whose algorithm is logged, is never opened.
    capture_log();
    certificate both;
    EXPECT_TRUE(both.load("domain", fixture("leaf.pem"), fixture("leaf_pkcs8.key") + fixture("leaf_pkcs1.key")));
    for (const std::string& line : log_texts())
        EXPECT_EQ(line.find("Private key algorithm"), std::string::npos);
}

TEST_F(certificate_test, json_key_form)
{
    certificate reference;
    ASSERT_TRUE(reference.load("domain", fixture("leaf.pem"), fixture("leaf_pkcs1.key")));
    auto b64url = [](const str& bytes) {
        str text = base64_encode(bytes, 1 << 20);
        str out;
        for (int i = 0; i < text.length(); i++) {
            const char c = char(text.at(i));
            if (c == '=')
                break;
            out.append_char(c == '+' ? '-' : c == '/' ? '_' : c);
        }
        return out;
    };
    const str json = "{\"n\":\"" + b64url(nul_str + reference.rsa_n) + "\",\"e\":\"" + b64url(reference.rsa_e) +
                     "\",\"d\":\"" + b64url(reference.rsa_d) + "\",\"p\":\"" + b64url(reference.rsa_p) +
                     "\",\"q\":\"" + b64url(reference.rsa_q) + "\"}";
    certificate c;
    EXPECT_TRUE(c.load("domain", fixture("leaf.pem"), json));
    EXPECT_EQ(hex(c.rsa_n), hex(reference.rsa_n));   // the leading zero byte is dropped
    EXPECT_EQ(hex(c.rsa_q), hex(reference.rsa_q));

    const str partial = "{\"n\":\"" + b64url(reference.rsa_n) + "\",\"e\":\"AQAB\",\"d\":\"" + b64url(reference.rsa_d) + "\"}";
    certificate no_primes;
    EXPECT_TRUE(no_primes.load("domain", fixture("leaf.pem"), partial));
    EXPECT_TRUE(no_primes.rsa_p.is_empty());
    EXPECT_TRUE(no_primes.rsa_q.is_empty());
    EXPECT_EQ(hex(no_primes.rsa_e), "010001");
}

TEST_F(certificate_test, record_from_der_list_and_accessors)
{
    const std::vector<str> list = {fixture_der("leaf.pem"), fixture_der("int.pem")};
    const certificate c("default", list, str());
    EXPECT_EQ(c.chain.size(), 2u);
    EXPECT_EQ(to_std(c.get_subject()), to_std(c.subject));
    EXPECT_EQ(to_std(c.get_subject_der()), to_std(c.subject));
    EXPECT_EQ(to_std(c.get_issuer()), to_std(c.issuer));
    EXPECT_NE(to_std(c.get_issuer()), to_std(c.get_subject()));
    EXPECT_EQ(c.not_after_ms().seconds(), 2366841600u);   // 1 Jan 2045
    EXPECT_TRUE(c.matches_host("leaf.example.com"));
    EXPECT_FALSE(c.matches_host("other.example.com"));
    EXPECT_FALSE(certificate().matches_host("leaf.example.com"));
}

}  // namespace
