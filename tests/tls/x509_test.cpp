#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "tls/der.h"
#include "tls/x509.h"
#include "tls_fixture.h"

namespace {

// What openssl x509 -noout -serial -dates -subject -ext subjectAltName
// printed for a fixture.
struct openssl_view {
    std::string serial, not_before, not_after, common_name;
    std::vector<std::string> alt_names;   // raw contents (IP addresses as bytes)
    bool san_critical = false;
};

openssl_view read_expected(const std::string& name)
{
    openssl_view view;
    std::istringstream in(to_std(fixture(name + ".txt")));
    std::string line;
    bool san_next = false;
    while (std::getline(in, line)) {
        if (san_next) {
            san_next = false;
            std::stringstream entries(line);
            std::string entry;
            while (std::getline(entries, entry, ',')) {
                entry.erase(0, entry.find_first_not_of(' '));
                const size_t colon = entry.find(':');
                const std::string type = entry.substr(0, colon);
                const std::string value = entry.substr(colon + 1);
                if (type == "IP Address") {
                    unsigned char raw[16];
                    if (inet_pton(AF_INET, value.c_str(), raw) == 1)
                        view.alt_names.push_back(std::string(reinterpret_cast<char*>(raw), 4));
                    else if (inet_pton(AF_INET6, value.c_str(), raw) == 1)
                        view.alt_names.push_back(std::string(reinterpret_cast<char*>(raw), 16));
                } else {
                    view.alt_names.push_back(value);
                }
            }
        } else if (line.rfind("serial=", 0) == 0) {
            view.serial = line.substr(7);
        } else if (line.rfind("notBefore=", 0) == 0) {
            view.not_before = line.substr(10);
        } else if (line.rfind("notAfter=", 0) == 0) {
            view.not_after = line.substr(9);
        } else if (line.rfind("subject=", 0) == 0) {
            const size_t at = line.rfind("CN = ");
            if (at != std::string::npos)
                view.common_name = line.substr(at + 5);
        } else if (line.rfind("X509v3 Subject Alternative Name:", 0) == 0) {
            san_next = true;
            view.san_critical = line.find("critical") != std::string::npos;
        }
    }
    return view;
}

// The way openssl prints a time: "Jan  1 00:00:00 2045 GMT".
std::string openssl_time(time_ms t)
{
    const time_t seconds = time_t(t.seconds());
    struct tm parts;
    gmtime_r(&seconds, &parts);
    char text[64];
    strftime(text, sizeof text, "%b %e %H:%M:%S %Y GMT", &parts);
    return text;
}

class x509_fixture_test : public ::testing::TestWithParam<const char*> {};

TEST_P(x509_fixture_test, fields_equal_what_openssl_prints)
{
    const std::string name = GetParam();
    const openssl_view expected = read_expected(name);
    const x509_certificate c(fixture_der(name + ".pem"));

    EXPECT_EQ(hex(der_strip_zeros(c.serial)), expected.serial);
    EXPECT_EQ(openssl_time(asn1_time_to_ms(c.not_before)), expected.not_before);
    EXPECT_EQ(openssl_time(asn1_time_to_ms(c.not_after)), expected.not_after);
    EXPECT_EQ(to_std(x509_common_name(c.subject)), expected.common_name);
    // names: the common name, then every subjectAltName entry in order,
    // critical or not.
    ASSERT_FALSE(c.names.empty());
    EXPECT_EQ(to_std(c.names.front()), expected.common_name);
    std::vector<std::string> alt;
    for (size_t i = 1; i < c.names.size(); i++)
        alt.push_back(to_std(c.names[i]));
    EXPECT_EQ(alt, expected.alt_names);
}

INSTANTIATE_TEST_SUITE_P(fixtures, x509_fixture_test,
                         ::testing::Values("rsa_san", "ec_critical_san", "late_2060", "late_2101", "v1", "leaf",
                                           "int", "root", "ec_root", "leaf_sha1"));

TEST(x509_certificate, key_and_structure_fields)
{
    const x509_certificate rsa(fixture_der("rsa_san.pem"));
    EXPECT_FALSE(rsa.is_ec);
    EXPECT_EQ(rsa.rsa_modulus.length(), 256);
    EXPECT_EQ(hex(rsa.rsa_exponent), "010001");
    EXPECT_EQ(hex(rsa.key_algorithm), "2A864886F70D010101");
    EXPECT_TRUE(rsa.ec_curve.is_empty());
    EXPECT_EQ(rsa.version, 3);
    EXPECT_EQ(rsa.signature.length(), 256);
    EXPECT_EQ(hex(rsa.signature_algorithm), "06092A864886F70D01010B0500");
    EXPECT_EQ(rsa.extensions.at(0), 0x30);
    EXPECT_EQ(to_std(x509_name_values(rsa.subject)), "Voice#sip.example.com");
    EXPECT_EQ(to_std(x509_name_values(rsa.issuer)), "Fixture Intermediate");
    // The signed part is the whole tbsCertificate element at the start of
    // the certificate's content.
    const str der = fixture_der("rsa_san.pem");
    EXPECT_EQ(rsa.signed_part.at(0), 0x30);
    EXPECT_GE(der.find(rsa.signed_part), 4);

    const x509_certificate ec(fixture_der("ec_critical_san.pem"));
    EXPECT_TRUE(ec.is_ec);
    EXPECT_EQ(ec.ec_point.length(), 64);
    EXPECT_EQ(hex(ec.ec_curve), "2A8648CE3D030107");
    EXPECT_TRUE(ec.rsa_modulus.is_empty());
    EXPECT_EQ(ec.signature.at(0), 0x30);

    const x509_certificate v1(fixture_der("v1.pem"));
    EXPECT_EQ(v1.version, 1);
    EXPECT_TRUE(v1.extensions.is_empty());
    EXPECT_EQ(v1.rsa_modulus.length(), 256);
    EXPECT_EQ(hex(v1.serial), "00FF01");
}

TEST(x509_certificate, dates_after_2050_and_2100)
{
    const x509_certificate late(fixture_der("late_2060.pem"));
    EXPECT_EQ(to_std(late.not_after), "20600101000000Z");
    EXPECT_EQ(asn1_time_to_ms(late.not_after).seconds(), 2840140800u);
    const x509_certificate later(fixture_der("late_2101.pem"));
    EXPECT_EQ(asn1_time_to_ms(later.not_after).seconds(), 4133980800u);
}

// The elements of a tbsCertificate, in order.
std::vector<str> tbs_elements(const str& der)
{
    str input = der;
    str certificate = der_read(0x30, input);
    str tbs = der_read(0x30, certificate);
    std::vector<str> elements;
    while (tbs.length() >= 2) {
        str element;
        der_read_element(tbs.at(0), tbs, element);
        elements.push_back(element);
    }
    return elements;
}

TEST(x509_certificate, subject_unique_id_leaves_extensions_empty)
{
    std::vector<str> parts = tbs_elements(fixture_der("leaf.pem"));
    ASSERT_EQ(parts.size(), 8u);   // version .. extensions
    str tbs;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i == 7)
            tbs.append(der_encode(0x82, str("\x01\x02", 2)));   // subjectUniqueID [2]
        tbs.append(parts[i]);
    }
    const str der = der_encode(0x30, der_encode(0x30, tbs) + str("\x30\x03\x06\x01\x00", 5) + str("\x03\x01\x00", 3));
    const x509_certificate c(der);
    EXPECT_TRUE(c.extensions.is_empty());
    EXPECT_EQ(to_std(c.names.front()), "leaf.example.com");
    EXPECT_EQ(c.names.size(), 1u);
}

