// Self-signed certificates with new keys, read back by the system's own
// certificate code and by openssl: the names, the key usages, the
// validity, the keys' consistency and the signatures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tls/certificate.h"
#include "tls/der.h"
#include "tls/installation_certificates.h"
#include "tls/self_signed_certificate.h"
#include "tls/x509.h"
#include "tls_fixture.h"

namespace {

using self_signed_test = tls_test;

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string text_of(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

// Its standard output alone (openssl says on stderr what it reads).
std::string openssl_out(const std::string& command)
{
    int status = 0;
    const std::string out = run(command + " 2>/dev/null", status);
    EXPECT_EQ(status, 0) << command;
    return out;
}

std::string openssl(const std::string& command)
{
    int status = 0;
    const std::string out = run(command + " 2>&1", status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

TEST_F(self_signed_test, an_rsa_certificate_for_names_and_addresses)
{
    self_signed_request request;
    request.common_name = str("pbx.example");
    request.dns_names = {str("pbx.example"), str("localhost")};
    request.ip_addresses = {str("\x7f\x00\x00\x01", 4), str("\xfd\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                                            "\x00\x02",
                                                            16)};
    request.valid_days = 2557;
    request.now = 1767225600;  // 2026-01-01 00:00:00
    str chain, key;
    ASSERT_TRUE(make_self_signed_rsa(request, chain, key));
    EXPECT_TRUE(has(text_of(chain), "-----BEGIN CERTIFICATE-----\r\n"));
    EXPECT_TRUE(has(text_of(key), "-----BEGIN RSA PRIVATE KEY-----\r\n"));

    // The system's own reader takes the pair: the key belongs to the leaf.
    certificate loaded;
    ASSERT_TRUE(loaded.load("domain", chain, key));
    EXPECT_EQ(loaded.chain.size(), 1u);
    EXPECT_TRUE(loaded.matches_host(str("pbx.example")));
    EXPECT_TRUE(loaded.matches_host(str("localhost")));
    EXPECT_TRUE(loaded.matches_host(str("127.0.0.1")));
    EXPECT_FALSE(loaded.matches_host(str("other.example")));
    EXPECT_TRUE(x509_name_values(loaded.subject) == "pbx.example");
    EXPECT_TRUE(loaded.subject == loaded.issuer);

    write_whole("cert.pem", chain);
    write_whole("key.pem", key);
    const std::string text = openssl("openssl x509 -in cert.pem -noout -text");
    EXPECT_TRUE(has(text, "Version: 3 (0x2)")) << text;
    EXPECT_TRUE(has(text, "Signature Algorithm: sha256WithRSAEncryption")) << text;
    EXPECT_TRUE(has(text, "Issuer: CN = pbx.example")) << text;
    EXPECT_TRUE(has(text, "Subject: CN = pbx.example")) << text;
    EXPECT_TRUE(has(text, "Not Before: Dec 31 00:00:00 2025 GMT")) << text;
    EXPECT_TRUE(has(text, "Not After : Jan  1 00:00:00 2033 GMT")) << text;
    EXPECT_TRUE(has(text, "Public-Key: (2048 bit)")) << text;
    EXPECT_TRUE(has(text, "Exponent: 65537 (0x10001)")) << text;
    EXPECT_TRUE(has(text, "CA:FALSE")) << text;
    EXPECT_TRUE(has(text, "Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment")) << text;
    EXPECT_TRUE(has(text, "TLS Web Server Authentication, TLS Web Client Authentication")) << text;
    EXPECT_TRUE(has(text, "DNS:pbx.example, DNS:localhost, IP Address:127.0.0.1, IP Address:FD00:0:0:0:0:0:0:2"))
        << text;
    EXPECT_TRUE(has(text, "X509v3 Subject Key Identifier")) << text;
    EXPECT_TRUE(has(openssl("openssl rsa -in key.pem -check -noout"), "RSA key ok"));
    // The signature is its own key's: openssl takes it as its own anchor.
    EXPECT_TRUE(has(openssl("openssl verify -partial_chain -CAfile cert.pem cert.pem"), "cert.pem: OK"));
    // And the key in the file is the certificate's.
    EXPECT_EQ(openssl_out("openssl x509 -in cert.pem -noout -pubkey"), openssl_out("openssl rsa -in key.pem -pubout"));

    // Another one has another key and serial.
    str chain2, key2;
    ASSERT_TRUE(make_self_signed_rsa(request, chain2, key2));
    EXPECT_FALSE(key2 == key);
    certificate other;
    ASSERT_TRUE(other.load("domain", chain2, key2));
    EXPECT_FALSE(other.serial == loaded.serial);
}

TEST_F(self_signed_test, a_p256_authority_for_dtls)
{
    self_signed_request request;
    request.common_name = str("WebRTC");
    request.valid_days = 3650;
    request.authority = true;
    request.now = 2524608000;  // 2050-01-01: GeneralizedTime from here on
    str certificate_pem, key;
    ASSERT_TRUE(make_self_signed_ec(request, certificate_pem, key));
    EXPECT_TRUE(has(text_of(key), "-----BEGIN EC PRIVATE KEY-----\r\n"));
    certificate loaded;
    ASSERT_TRUE(loaded.load("domain", certificate_pem, key));
    EXPECT_FALSE(loaded.get_ec_point().is_empty());

    write_whole("ec.pem", certificate_pem);
    write_whole("eckey.pem", key);
    const std::string text = openssl("openssl x509 -in ec.pem -noout -text");
    EXPECT_TRUE(has(text, "Signature Algorithm: ecdsa-with-SHA256")) << text;
    EXPECT_TRUE(has(text, "ASN1 OID: prime256v1")) << text;
    EXPECT_TRUE(has(text, "Subject: CN = WebRTC")) << text;
    EXPECT_TRUE(has(text, "CA:TRUE")) << text;
    EXPECT_TRUE(has(text, "Digital Signature, Certificate Sign")) << text;
    EXPECT_TRUE(has(text, "Not Before: Dec 31 00:00:00 2049 GMT")) << text;
    EXPECT_TRUE(has(text, "Not After : Dec 30 00:00:00 2059 GMT")) << text;
    EXPECT_TRUE(has(openssl("openssl ec -in eckey.pem -check -noout"), "EC Key valid"));
    EXPECT_TRUE(has(openssl("openssl verify -attime 2524608000 -CAfile ec.pem ec.pem"), "ec.pem: OK"));
    EXPECT_EQ(openssl_out("openssl x509 -in ec.pem -noout -pubkey"), openssl_out("openssl ec -in eckey.pem -pubout"));
}

TEST_F(self_signed_test, pem_lines_of_64_characters)
{
    const str der(std::string(100, 'x').c_str());
    const std::string pem = text_of(pem_encode(der, "CERTIFICATE"));
    EXPECT_EQ(pem.substr(0, 29), "-----BEGIN CERTIFICATE-----\r\n");
    EXPECT_EQ(pem.find("\r\n", 29), 29u + 64u);
    EXPECT_TRUE(has(pem, "\r\n-----END CERTIFICATE-----\r\n"));
    const std::vector<str> blocks = pem_decode_blocks(pem_encode(der, "CERTIFICATE"), "BEGIN CERTIFICATE",
                                                      "END CERTIFICATE");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(blocks[0] == der);
}

TEST_F(self_signed_test, the_installation_names_this_machine)
{
    std::vector<str> names, addresses;
    installation_names(names, addresses);
    ASSERT_FALSE(names.empty());
    EXPECT_TRUE(names.back() == "localhost" || std::find(names.begin(), names.end(), str("localhost")) != names.end());
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), str("\x7f\x00\x00\x01", 4)), addresses.end());
    for (const str& a : addresses)
        EXPECT_TRUE(a.length() == 4 || a.length() == 16);
}

} // namespace
