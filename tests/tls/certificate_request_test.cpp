#include <gtest/gtest.h>

#include "tls/certificate.h"
#include "tls/certificate_request.h"
#include "tls/der.h"
#include "tls_fixture.h"

namespace {

using request_test = tls_test;

certificate signing_key()
{
    certificate key;
    key.load(str(), str(), fixture("leaf_pkcs1.key"));
    return key;
}

TEST_F(request_test, openssl_verifies_the_request_with_its_names_in_order)
{
    const std::vector<str> names = {"pbx.example.org", "example.org", "sip.example.org"};
    const std::map<str, str> attributes = {{"C", "DE"}, {"O", "Example GmbH"}, {"emailAddress", "pki@example.org"}};
    const str request = create_certificate_request(signing_key(), names, attributes);
    ASSERT_FALSE(request.is_empty());
    write_whole("csr.der", request);

    int status = 0;
    const std::string text = run("openssl req -inform DER -in csr.der -verify -noout -text 2>&1", status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
    EXPECT_NE(text.find("DNS:pbx.example.org, DNS:example.org, DNS:sip.example.org"), std::string::npos) << text;
    EXPECT_NE(text.find("C = DE, ST = " + std::string(csr_default_state) + ", L = " + csr_default_locality +
                        ", O = Example GmbH, CN = pbx.example.org, emailAddress = pki@example.org"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
    EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos) << text;
    EXPECT_EQ(text.find("critical"), std::string::npos) << text;

    // The request's key is the certificate's.
    const std::string modulus = run("openssl req -inform DER -in csr.der -noout -modulus", status);
    EXPECT_EQ(modulus, "Modulus=" + hex(signing_key().rsa_n) + "\n");
}

TEST_F(request_test, attributes_and_edge_cases)
{
    EXPECT_TRUE(create_certificate_request(signing_key(), {}, {}).is_empty());

    // A present key wins even when empty; absent ones take the defaults.
    const str request = create_certificate_request(signing_key(), {"a.example.org"}, {{"C", ""}});
    str outer = request;
    str body = der_read(0x30, outer);
    str info = der_read(0x30, body);
    EXPECT_EQ(hex(der_read(0x02, info)), "00");
    str subject = der_read(0x30, info);
    std::vector<std::string> values;
    while (subject.length() >= 2) {
        str set = der_read(0x31, subject);
        str attribute = der_read(0x30, set);
        der_read(0x06, attribute);
        int tag = 0;
        values.push_back(to_std(der_read_any(attribute, tag)));
        EXPECT_EQ(tag, 0x0C);
    }
    const std::vector<std::string> expected = {"", csr_default_state, csr_default_locality, csr_default_organization,
                                               "a.example.org", csr_default_email};
    EXPECT_EQ(values, expected);

    // The modulus always gets its 0x00 byte, the exponent never.
    str key_info = der_read(0x30, info);
    der_read(0x30, key_info);
    str bits = der_read(0x03, key_info);
    EXPECT_EQ(bits.at(0), 0);
    str rsa = der_read(0x30, bits);
    EXPECT_EQ(hex(der_read(0x02, rsa)), "00" + hex(signing_key().rsa_n));
    EXPECT_EQ(hex(der_read(0x02, rsa)), "010001");

    // A key whose modulus starts below 0x80 still gets the 0x00 byte.
    certificate small = signing_key();
    small.rsa_n = str("\x12\x34", 2);
    small.rsa_d = small.rsa_p = small.rsa_q = str();
    str small_request = create_certificate_request(small, {"x"}, {});
    str o = small_request;
    str b = der_read(0x30, o);
    str i = der_read(0x30, b);
    der_read(0x02, i);
    der_read(0x30, i);
    str k = der_read(0x30, i);
    der_read(0x30, k);
    str kb = der_read(0x03, k);
    str r = der_read(0x30, kb);
    EXPECT_EQ(hex(der_read(0x02, r)), "001234");

    EXPECT_EQ(to_std(map_get_or_default({{"a", "1"}}, "a", "d")), "1");
    EXPECT_EQ(to_std(map_get_or_default({{"a", "1"}}, "b", "d")), "d");
}

}  // namespace
