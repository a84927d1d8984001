#include <gtest/gtest.h>

#include "tls/builtin_certificates.h"
#include "tls/certificate_store.h"
#include "tls/x509.h"
#include "tls_fixture.h"

namespace {

using store_test = tls_test;

// A stored certificate is recognised by its first DER.
std::string stored_as(const certificate& c)
{
    if (c.chain.empty())
        return "none";
    for (const char* file : {"leaf.pem", "int.pem", "root.pem", "rsa_san.pem", "ec_root.pem"})
        if (c.chain.front() == fixture_der(file))
            return file;
    return "other";
}

TEST_F(store_test, keys)
{
    EXPECT_EQ(to_std(certificate_store_key("default", "whatever")), "default");
    EXPECT_EQ(to_std(certificate_store_key("domain", "Example.COM")), "domain example.com");
    EXPECT_EQ(to_std(certificate_store_key("Domain", "x")), "Domain x");
    EXPECT_EQ(to_std(certificate_store_key("server", "ÄÖ Root")), "server äö root");
}

TEST_F(store_test, lookups_by_kind_and_name)
{
    add_certificate("default", "ignored", fixture("root.pem"), str());
    add_certificate("domain", "*.example.com", fixture("leaf.pem"), fixture("leaf_pkcs1.key"));
    add_certificate("domain", "example.org", fixture("rsa_san.pem"), str());
    add_certificate("domain", "*.com", fixture("ec_root.pem"), str());
    add_certificate("server", "Fixture Intermediate", fixture("int.pem"), str());

    const struct {
        const char* kind;
        const char* name;
        const char* found;     // by get_certificate
        bool exists;           // certificate_exists
    } cases[] = {
        {"domain", "sip.example.com", "leaf.pem", true},
        {"domain", "a.b.example.com", "leaf.pem", true},     // every ancestor level is tried
        {"domain", "SIP.Example.COM", "leaf.pem", true},
        {"domain", "example.com", "ec_root.pem", true},      // its only wildcard try is *.com
        {"domain", "example.org", "rsa_san.pem", true},
        {"domain", "www.example.org", "root.pem", false},    // no *.example.org: the default
        {"domain", "sip..example.com", "leaf.pem", true},    // empty labels dropped
        {"domain", "", "root.pem", false},
        {"domain", "localhost", "root.pem", false},
        {"server", "fixture intermediate", "int.pem", true},
        {"server", "Fixture Root", "none", false},           // no default for other kinds
        {"client", "Fixture Intermediate", "none", false},   // kinds must match exactly
        {"Domain", "sip.example.com", "none", false},
        {"default", "anything", "root.pem", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stored_as(get_certificate(c.kind, c.name, false)), c.found) << c.kind << " " << c.name;
        EXPECT_EQ(certificate_exists(c.kind, c.name), c.exists) << c.kind << " " << c.name;
    }
}

TEST_F(store_test, add_replace_remove_and_the_builtin_default)
{
    load_default_certificates();
    EXPECT_TRUE(is_builtin_default_certificate());
    const certificate first = get_certificate("domain", "no.such.domain", false);
    EXPECT_EQ(first.chain.size(), 2u);   // the default chain with its root
    EXPECT_EQ(to_std(first.names.front()), "localhost");

    // Texts that do not load change nothing.
    EXPECT_TRUE(add_certificate("domain", "bad.example.com", fixture("leaf.pem"), fixture("ecleaf_sec1.key")).chain.empty());
    EXPECT_FALSE(certificate_exists("domain", "bad.example.com"));

    EXPECT_FALSE(add_certificate("default", "x", fixture("leaf.pem"), fixture("leaf_pkcs1.key")).chain.empty());
    EXPECT_FALSE(is_builtin_default_certificate());
    EXPECT_EQ(stored_as(get_certificate("domain", "no.such.domain", false)), "leaf.pem");

    remove_certificate("default", "any name");
    EXPECT_TRUE(is_builtin_default_certificate());

    add_certificate("domain", "a.example.com", fixture("leaf.pem"), fixture("leaf_pkcs1.key"));
    add_certificate("domain", "a.example.com", fixture("rsa_san.pem"), str());
    EXPECT_EQ(stored_as(get_certificate("domain", "a.example.com", false)), "rsa_san.pem");
    remove_certificate("domain", "A.example.com");
    EXPECT_FALSE(certificate_exists("domain", "a.example.com"));
    remove_certificate("domain", "never.stored");

    // DTLS always gets the built-in EC certificate.
    add_certificate("domain", "dtls.example.com", fixture("leaf.pem"), fixture("leaf_pkcs1.key"));
    const certificate ec = get_certificate("domain", "dtls.example.com", true);
    EXPECT_TRUE(ec.is_ec);
    EXPECT_EQ(to_std(ec.names.front()), "WebRTC");

    certificate_store().erase("default");
    EXPECT_FALSE(is_builtin_default_certificate());
    EXPECT_TRUE(get_certificate("domain", "nothing", false).chain.empty());
}

}  // namespace