TEST(x509_certificate, garbage_gives_empty_fields)
{
    const str inputs[] = {str(), str("\x30", 1), str("\x30\x84\xFF\xFF\xFF\xFF\x30", 7), str(char(0), 40),
                          str("\x30\x03\x30\x01\x00", 5)};
    for (const str& input : inputs) {
        const x509_certificate c(input);
        EXPECT_TRUE(c.subject.is_empty());
        EXPECT_TRUE(c.rsa_modulus.is_empty());
        EXPECT_TRUE(c.names.empty());
    }
    EXPECT_EQ(to_std(x509_first_name(str("junk"))), "???");
}

str rdn(const char* oid_hex_bytes, int oid_len, int tag, const char* value)
{
    return der_encode(0x31, der_encode(0x30, der_encode(0x06, str(oid_hex_bytes, oid_len)) + der_encode(tag, value)));
}

const char cn[] = "\x55\x04\x03";
const char ou[] = "\x55\x04\x0B";
const char org[] = "\x55\x04\x0A";

TEST(x509_names, common_names_units_and_multi_valued_names)
{
    // No common name, two units: the second names it.
    const str units = rdn(org, 3, 0x13, "Org") + rdn(ou, 3, 0x0C, "First") + rdn(ou, 3, 0x13, "Second");
    EXPECT_EQ(x509_names(units, str()), std::vector<str>{"Second"});
    EXPECT_EQ(to_std(x509_name_values(units)), "First#Second");
    EXPECT_EQ(to_std(x509_common_name(units)), "Second");

    // One common name and a unit: only the common name.
    const str both = rdn(ou, 3, 0x13, "Unit") + rdn(cn, 3, 0x0C, "host.example.com");
    EXPECT_EQ(x509_names(both, str()), std::vector<str>{"host.example.com"});
    EXPECT_EQ(to_std(x509_name_values(both)), "Unit#host.example.com");

    // A multi-valued RDN contributes its first attribute only.
    const str multi = der_encode(0x31, der_encode(0x30, der_encode(0x06, str(cn, 3)) + der_encode(0x13, "first")) +
                                           der_encode(0x30, der_encode(0x06, str(cn, 3)) + der_encode(0x13, "second")));
    EXPECT_EQ(x509_names(multi, str()), std::vector<str>{"first"});

    // The shown name prefers the last PrintableString common name.
    const str mixed = rdn(cn, 3, 0x13, "printable") + rdn(cn, 3, 0x0C, "utf8") + rdn(ou, 3, 0x0C, "unit");
    EXPECT_EQ(to_std(x509_common_name(mixed)), "printable");
    const str utf8 = rdn(cn, 3, 0x0C, "utf8") + rdn(ou, 3, 0x14, "t61 unit");
    EXPECT_EQ(to_std(x509_common_name(utf8)), "t61 unit");
    // Values of other string types are not names; the walk stops at a
    // non-SET element.
    const str ia5 = rdn(cn, 3, 0x16, "ia5") + str("\x30\x00", 2) + rdn(cn, 3, 0x13, "after");
    EXPECT_TRUE(x509_names(ia5, str()).empty());
}

