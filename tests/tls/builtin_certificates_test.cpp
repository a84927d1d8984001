#include <gtest/gtest.h>

#include "core/codec.h"
#include "crypto/hash.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate.h"
#include "tls/certificate_store.h"
#include "tls/der.h"
#include "tls/x509.h"
#include "tls_fixture.h"

namespace {

using builtin_test = tls_test;

std::string openssl_text(const str& pem, const std::string& options)
{
    write_whole("in.pem", pem);
    int status = 0;
    const std::string out = run("openssl x509 -in in.pem " + options + " 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(builtin_test, texts_have_crlf_line_ends)
{
    for (builtin_text which : {builtin_rsa_chain, builtin_rsa_key, builtin_root_ca, builtin_ec_certificate_text, builtin_ec_key}) {
        const std::string text = to_std(read_builtin_certificate_setting(which));
        EXPECT_FALSE(text.empty());
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\n') {
                EXPECT_EQ(text[i - 1], '\r') << which;
            }
        }
    }
    EXPECT_EQ(strlen(trusted_intermediate_text), 2210u);
}

TEST_F(builtin_test, default_rsa_chain_properties)
{
    const str chain = read_builtin_certificate_setting(builtin_rsa_chain);
    const std::vector<str> blocks = pem_decode_blocks(chain, "BEGIN CERTIFICATE", "END CERTIFICATE");
    ASSERT_EQ(blocks.size(), 2u);

    const std::string leaf = openssl_text(chain, "-noout -text");
    EXPECT_TRUE(has(leaf, "Public-Key: (2048 bit)"));
    EXPECT_TRUE(has(leaf, "Exponent: 65537 (0x10001)"));
    EXPECT_TRUE(has(leaf, "Subject: CN = localhost"));
    EXPECT_TRUE(has(leaf, "DNS:localhost"));
    EXPECT_TRUE(has(leaf, "Signature Algorithm: sha256WithRSAEncryption"));
    EXPECT_TRUE(has(leaf, "CA:FALSE"));
    EXPECT_TRUE(has(leaf, "Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment"));
    EXPECT_TRUE(has(leaf, "X509v3 Authority Key Identifier"));
    // The common name is a PrintableString.
    const x509_certificate parsed(blocks[0]);
    EXPECT_NE(parsed.subject.find(str("\x55\x04\x03\x13\x09localhost", 14)), -1);
    const uint64_t leaf_days = (asn1_time_to_ms(parsed.not_after).seconds() - asn1_time_to_ms(parsed.not_before).seconds()) / 86400;
    EXPECT_NEAR(double(leaf_days), 7 * 365.25, 3);

    const str root_pem = read_builtin_certificate_setting(builtin_root_ca);
    const std::string root = openssl_text(root_pem, "-noout -text");
    EXPECT_TRUE(has(root, "Public-Key: (2048 bit)"));
    EXPECT_TRUE(has(root, "Signature Algorithm: sha256WithRSAEncryption"));
    EXPECT_TRUE(has(root, "CA:TRUE"));
    EXPECT_TRUE(has(root, "X509v3 Subject Key Identifier"));
    EXPECT_TRUE(has(root, "X509v3 Authority Key Identifier"));
    const x509_certificate root_parsed(blocks[1]);
    EXPECT_EQ(to_std(x509_name_values(root_parsed.subject)), "Tarvu Root CA");
    EXPECT_EQ(hex(root_parsed.subject), hex(root_parsed.issuer));
    const uint64_t root_days =
        (asn1_time_to_ms(root_parsed.not_after).seconds() - asn1_time_to_ms(root_parsed.not_before).seconds()) / 86400;
    EXPECT_NEAR(double(root_days), 20 * 365.25, 3);
    // The separate root text is the chain's second certificate.
    EXPECT_EQ(hex(pem_decode_blocks(root_pem, "BEGIN CERTIFICATE", "END CERTIFICATE").front()), hex(blocks[1]));
    EXPECT_TRUE(is_builtin_root_certificate(blocks[1]));
    EXPECT_FALSE(is_builtin_root_certificate(blocks[0]));

    // openssl agrees that the root issued the leaf.
    write_whole("root.pem", root_pem);
    write_whole("leaf.pem", chain);
    int status = 0;
    run("openssl verify -CAfile root.pem leaf.pem >/dev/null 2>&1", status);
    EXPECT_EQ(status, 0);

    const std::string key = to_std(read_builtin_certificate_setting(builtin_rsa_key));
    EXPECT_EQ(key.rfind("-----BEGIN RSA PRIVATE KEY-----\r\n", 0), 0u);
}

TEST_F(builtin_test, ec_certificate_properties_and_fingerprint)
{
    const str pem = read_builtin_certificate_setting(builtin_ec_certificate_text);
    const std::string text = openssl_text(pem, "-noout -text");
    EXPECT_TRUE(has(text, "Public Key Algorithm: id-ecPublicKey"));
    EXPECT_TRUE(has(text, "ASN1 OID: prime256v1"));
    EXPECT_TRUE(has(text, "Signature Algorithm: ecdsa-with-SHA256"));
    EXPECT_TRUE(has(text, "CA:TRUE"));
    EXPECT_TRUE(has(text, "Subject: CN = WebRTC"));
    EXPECT_EQ(to_std(read_builtin_certificate_setting(builtin_ec_key)).rfind("-----BEGIN EC PRIVATE KEY-----\r\n", 0), 0u);

    load_default_certificates();
    const certificate& ec = builtin_ec_certificate();
    ASSERT_EQ(ec.chain.size(), 1u);
    EXPECT_EQ(ec.ec_private_key.length(), 32);
    // The DTLS fingerprint: SHA-256 of the DER, as openssl prints it.
    const str digest = sha256_digest(ec.chain.front());
    std::string expected = "sha256 Fingerprint=";
    const std::string hex_digest = hex(digest);
    for (size_t i = 0; i < hex_digest.size(); i += 2)
        expected += (i ? ":" : "") + hex_digest.substr(i, 2);
    EXPECT_EQ(openssl_text(pem, "-noout -fingerprint -sha256"), expected + "\n");
}

TEST_F(builtin_test, load_default_certificates_fills_the_records)
{
    load_default_certificates();
    const certificate& rsa = builtin_rsa_certificate();
    EXPECT_EQ(rsa.chain.size(), 2u);
    EXPECT_EQ(rsa.rsa_n.length(), 256);
    EXPECT_EQ(hex(rsa.rsa_n), hex(rsa.rsa_modulus));
    EXPECT_TRUE(is_builtin_default_certificate());
    EXPECT_EQ(get_certificate("domain", "any.example.com", false).chain.size(), 2u);

    ASSERT_EQ(trusted_certificates().size(), 1u);
    const auto& entry = *trusted_certificates().begin();
    EXPECT_EQ(to_std(entry.first), "sectigo rsa organization validation secure server ca");
    EXPECT_EQ(to_std(x509_first_name(entry.second)), "Sectigo RSA Organization Validation Secure Server CA");
}

TEST_F(builtin_test, public_roots_parse)
{
    int count = 0;
    for (int i = 0; builtin_root_cas[i][0] != 0; i++) {
        const std::vector<str> blocks = pem_decode_blocks(builtin_root_cas[i], "BEGIN CERTIFICATE", "END CERTIFICATE");
        ASSERT_EQ(blocks.size(), 1u) << i;
        const x509_certificate root(blocks.front());
        EXPECT_FALSE(x509_name_values(root.subject).is_empty()) << i;
        EXPECT_TRUE(root.is_ec || root.rsa_modulus.length() >= 256) << i;
        count++;
    }
    EXPECT_GT(count, 100);
}

}  // namespace
