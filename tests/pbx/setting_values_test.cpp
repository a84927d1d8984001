// The values that flags and settings of a fixed set take, and the start's
// treatment of a password policy that is no policy.
#include <gtest/gtest.h>

#include <string>

#include "pbx/setting_values.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

std::string text(const str& value)
{
    return std::string(value.data(), size_t(value.length()));
}

TEST(setting_values, each_setting_takes_its_values_only)
{
    const setting_scope sys = setting_scope::system, dom = setting_scope::domain, acc = setting_scope::account,
                        trk = setting_scope::trunk;
    struct value_case {
        setting_scope scope;
        const char* name;
        const char* value;
        const char* fault;  // "" when taken
    } cases[] = {
        {sys, "password_policy", "medium", ""},
        {sys, "password_policy", "high", ""},
        {sys, "PASSWORD_POLICY", "low", "\"low\" is not one of \"medium\", \"high\""},
        {sys, "password_policy", "", "\"\" is not one of \"medium\", \"high\""},
        {sys, "password_policy", "Medium", "\"Medium\" is not one of \"medium\", \"high\""},
        {sys, "email_global", "cloud", ""},
        {sys, "email_global", "yes", "\"yes\" is not one of \"true\", \"false\", \"cloud\""},
        {sys, "provision_domain_name", "automatic", ""},
        {sys, "provision_domain_name", "false", "\"false\" is not one of \"true\", \"automatic\""},
        // A flag by its built-in default.
        {sys, "save_registration", "true", ""},
        {sys, "save_registration", "1", "\"1\" is not one of \"true\", \"false\""},
        {sys, "ac_dom_admin", "no", "\"no\" is not one of \"true\", \"false\""},
        // No fixed set: anything goes.
        {sys, "max_regs", "abc", ""},
        {sys, "http_tls_web", "per domain", ""},
        {sys, "no_such_setting", "x", ""},
        {dom, "visible", "false", ""},
        {dom, "visible", "", ""},
        {dom, "visible", "hidden", "\"hidden\" is not one of \"true\", \"false\""},
        {dom, "mb_timeout", "abc", ""},
        {acc, "mb_enable", "on", "\"on\" is not one of \"true\", \"false\""},
        {acc, "cell_mwi", "30", ""},
        {acc, "email_mb_full", "sms", ""},
        {acc, "web_recover", "token 1700000000.000 reset", ""},
        {acc, "mb_enable", "", ""},
        {acc, "cell_acd", "unreg", ""},
        {acc, "cw", "external", ""},
        {trk, "failover", "only_5xx", ""},
        {trk, "failover", "sometimes", "\"sometimes\" is not one of \"always\", \"only_5xx\", \"except_busy\", \"never\""},
        {trk, "type", "register", ""},
        {trk, "type", "sip", "\"sip\" is not one of \"gateway\", \"proxy\", \"register\", \"wrtc\", \"options\""},
        {trk, "prack", "TRUE", "\"TRUE\" is not one of \"true\", \"false\""},
        {trk, "pcap", "1735689600", ""},
    };
    for (const value_case& k : cases)
        EXPECT_EQ(text(setting_value_fault(k.scope, str(k.name), str(k.value))), k.fault)
            << k.name << " = " << k.value;
}

TEST(setting_values, a_policy_that_is_no_policy_counts_as_medium_at_the_start)
{
    log_capture_scope capture;
    ctrl_run_mutex.lock("setting_values_test", 1);
    const str saved = ctrl_read_registry(setting::password_policy);
    struct start_case {
        const char* stored;
        const char* after;
        bool logged;
    } cases[] = {
        {"high", "high", false},
        {"medium", "medium", false},
        {"off", "medium", true},
        {"", "medium", true},
    };
    for (const start_case& k : cases) {
        clear_log();
        ctrl_write_setting(setting::password_policy, str(k.stored));
        settle_password_policy();
        EXPECT_EQ(text(ctrl_read_registry(setting::password_policy)), k.after) << k.stored;
        EXPECT_EQ(log_has("Settings: password_policy \"" + std::string(k.stored) +
                          "\" is no password policy (\"medium\", \"high\"); it counts as \"medium\""),
                  k.logged)
            << k.stored;
    }
    ctrl_write_setting(setting::password_policy, saved);
    ctrl_run_mutex.unlock("setting_values_test", 2);
}

}  // namespace
