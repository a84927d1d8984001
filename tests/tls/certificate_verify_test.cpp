#include <gtest/gtest.h>

#include <functional>

#include "crypto/hash.h"
#include "crypto/rsa.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate.h"
#include "tls/certificate_store.h"
#include "tls/certificate_verify.h"
#include "tls/der.h"
#include "tls/x509.h"
#include "tls_fixture.h"

namespace {

// 1 January 2027.
const time_ms now_2027(uint64_t(1798761600) * 1000);

using verify_test = tls_test;

// Stores a fixture as a trusted entry under its subject's name values.
void trust(const char* kind, const char* file)
{
    const str name = x509_name_values(x509_certificate(fixture_der(file)).subject);
    ASSERT_FALSE(add_certificate(kind, name, fixture(file), str()).chain.empty()) << file;
}

int verify(const char* kind, std::vector<const char*> files, time_ms now = now_2027)
{
    std::vector<str> chain;
    for (const char* file : files)
        chain.push_back(fixture_der(file));
    return verify_certificate_chain(kind, now, chain, 0, 0);
}

struct chain_case {
    const char* what;
    const char* kind;
    std::vector<const char*> anchors;   // "server" store entries
    std::vector<const char*> chain;
    int result;
};

TEST_F(verify_test, chains_table)
{
    const chain_case cases[] = {
        {"leaf and intermediate up to a stored root", "server", {"root.pem"}, {"leaf.pem", "int.pem"}, 0},
        {"intermediate missing", "server", {"root.pem"}, {"leaf.pem"}, -1},
        {"leaf signed by a stored intermediate", "server", {"int.pem"}, {"leaf.pem"}, 0},
        {"anchors of another kind do not count", "client", {"root.pem"}, {"leaf.pem", "int.pem"}, -1},
        {"chain order does not matter", "server", {"root.pem"}, {"leaf.pem", "root.pem", "int.pem"}, 0},
        {"SHA-1 signature", "server", {"root.pem"}, {"leaf_sha1.pem", "int.pem"}, 0},
        {"several names", "server", {"root.pem"}, {"rsa_san.pem", "int.pem"}, 0},
        {"valid to 2060", "server", {"root.pem"}, {"late_2060.pem", "int.pem"}, 0},
        {"valid past 2100", "server", {"root.pem"}, {"late_2101.pem", "int.pem"}, 0},
        {"EC chain", "server", {"ec_root.pem"}, {"ec_critical_san.pem"}, 0},
        {"intermediate that is not a CA", "server", {"root.pem"}, {"leaf_noca.pem", "int_noca.pem"}, -1},
        {"intermediate without keyCertSign", "server", {"root.pem"}, {"leaf_nocertsign.pem", "int_nocertsign.pem"}, -1},
        {"root limited to path length 0", "server", {"root_pathlen0.pem"}, {"leaf_pathlen.pem", "int_pathlen.pem"}, -1},
        {"path length 0 allows the intermediate itself", "server", {"root_pathlen0.pem"}, {"int_pathlen.pem"}, 0},
        {"a leaf is no issuer even when stored", "server", {"int_noca.pem"}, {"leaf_noca.pem"}, -1},
        {"self-signed leaf alone", "server", {}, {"v1.pem"}, -1},
        {"self-signed leaf stored as trusted", "server", {"v1.pem"}, {"v1.pem"}, 0},
        {"root alone, stored", "server", {"root.pem"}, {"root.pem"}, 0},
    };
    for (const chain_case& c : cases) {
        certificate_store().clear();
        for (const char* anchor : c.anchors)
            trust("server", anchor);
        EXPECT_EQ(verify(c.kind, c.chain), c.result) << c.what;
    }
}

TEST_F(verify_test, openssl_agrees_on_the_fixture_chains)
{
    const struct {
        const char* root;
        const char* untrusted;
        const char* leaf;
    } cases[] = {
        {"root.pem", "int.pem", "leaf.pem"},
        {"root.pem", "int.pem", "late_2101.pem"},
        {"root.pem", "int_noca.pem", "leaf_noca.pem"},
        {"root.pem", "int_nocertsign.pem", "leaf_nocertsign.pem"},
        {"root_pathlen0.pem", "int_pathlen.pem", "leaf_pathlen.pem"},
        {"root.pem", "int.pem", "leaf_expired.pem"},
    };
    for (const auto& c : cases) {
        int status = 0;
        run("openssl verify -CAfile " + fixture_path(c.root) + " -untrusted " + fixture_path(c.untrusted) + " " +
                fixture_path(c.leaf) + " >/dev/null 2>&1",
            status);
        certificate_store().clear();
        trust("server", c.root);
        EXPECT_EQ(verify("server", {c.leaf, c.untrusted}, time_ms::now()) == 0, status == 0) << c.leaf;
    }
}

TEST_F(verify_test, expired_certificate_is_logged_and_refused)
{
    trust("server", "root.pem");
    EXPECT_EQ(verify("server", {"leaf_expired.pem", "int.pem"}), -1);
    EXPECT_TRUE(log_contains("Certificate for leaf.example.com leaf.example.com expired: 200101000000Z - 210101000000Z"));

    // Before the clock is known to be set, validity is not checked.
    const time_ms early_2018(uint64_t(1514764800) * 1000);
    EXPECT_EQ(verify("server", {"leaf_expired.pem", "int.pem"}, early_2018), 0);
    // Not yet valid.
    const time_ms year_2019(uint64_t(1546300800) * 1000);
    EXPECT_EQ(verify("server", {"leaf.pem", "int.pem"}, year_2019), -1);
}

TEST_F(verify_test, refused_signature_algorithms)
{
    trust("server", "root.pem");
    trust("server", "ec_root.pem");
    EXPECT_EQ(verify("server", {"leaf_md5.pem", "int.pem"}), -1);
    EXPECT_TRUE(log_contains("Unknown hash algorithm 2a864886f70d010104"));
    EXPECT_EQ(verify("server", {"ec_sha384.pem"}), -1);
    EXPECT_TRUE(log_contains("Unknown DSA hash algorithm 2a8648ce3d040303"));
}

TEST_F(verify_test, limits_and_loops)
{
    trust("server", "root.pem");
    std::vector<str> eleven(11, fixture_der("leaf.pem"));
    capture_log();
    EXPECT_EQ(verify_certificate_chain("server", now_2027, eleven, 0, 0), -1);
    EXPECT_TRUE(log_texts().empty());
    std::vector<str> empty;
    EXPECT_EQ(verify_certificate_chain("server", now_2027, empty, 0, 0), -1);
    std::vector<str> one = {fixture_der("leaf.pem")};
    EXPECT_EQ(verify_certificate_chain("server", now_2027, one, 5, 0), -1);
    // Without an anchor the walk up the chain ends refused.
    std::vector<str> loop = {fixture_der("leaf.pem"), fixture_der("int_pathlen.pem"), fixture_der("int.pem")};
    certificate_store().clear();
    EXPECT_EQ(verify_certificate_chain("server", now_2027, loop, 0, 0), -1);
}

TEST_F(verify_test, trusted_intermediate_completes_a_chain)
{
    trust("server", "root.pem");
    trusted_certificates()["fixture intermediate"] = fixture_der("int.pem");
    std::vector<str> chain = {fixture_der("leaf.pem")};
    EXPECT_EQ(verify_certificate_chain("server", now_2027, chain, 0, 0), 0);
    EXPECT_EQ(chain.size(), 2u);

    // The record's own chain is not changed by parse.
    const certificate parsed("server", fixture_der("leaf.pem"));
    EXPECT_EQ(parsed.chain.size(), 1u);
    EXPECT_FALSE(parsed.rsa_modulus.is_empty());
}

TEST_F(verify_test, parse_with_a_refused_chain_leaves_the_leaf_fields_empty)
{
    trust("server", "root.pem");
    const certificate refused("server", fixture_der("leaf.pem"));
    EXPECT_EQ(refused.chain.size(), 1u);
    EXPECT_TRUE(refused.rsa_modulus.is_empty());
    EXPECT_TRUE(refused.names.empty());
    const certificate client("client", std::vector<str>{fixture_der("leaf.pem"), fixture_der("int.pem")}, str());
    EXPECT_TRUE(client.names.empty());
    const certificate accepted("server", std::vector<str>{fixture_der("leaf.pem"), fixture_der("int.pem")}, str());
    EXPECT_EQ(to_std(accepted.names.front()), "leaf.example.com");
    const certificate unchecked("default", fixture_der("leaf.pem"));
    EXPECT_FALSE(unchecked.names.empty());
}

TEST_F(verify_test, the_builtin_root_is_never_trusted)
{
    load_default_certificates();
    add_certificate("server", "Tarvu Root CA", read_builtin_certificate_setting(builtin_root_ca), str());
    ASSERT_TRUE(certificate_exists("server", "Tarvu Root CA"));
    std::vector<str> chain = builtin_rsa_certificate().chain;
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(verify_certificate_chain("server", time_ms::now(), chain, 0, 0), -1);
    // Its signatures are good all the same.
    EXPECT_TRUE(check_self_signature(chain[1]));
}

// A certificate whose signature is replaced by the RSA private operation on
// the given block, with the key of leaf_pkcs1.key (which signed v1.pem).
str resigned_v1(const std::function<str(const str& digest_info, int size)>& block_of)
{
    certificate key;
    key.load(str(), str(), fixture("leaf_pkcs1.key"));
    rsa_key signer;
    signer.set_private_key(key.rsa_d, key.rsa_e, key.rsa_n, key.rsa_p, key.rsa_q);
    const x509_certificate v1(fixture_der("v1.pem"));
    const str digest_info =
        str("\x30\x31\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19) + sha256_digest(v1.signed_part);
    const str signature = signer.private_op(block_of(digest_info, signer.block_size()));
    return der_encode(0x30, v1.signed_part + der_encode(0x30, v1.signature_algorithm) +
                                der_encode(0x03, nul_str + signature));
}

TEST_F(verify_test, rsa_signatures_are_checked_whole)
{
    EXPECT_TRUE(check_self_signature(fixture_der("v1.pem")));
    EXPECT_TRUE(check_self_signature(fixture_der("root.pem")));
    EXPECT_TRUE(check_self_signature(fixture_der("ec_root.pem")));
    EXPECT_FALSE(check_self_signature(fixture_der("leaf.pem")));

    auto proper = [](const str& info, int size) {
        return str("\x00\x01", 2) + str(char(0xFF), size - 3 - info.length()) + nul_str + info;
    };
    // Ends in the right DigestInfo and digest, but the padding is garbage:
    // the form a small-exponent forgery takes.
    auto garbage = [](const str& info, int size) {
        return str("\x00\x01", 2) + str(char(0x5A), size - 3 - info.length()) + nul_str + info;
    };
    auto wrong_type = [](const str& info, int size) {
        return str("\x00\x02", 2) + str(char(0xFF), size - 3 - info.length()) + nul_str + info;
    };
    EXPECT_TRUE(check_self_signature(resigned_v1(proper)));
    EXPECT_FALSE(check_self_signature(resigned_v1(garbage)));
    EXPECT_FALSE(check_self_signature(resigned_v1(wrong_type)));

    str tampered = fixture_der("v1.pem");
    tampered.set_at(tampered.length() - 5, tampered.at(tampered.length() - 5) ^ 1);
    EXPECT_FALSE(check_self_signature(tampered));
}

TEST_F(verify_test, chain_root_name_walks_to_the_top)
{
    str root;
    const certificate two("default", std::vector<str>{fixture_der("leaf.pem"), fixture_der("int.pem")}, str());
    EXPECT_EQ(to_std(chain_root_name(two, root)), "Fixture Root");
    EXPECT_EQ(hex(root), hex(fixture_der("int.pem")));

    const certificate three("default", std::vector<str>{fixture_der("leaf.pem"), fixture_der("int.pem"),
                                                        fixture_der("root.pem")},
                            str());
    EXPECT_EQ(to_std(chain_root_name(three, root)), "Fixture Root");
    EXPECT_EQ(hex(root), hex(fixture_der("root.pem")));

    trust("server", "root.pem");
    root = str();
    EXPECT_EQ(to_std(chain_root_name(two, root)), "Fixture Root");
    EXPECT_EQ(hex(root), hex(fixture_der("root.pem")));

    const certificate none;
    EXPECT_TRUE(chain_root_name(none, root).is_empty());
}

}  // namespace

TEST_F(verify_test, extended_key_usage_and_unknown_critical_extensions)
{
    // A root and leaves made by openssl in the test's folder, each leaf with
    // other extensions; the root is trusted for both kinds.
    int status = 0;
    run("openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -subj '/CN=Purpose Root' "
        "-days 3650 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>&1",
        status);
    ASSERT_EQ(status, 0);
    struct {
        const char* name;
        const char* extensions; // openssl -extfile lines
        int as_server, as_client;
    } cases[] = {
        {"plain", "basicConstraints=CA:FALSE\n", 0, 0},
        {"server_only", "extendedKeyUsage=serverAuth\n", 0, -1},
        {"client_only", "extendedKeyUsage=critical,clientAuth\n", -1, 0},
        {"both", "extendedKeyUsage=serverAuth,clientAuth\n", 0, 0},
        {"any", "extendedKeyUsage=anyExtendedKeyUsage\n", 0, 0},
        {"code_signing", "extendedKeyUsage=codeSigning\n", -1, -1},
        {"unknown_critical", "1.3.6.1.4.1.99999.1=critical,DER:05:00\n", -1, -1},
        {"unknown_noncritical", "1.3.6.1.4.1.99999.1=DER:05:00\n", 0, 0},
        {"critical_name_constraints", "nameConstraints=critical,permitted;DNS:example.com\n", -1, -1},
    };
    for (const auto& c : cases) {
        const std::string name = c.name;
        write_whole(name + ".ext", from_std(c.extensions));
        run("openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name + ".csr -subj '/CN=" + name +
                ".example.com' 2>&1 && openssl x509 -req -in " + name + ".csr -CA root.pem -CAkey root.key "
                "-CAcreateserial -days 365 -extfile " + name + ".ext -out " + name + ".pem 2>&1",
            status);
        ASSERT_EQ(status, 0) << name;
    }
    certificate_store().clear();
    const str root_pem = from_std(run("cat root.pem", status));
    const str root_name = x509_name_values(
        x509_certificate(pem_decode_blocks(root_pem, "BEGIN CERTIFICATE", "END CERTIFICATE").front()).subject);
    ASSERT_FALSE(add_certificate("server", root_name, root_pem, str()).chain.empty());
    ASSERT_FALSE(add_certificate("client", root_name, root_pem, str()).chain.empty());
    for (const auto& c : cases) {
        const str pem = from_std(run(std::string("cat ") + c.name + ".pem", status));
        for (const char* kind : {"server", "client"}) {
            std::vector<str> chain = pem_decode_blocks(pem, "BEGIN CERTIFICATE", "END CERTIFICATE");
            ASSERT_EQ(chain.size(), 1u) << c.name;
            EXPECT_EQ(verify_certificate_chain(kind, time_ms::now(), chain, 0, 0),
                      std::string(kind) == "server" ? c.as_server : c.as_client)
                << c.name << " as " << kind;
        }
    }
    EXPECT_TRUE(log_contains("Certificate for client_only.example.com is not meant for TLS server use"));
    EXPECT_TRUE(log_contains("Certificate for server_only.example.com is not meant for TLS client use"));
    // 1.3.6.1.4.1.99999.1 and nameConstraints (2.5.29.30), which is not processed.
    EXPECT_TRUE(log_contains(
        "Certificate for unknown_critical.example.com has an unknown critical extension 2b06010401868d1f01"));
    EXPECT_TRUE(log_contains(
        "Certificate for critical_name_constraints.example.com has an unknown critical extension 551d1e"));
}
