// The values that flags and settings of a fixed set take, the pages' copy
// of those sets, and the start's treatment of a password policy that is no
// policy.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/json.h"
#include "pbx/account/setting_values.h"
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
                        trk = setting_scope::trunk, hnt = setting_scope::hunt_group, que = setting_scope::queue;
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
        {sys, "smtp_starttls", "tls", ""},
        {sys, "smtp_starttls", "ssl", "\"ssl\" is not one of \"true\", \"false\", \"tls\""},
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
        {acc, "mb_enable", "on", "\"on\" is not one of \"true\", \"false\", \"fax\""},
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
        {acc, "euse", "hotel", ""},
        // Sets beside "true" and "false" that the readers name.
        {dom, "mb_enter_pin", "always", ""},
        {dom, "mb_enter_pin", "true", "\"true\" is not one of \"always\", \"false\""},
        {dom, "sms_enabled", "domain", ""},
        {dom, "anonymous", "reject", ""},
        {acc, "anonymous", "all", ""},
        {acc, "anonymous", "block", "\"block\" is not one of \"true\", \"false\", \"ask\", \"mailbox\", \"reject\", \"all\""},
        {acc, "mb_enable", "fax", ""},
        {que, "midnight_logout", "maybe", "\"maybe\" is not one of \"true\", \"false\""},
        {que, "hangup_policy", "never", ""},
        {que, "readrec", "sometimes", "\"sometimes\" is not one of \"always\", \"never\""},
        {acc, "euse", "guest", "\"guest\" is not one of \"class\", \"mailbox\", \"teams\", \"noreg\", \"hotel\", \"resident\", \"app\""},
        {hnt, "st1_miss", "true", ""},
        {hnt, "ncf", "yes", "\"yes\" is not one of \"true\", \"false\""},
        {hnt, "ncf", "", ""},
        {hnt, "st1_ext", "201 202", ""},
        {que, "max_call_action", "play_audio", ""},
        {que, "max_call_action", "hangup", "\"hangup\" is not one of \"reject\", \"play_audio\", \"redirect\""},
        {que, "multicall", "1", "\"1\" is not one of \"true\", \"false\""},
        {que, "all_agents", "201 202", ""},
    };
    for (const value_case& k : cases)
        EXPECT_EQ(text(setting_value_fault(k.scope, str(k.name), str(k.value))), k.fault)
            << k.name << " = " << k.value;
}

TEST(setting_values, account_types_with_fixed_sets_have_their_scope)
{
    struct type_case {
        const char* type;
        bool fixed;
        setting_scope scope;
    } cases[] = {
        {"extensions", true, setting_scope::account},
        {"hunts", true, setting_scope::hunt_group},
        {"acds", true, setting_scope::queue},
        {"ivrnodes", false, setting_scope::account},
        {"", false, setting_scope::account},
    };
    for (const type_case& k : cases) {
        setting_scope scope = setting_scope::account;
        EXPECT_EQ(account_setting_scope(str(k.type), scope), k.fixed) << k.type;
        if (k.fixed) {
            EXPECT_EQ(scope, k.scope) << k.type;
        }
    }
}

// The settings editors of the pages offer the sets of their own copy
// (data/web/js/setting_values.js): it holds the same settings with the
// same values, in the same order, as the table the server refuses by.
TEST(setting_values, the_pages_offer_the_sets_the_server_takes)
{
    std::ifstream file(std::string(PBX_SOURCE_DIR) + "/data/web/js/setting_values.js");
    ASSERT_TRUE(file.good());
    std::stringstream whole;
    whole << file.rdbuf();
    const std::string source = whole.str();
    const std::string opening = "export const setting_values = ";
    const size_t from = source.find(opening);
    ASSERT_NE(from, std::string::npos);
    const size_t to = source.find(";\n", from);
    ASSERT_NE(to, std::string::npos);
    const std::string literal = source.substr(from + opening.size(), to - from - opening.size());
    json_value pages;
    ASSERT_EQ(json_parse_whole(str(literal.c_str()), pages, json_limits{8, 100000}), nullptr);
    ASSERT_EQ(pages.kind, json_object);

    const std::pair<const char*, setting_scope> scopes[] = {
        {"system", setting_scope::system},   {"domain", setting_scope::domain},
        {"account", setting_scope::account}, {"trunk", setting_scope::trunk},
        {"hunt_group", setting_scope::hunt_group}, {"queue", setting_scope::queue},
    };
    EXPECT_EQ(pages.object().size(), std::size(scopes));
    for (const auto& [scope_name, scope] : scopes) {
        const json_value& copy = json_get_object(pages, str(scope_name));
        ASSERT_EQ(copy.kind, json_object) << scope_name;
        const auto sets = setting_value_sets(scope);
        EXPECT_FALSE(sets.empty()) << scope_name;
        EXPECT_EQ(copy.object().size(), sets.size()) << scope_name;
        for (const auto& [name, values] : sets) {
            const auto member = copy.object().find(name);
            if (member == copy.object().end()) {
                ADD_FAILURE() << scope_name << " " << text(name) << " is not in the pages' copy";
                continue;
            }
            std::string server_values, page_values;
            for (const str& value : values)
                server_values += text(value) + " ";
            for (const json_value& value : member->second.array())
                page_values += (value.kind == json_string ? text(value.text) : std::string("?")) + " ";
            EXPECT_EQ(page_values, server_values) << scope_name << " " << text(name);
            // Each value the pages offer is one the server takes.
            for (const str& value : values)
                EXPECT_EQ(text(setting_value_fault(scope, name, value)), "") << scope_name << " " << text(name);
        }
    }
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