TEST(x509_constraints, read_from_fixtures)
{
    const struct {
        const char* file;
        bool has, ca;
        int path_length;
        bool has_usage, cert_sign;
    } cases[] = {
        {"root.pem", true, true, -1, true, true},
        {"int_noca.pem", true, false, -1, true, false},
        {"int_nocertsign.pem", true, true, -1, true, false},
        {"root_pathlen0.pem", true, true, 0, true, true},
        {"rsa_san.pem", true, false, -1, false, false},
        {"v1.pem", false, false, -1, false, false},
    };
    for (const auto& c : cases) {
        const x509_constraints k = x509_read_constraints(x509_certificate(fixture_der(c.file)).extensions);
        EXPECT_EQ(k.has_basic_constraints, c.has) << c.file;
        EXPECT_EQ(k.is_ca, c.ca) << c.file;
        EXPECT_EQ(k.path_length, c.path_length) << c.file;
        EXPECT_EQ(k.has_key_usage, c.has_usage) << c.file;
        EXPECT_EQ(k.key_cert_sign, c.cert_sign) << c.file;
    }
}

TEST(certificate_name_matches, rfc6125_table)
{
    const struct {
        const char* name;
        const char* host;
        bool match;
    } cases[] = {
        {"sip.example.com", "sip.example.com", true},
        {"SIP.Example.COM", "sip.example.com", true},
        {"sip.example.com.", "sip.example.com", true},
        {"sip.example.com", "sip.example.com.", true},
        {"sip.example.com", "", false},
        {"*.example.com", "a.example.com", true},
        {"*.example.com", "A.EXAMPLE.com", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "a.b.example.com", false},
        {"*.example.com", ".example.com", false},
        {"*.com", "example.com", false},
        {"*", "example", false},
        {"a*.example.com", "ab.example.com", false},
        {"*.*.example.com", "a.b.example.com", false},
        {"sip.example.com", "*.example.com", false},
        {"example.com", "sip.example.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(certificate_name_matches(c.name, c.host), c.match) << c.name << " vs " << c.host;
}

TEST(x509_host_matches, dns_names_first_and_addresses)
{
    const x509_certificate san(fixture_der("rsa_san.pem"));
    const struct {
        const char* host;
        bool match;
    } cases[] = {
        {"sip.example.com", true},      // a dNSName (also the CN)
        {"x.example.org", true},        // *.example.org covers one label
        {"a.x.example.org", false},
        {"example.org", false},
        {"example.net", true},
        {"192.0.2.7", true},            // iPAddress entry
        {"[2001:db8::5]", true},
        {"2001:db8::5", true},
        {"192.0.2.8", false},
        {"admin@example.com", false},   // e-mail entries are not host names
    };
    for (const auto& c : cases)
        EXPECT_EQ(x509_host_matches(san.subject, san.extensions, c.host), c.match) << c.host;

    // A dNSName list hides the common name: "leaf.example.com" is both here,
    // so build a subject whose CN is not among the dNSNames.
    const str subject = rdn(cn, 3, 0x13, "only-cn.example.com");
    const x509_certificate leaf(fixture_der("leaf.pem"));
    EXPECT_FALSE(x509_host_matches(subject, leaf.extensions, "only-cn.example.com"));
    EXPECT_TRUE(x509_host_matches(subject, leaf.extensions, "leaf.example.com"));
    // Without a dNSName the common name counts.
    EXPECT_TRUE(x509_host_matches(subject, str(), "only-cn.example.com"));
    const x509_certificate v1(fixture_der("v1.pem"));
    EXPECT_TRUE(x509_host_matches(v1.subject, v1.extensions, "v1.example.com"));
    EXPECT_FALSE(x509_host_matches(v1.subject, v1.extensions, "192.0.2.7"));
}

TEST(asn1_time_to_ms, rfc5280_table)
{
    const struct {
        const char* text;
        uint64_t seconds;
    } cases[] = {
        {"491231235959Z", 2524607999u},      // UTCTime 49 is 2049
        {"500101000000Z", 0},                // UTCTime 50 is 1950: before 1970 reads as 0
        {"700101000000Z", 0},
        {"991231235959Z", 946684799u},
        {"000229120000Z", 951825600u},       // 2000 is a leap year
        {"20500101000000Z", 2524608000u},
        {"21000101000000Z", 4102444800u},    // 2100 is no longer the epoch
        {"99991231235959Z", 253402300799u},
        {"210002290000Z", 0},                // UTCTime: 2021 has no 29 February
        {"21000229000000Z", 0},              // 2100 is not a leap year
        {"491331235959Z", 0},                // month 13
        {"491231245959Z", 0},                // hour 24
        {"49123123595", 0},                  // too short
        {"4912312359aaZ", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        const time_ms t = asn1_time_to_ms(c.text);
        EXPECT_EQ(t.seconds(), c.seconds) << c.text;
        EXPECT_EQ(t.value % 1000, 0u) << c.text;
    }
    // The ones that read as 0 for being before 1970 are told apart from the
    // refused ones only by the caller; both give the epoch.
    EXPECT_EQ(asn1_time_to_ms("500101000000Z").value, 0u);
}

}  // namespace
