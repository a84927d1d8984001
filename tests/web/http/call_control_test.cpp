// The time token of the call-control pages and the parameter guard of the
// one-request Basic login.
#include <gtest/gtest.h>

#include "crypto/hash.h"
#include "db/schema.h"
#include "system/threads.h"
#include "web/http/basic_logins.h"
#include "web/http/call_control.h"
#include "web/http/xml_actions.h"

namespace {

TEST(call_control, tokens_hold_for_their_lifetime_only)
{
    const uint64_t t = 1800000000;
    struct row {
        const char* time;
        const char* duration;
        uint64_t now;
        bool good;
    };
    const row rows[] = {
        {"1800000000", "60", t + 59, true},
        {"1800000000", "60", t + 60, false},
        {"1800000000", "60", t - 60, true},
        // A start far ahead stretches nothing, nor do digits a 32-bit
        // number would wrap.
        {"1800000061", "60", t, false},
        {"6094967296", "60", t, false},
        {"1800000000", "4294967296", t + 100000, true},
        {"-5", "60", t, false},
        {"1800000000", "", t, false},
        {"99999999999999999999", "60", t, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(call_control_token_in_time(str(r.time), str(r.duration), r.now), r.good) << r.time << " " << r.now;
    // The parts as written, without separators.
    EXPECT_TRUE(call_control_token(str("40@example.com"), str("pw"), str("41"), str("1"), str("60")) ==
                md5_hex(str("40@example.compw41160")));
}

TEST(call_control, basic_logins_set_only_plain_settings)
{
    init_tables();
    ctrl_run_mutex.lock("call_control_test", 1);
    for (const char* column : {"dnd", "cfa", "extcall"})
        EXPECT_TRUE(basic_login_may_set(str(column))) << column;
    for (const char* column : {"web_pass", "password", "domain", "type", "alias", "disabled", "permissions", "name"})
        EXPECT_FALSE(basic_login_may_set(str(column))) << column;
    ctrl_run_mutex.unlock("call_control_test", 2);
}

TEST(call_control, xml_action_parameters)
{
    const std::map<str, str> p = ajax_parameters(str("/ajax.htm?action=x&Name=a%3Db&plain=a=b&plus=a+b&&=skip&action=y"));
    EXPECT_TRUE(p.at(str("action")) == str("y"));
    EXPECT_TRUE(p.at(str("Name")) == str("a=b"));
    EXPECT_TRUE(p.at(str("plain")) == str("a:b"));
    EXPECT_TRUE(p.at(str("plus")) == str("a+b"));
    EXPECT_EQ(p.count(str("")), 0u);
}

} // namespace
