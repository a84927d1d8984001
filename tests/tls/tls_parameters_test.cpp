// The system's TLS settings as a connection receives them before its
// handshake: version limits of the client side, the server side and DTLS,
// the RC4 permission and the key-log file, read anew at every call.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "system/registry.h"
#include "system/threads.h"
#include "tls/tls_connection.h"
#include "tls/tls_parameters.h"
#include "tls/tls_settings.h"

namespace {

struct setting_value {
    int setting;
    const char* value;
};

const setting_value defaults[] = {
    {tls_setting::tlsc_min_version, "tls12"}, {tls_setting::tlsc_max_version, "max"},
    {tls_setting::tls_min_version, "tls12"},  {tls_setting::tls_max_version, "max"},
    {tls_setting::dtls_min_version, "tls12"}, {tls_setting::dtls_max_version, "max"},
    {tls_setting::tls_rc4, "false"},          {tls_setting::key_log_file, ""},
};

class tls_parameters_test : public ::testing::Test {
protected:
    void SetUp() override { ctrl_run_mutex.lock("tls_parameters_test", 1); }
    void TearDown() override
    {
        for (const auto& d : defaults)
            ctrl_write_registry(d.setting, str(d.value), false);
        ctrl_run_mutex.unlock("tls_parameters_test", 2);
    }
};

TEST_F(tls_parameters_test, settings_become_the_connection_limits)
{
    const struct {
        std::vector<setting_value> changed;
        int client_min, client_max, server_min, server_max, dtls_min, dtls_max;
        bool rc4;
        const char* key_log;
    } rows[] = {
        // TLS 1.2 and DTLS 1.2 unless a setting names an older version
        // (RFC 8996).
        {{}, 0x0303, 0x0303, 0x0303, 0x0303, 0xFEFD, 0xFEFD, false, ""},
        {{{tls_setting::tlsc_max_version, "tls11"}, {tls_setting::tlsc_min_version, "tls10"}},
         0x0301, 0x0302, 0x0303, 0x0303, 0xFEFD, 0xFEFD, false, ""},
        {{{tls_setting::tls_min_version, "tls10"}}, 0x0303, 0x0303, 0x0301, 0x0303, 0xFEFD, 0xFEFD, false, ""},
        {{{tls_setting::tls_min_version, "tls12"}, {tls_setting::tls_max_version, "tls13"}},
         0x0303, 0x0303, 0x0303, 0x0304, 0xFEFD, 0xFEFD, false, ""},
        // "tls13" is no DTLS version: the DTLS default stays.
        {{{tls_setting::dtls_max_version, "tls13"}, {tls_setting::dtls_min_version, "tls12"}},
         0x0303, 0x0303, 0x0303, 0x0303, 0xFEFD, 0xFEFD, false, ""},
        {{{tls_setting::dtls_min_version, "tls11"}}, 0x0303, 0x0303, 0x0303, 0x0303, 0xFEFE, 0xFEFD, false, ""},
        {{{tls_setting::dtls_min_version, "tls10"}}, 0x0303, 0x0303, 0x0303, 0x0303, 0xFEFF, 0xFEFD, false, ""},
        // Compared exactly: upper case and unknown texts give the defaults.
        {{{tls_setting::tlsc_min_version, "TLS10"}, {tls_setting::tls_rc4, "TRUE"}},
         0x0303, 0x0303, 0x0303, 0x0303, 0xFEFD, 0xFEFD, false, ""},
        {{{tls_setting::tls_min_version, ""}, {tls_setting::dtls_min_version, "max"}},
         0x0303, 0x0303, 0x0303, 0x0303, 0xFEFD, 0xFEFD, false, ""},
        {{{tls_setting::tls_rc4, "true"}, {tls_setting::key_log_file, "keys.txt"}},
         0x0303, 0x0303, 0x0303, 0x0303, 0xFEFD, 0xFEFD, true, "keys.txt"},
    };
    for (const auto& r : rows) {
        for (const auto& d : defaults)
            ctrl_write_registry(d.setting, str(d.value), false);
        for (const auto& c : r.changed)
            ctrl_write_registry(c.setting, str(c.value), false);
        tls_connection connection;
        set_tls_parameters(connection);
        const std::string label = r.changed.empty() ? "defaults" : r.changed[0].value;
        EXPECT_EQ(connection.client_min_version, r.client_min) << label;
        EXPECT_EQ(connection.client_max_version, r.client_max) << label;
        EXPECT_EQ(connection.server_min_version, r.server_min) << label;
        EXPECT_EQ(connection.server_max_version, r.server_max) << label;
        EXPECT_EQ(connection.dtls_min_version, r.dtls_min) << label;
        EXPECT_EQ(connection.dtls_max_version, r.dtls_max) << label;
        EXPECT_EQ(connection.allow_rc4, r.rc4) << label;
        EXPECT_EQ(std::string(connection.key_log_file.data(), size_t(connection.key_log_file.length())), r.key_log)
            << label;
    }
}

// A connection already set up keeps its limits when a setting changes; the
// next one gets the new value.
TEST_F(tls_parameters_test, a_change_holds_from_the_next_connection_on)
{
    tls_connection first;
    set_tls_parameters(first);
    ctrl_write_registry(tls_setting::tlsc_max_version, str("tls11"), false);
    tls_connection second;
    set_tls_parameters(second);
    EXPECT_EQ(first.client_max_version, 0x0303);
    EXPECT_EQ(second.client_max_version, 0x0302);
}

} // namespace
