// Suites, version limits, the pseudo-random functions and the session
// cache.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/timer.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate.h"
#include "system/registry.h"
#include "tls/tls_engine_fixture.h"
#include "tls/tls_session.h"
#include "tls/tls_settings.h"
#include "tls/tls_suites.h"

TEST(tls_prf, published_vectors)
{
    std::ifstream in(std::string(PBX_TEST_DATA) + "/tls_engine/prf_vectors.txt");
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string kind, secret, label, seed, expected;
        int length = 0;
        fields >> kind >> secret >> label >> seed >> length >> expected;
        for (char& c : label)
            if (c == '_')
                c = ' ';
        str out = kind == "tls12" ? prf_tls12(hex_to_str(secret), from_std(label), hex_to_str(seed), length)
                                  : prf_tls10(hex_to_str(secret), from_std(label), hex_to_str(seed), length);
        EXPECT_EQ(str_to_hex(out), expected) << line;
        count++;
    }
    EXPECT_EQ(count, 3);
}

TEST(tls_suites, classification)
{
    struct row {
        int code;
        int cipher, mac, block;
        bool aead, rsa, ecdhe, ecdsa;
    } rows[] = {
        {0x0004, 1, 1, 1, false, true, false, false},  {0x0005, 1, 2, 1, false, true, false, false},
        {0x002F, 2, 2, 16, false, true, false, false}, {0x0035, 3, 2, 16, false, true, false, false},
        {0xC013, 2, 2, 16, false, false, true, false}, {0xC014, 3, 2, 16, false, false, true, false},
        {0xC027, 2, 3, 16, false, false, true, false}, {0xC02F, 2, 0, 16, true, false, true, false},
        {0xC009, 2, 2, 16, false, false, true, true},  {0xC00A, 3, 2, 16, false, false, true, true},
        {0xC02B, 2, 0, 16, true, false, true, true},   {0x009C, 0, 0, 1, false, false, false, false},
    };
    for (const row& r : rows) {
        str code = tls_uint(static_cast<uint64_t>(r.code), 2);
        EXPECT_EQ(suite_cipher_kind(code), r.cipher) << r.code;
        EXPECT_EQ(suite_mac_kind(code), r.mac) << r.code;
        EXPECT_EQ(suite_block_size(code), r.block) << r.code;
        EXPECT_EQ(suite_is_aead(code), r.aead) << r.code;
        EXPECT_EQ(suite_is_rsa_key_exchange(code), r.rsa) << r.code;
        EXPECT_EQ(suite_is_ecdhe(code), r.ecdhe) << r.code;
        EXPECT_EQ(suite_is_ecdsa(code), r.ecdsa) << r.code;
    }
    EXPECT_STREQ(suite_standard_name(tls_uint(0xC02F, 2)), "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
    EXPECT_STREQ(suite_standard_name(tls_uint(0x1301, 2)), "unknown");
}

TEST(tls_suites, version_names)
{
    EXPECT_EQ(tls_version_from_name("tls10", 0), 0x0301);
    EXPECT_EQ(tls_version_from_name("tls12", 0), 0x0303);
    EXPECT_EQ(tls_version_from_name("tls13", 0), 0x0304);
    EXPECT_EQ(tls_version_from_name("max", 0x0303), 0x0303);
    EXPECT_EQ(tls_version_from_name("", 0x0301), 0x0301);
    EXPECT_EQ(dtls_version_from_name("tls10", 0), 0xFEFF);
    EXPECT_EQ(dtls_version_from_name("tls12", 0), 0xFEFD);
    EXPECT_EQ(dtls_version_from_name("tls13", 0xFEFD), 0xFEFD);
}

TEST(tls_suites, server_choice_follows_the_client_order_within_the_rules)
{
    // ec: the certificate to present holds a P-256 key (a domain's own
    // certificate in stream mode), which only ECDSA suites can use.
    struct choice_case {
        bool dtls;
        const char* version;
        bool curve;
        bool rc4;
        bool ec;
        const char* list;
        const char* chosen;
    } cases[] = {
        {false, "0303", true, false, false, "0035c02f", "0035"},
        {false, "0303", false, false, false, "c02f0035", "0035"},
        {false, "0303", true, false, false, "c02f0035", "c02f"},
        {false, "0302", true, false, false, "c02f002f", "002f"},
        {false, "0303", true, false, false, "0004", ""},
        {false, "0303", true, true, false, "0004", "0004"},
        {false, "0303", true, false, false, "c009c02f", "c02f"},
        {false, "0303", true, false, true, "c02f0035c00ac009", "c00a"},
        {false, "0303", true, false, true, "c02fc02bc009", "c02b"},
        {false, "0303", true, false, false, "c02bc02f", "c02f"},
        {true, "fefd", true, false, false, "c02bc009", "c009"},
        {false, "0303", true, false, true, "c02f0035002f", ""},
        {false, "0303", false, false, true, "c009002f", ""},
        {false, "0302", true, false, true, "c009002f", ""},
        {true, "fefd", true, false, false, "c02fc009", "c009"},
        {true, "feff", true, false, false, "002fc00a", "c00a"},
        {true, "fefd", false, false, false, "c009002f", ""},
    };
    certificate ec;
    ASSERT_TRUE(ec.load(str("domain"), builtin_certificate_default(builtin_ec_certificate_text),
                        builtin_certificate_default(builtin_ec_key)));
    for (const choice_case& cc : cases) {
        tls_connection c;
        c.is_dtls = cc.dtls;
        c.version = hex_to_str(cc.version);
        c.allow_rc4 = cc.rc4;
        if (cc.curve)
            c.peer_curves.push_back(23);
        if (cc.ec)
            c.certificate = ec;
        EXPECT_EQ(str_to_hex(c.choose_cipher_suite(hex_to_str(cc.list))), cc.chosen) << cc.list << " ec " << cc.ec;
    }
}

TEST(tls_suites, key_block_lengths_per_suite)
{
    // The key block is 2 x (MAC + key + IV): 40 bytes for GCM, 136 for
    // AES-256 with SHA-1, 64 for RC4 with MD5. Seen through the keys that
    // change cipher spec loads.
    struct key_case {
        int code;
        int mac_length;
    } cases[] = {{0xC02F, 0}, {0x0035, 20}, {0x0004, 16}, {0xC027, 32}};
    for (const key_case& kc : cases) {
        tls_connection c;
        c.version = hex_to_str("0303");
        c.cipher_suite = tls_uint(static_cast<uint64_t>(kc.code), 2);
        c.security_parameters.master_secret = str(static_cast<unsigned char>(7), 48);
        c.security_parameters.client_random = str(static_cast<unsigned char>(1), 32);
        c.security_parameters.server_random = str(static_cast<unsigned char>(2), 32);
        c.perform_change_cipher_spec();
        EXPECT_EQ(c.security_parameters.client_mac_secret.length(), kc.mac_length) << kc.code;
        EXPECT_EQ(c.security_parameters.server_mac_secret.length(), kc.mac_length) << kc.code;
    }
}

TEST(tls_session_cache, store_resume_and_server_name_binding)
{
    clear_tls_sessions();
    str id(static_cast<unsigned char>(9), 32);
    store_tls_session(id, tls_uint(0x0303, 2), tls_uint(0xC02F, 2), str(static_cast<unsigned char>(1), 48),
                      "client.example.com", "pbx.example.com");
    EXPECT_EQ(tls_session_count(), 1);
    str suite, secret, name;
    EXPECT_FALSE(resume_tls_session(id, tls_uint(0x0303, 2), "other.example.com", suite, secret, name));
    EXPECT_FALSE(resume_tls_session(id, tls_uint(0x0303, 2), "", suite, secret, name));
    // A session made under TLS 1.2 is not resumed under another version.
    EXPECT_FALSE(resume_tls_session(id, tls_uint(0x0302, 2), "pbx.example.com", suite, secret, name));
    EXPECT_FALSE(resume_tls_session(id, tls_uint(0x0301, 2), "pbx.example.com", suite, secret, name));
    EXPECT_TRUE(resume_tls_session(id, tls_uint(0x0303, 2), "PBX.example.com", suite, secret, name));
    EXPECT_EQ(str_to_hex(suite), "c02f");
    EXPECT_EQ(to_std(name), "client.example.com");
    delete_tls_session(id);
    EXPECT_EQ(tls_session_count(), 0);
    delete_tls_session(id);
}

TEST(tls_session_cache, bounded_with_the_least_recently_used_out)
{
    clear_tls_sessions();
    auto id = [](int i) { return tls_uint(static_cast<uint64_t>(i), 32); };
    for (int i = 0; i < static_cast<int>(tls_session_limit); i++)
        store_tls_session(id(i), tls_uint(0x0303, 2), tls_uint(0x002F, 2), str(static_cast<unsigned char>(1), 48), "",
                          "");
    str suite, secret, name;
    // Using the oldest makes the second oldest the first to go.
    EXPECT_TRUE(resume_tls_session(id(0), tls_uint(0x0303, 2), "", suite, secret, name));
    store_tls_session(id(-1), tls_uint(0x0303, 2), tls_uint(0x002F, 2), str(static_cast<unsigned char>(1), 48), "", "");
    EXPECT_EQ(tls_session_count(), static_cast<int>(tls_session_limit));
    EXPECT_TRUE(resume_tls_session(id(0), tls_uint(0x0303, 2), "", suite, secret, name));
    EXPECT_FALSE(resume_tls_session(id(1), tls_uint(0x0303, 2), "", suite, secret, name));
    clear_tls_sessions();
    EXPECT_EQ(tls_session_count(), 0);
}

TEST(tls_session_cache, lifetime_follows_the_setting_and_expiry_runs_on_the_job_queue)
{
    ctrl_write_registry(tls_setting::tls_session_duration, "0", false);
    EXPECT_EQ(tls_session_lifetime(), 3600);
    ctrl_write_registry(tls_setting::tls_session_duration, "-5", false);
    EXPECT_EQ(tls_session_lifetime(), 3600);
    ctrl_write_registry(tls_setting::tls_session_duration, "86400", false);
    EXPECT_EQ(tls_session_lifetime(), 86400);
    clear_tls_sessions();
    size_t before = job_queue.entry_count();
    str id(static_cast<unsigned char>(5), 32);
    store_tls_session(id, tls_uint(0x0303, 2), tls_uint(0x002F, 2), str(static_cast<unsigned char>(1), 48), "", "");
    EXPECT_EQ(job_queue.entry_count(), before + 1);
    EXPECT_GT(job_queue.entries.front().due.value, time_ns::now().value + seconds_to_ns(86000));
    clear_tls_sessions();
    EXPECT_EQ(job_queue.entry_count(), before);
}
