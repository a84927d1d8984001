// Giving accounts their names, and password and PIN strength.
#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "support/control_standin.h"
#include "support/log_capture.h"
#include "support/log_records.h"
#include "system/registry.h"
#include "system/threads.h"
#include "net/connection/web_sessions.h"

namespace {

class account_create : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        take_posted_commands();
        ctrl_run_mutex.lock("account_create_test", 1);
        clear();
        tbl_domains.set(1, col::domains::country_code, str("49"), save::later);
        tbl_domains.set(1, col::domains::area_code, str("030"), save::later);
        tbl_domains.set(2, col::domains::name, str("other.example"), save::later);
        saved_policy = ctrl_read_registry(setting::password_policy);
        saved_ani = ctrl_read_registry(setting::ani_dom_admin);
    }
    void TearDown() override
    {
        ctrl_write_setting(setting::password_policy, saved_policy);
        ctrl_write_setting(setting::ani_dom_admin, saved_ani);
        clear();
        ctrl_run_mutex.unlock("account_create_test", 2);
        take_posted_commands();
    }
    static void clear()
    {
        tbl_domains.clear();
        tbl_users.clear();
        tbl_user_alias.clear();
        tbl_trunks.clear();
    }
    static std::vector<recorded_message> commands()
    {
        ctrl_run_mutex.unlock("account_create_test", 3);
        std::vector<recorded_message> taken = take_posted_commands();
        ctrl_run_mutex.lock("account_create_test", 4);
        return taken;
    }
    // "name/type/display" of each alias of the account, in row order.
    static std::vector<std::string> aliases(int account)
    {
        std::vector<std::string> out;
        for (int row : tbl_user_alias.find_all(col::user_alias::user, str(account, 0)))
            out.push_back(to_std(tbl_user_alias.get(row, col::user_alias::name)) + "/" +
                          to_std(tbl_user_alias.get(row, col::user_alias::type)) + "/" +
                          to_std(tbl_user_alias.get(row, col::user_alias::display)));
        return out;
    }
    str saved_policy;
    str saved_ani;
};

}  // namespace

TEST_F(account_create, types_and_name_forms)
{
    for (const char* t : {"extensions", "attendants", "callingcards", "hunts", "hoots", "srvflags", "ivrnodes",
                          "alerts", "colines", "acds", "conferences", "orbits"})
        EXPECT_TRUE(is_valid_user_type(t)) << t;
    for (const char* t : {"", "users", "Extensions", "trunks"})
        EXPECT_FALSE(is_valid_user_type(t)) << t;

    const struct {
        const char* name;
        bool valid;
    } names[] = {
        {"", false},      {"+", true},      {"+4930", true},   {"+49a", false}, {"a+b", true},
        {"alice", true},  {"a_b-c.d", true}, {"Alice", false}, {"a b", false},  {"\xc3\xa9", false},
    };
    for (const auto& c : names)
        EXPECT_EQ(is_valid_account_name(c.name), c.valid) << c.name;
}

TEST_F(account_create, error_keys_before_anything_is_written)
{
    log_capture_scope capture;
    const struct {
        std::vector<str> names;
        const char* type;
        const char* result;
        const char* logged;
    } cases[] = {
        {{"alice"}, "", "invalid_user_type", nullptr},
        {{"alice"}, "users", "invalid_user_type", nullptr},
        {{"", "-", "( )"}, "extensions", "no_username", "No username provided"},
        {{"ali\r\nce"}, "extensions", "invalid_username", "Create user: Invalid username ali??ce"},
        {{"a\"b"}, "extensions", "invalid_username", nullptr},
        {{"<a>"}, "extensions", "invalid_username", nullptr},
        {{"a@b"}, "extensions", "invalid_username", nullptr},
        {{"a;b"}, "extensions", "invalid_username", nullptr},
        {{"a'b"}, "extensions", "invalid_username", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_std(create_user(1, 0, c.names, c.type, true, false)), c.result) << c.result;
        if (c.logged) {
            EXPECT_TRUE(log_has(c.logged)) << c.logged;
        }
    }
    EXPECT_EQ(tbl_users.row_count(), 0);
    EXPECT_EQ(tbl_user_alias.row_count(), 0);
}

TEST_F(account_create, names_normalised_typed_and_found)
{
    log_capture_scope capture;
    str id = create_user(1, 0, {"Alice", "123456", "12345", "(030) 555-01", "+1"}, "extensions", true, false);
    ASSERT_TRUE(id.is_integer()) << to_std(id);
    const int account = id.to_int();
    EXPECT_EQ(aliases(account),
              (std::vector<std::string>{"alice/acc/Alice", "+4930123456/did/123456", "12345/acc/12345",
                                        "+493055501/did/(030) 555-01", "+1/did/+1"}));
    EXPECT_EQ(to_std(tbl_users.get(account, col::users::type)), "extensions");
    EXPECT_EQ(to_std(tbl_users.get(account, col::users::domain)), "1");
    const int first_alias = tbl_user_alias.find_first(col::user_alias::name, str("alice"));
    EXPECT_EQ(tbl_users.get(account, col::users::alias).to_int(), first_alias);
    EXPECT_EQ(find_account(1, "ALICE"), account);
    EXPECT_TRUE(log_has("Creating new user with id " + to_std(id)));
    EXPECT_TRUE(log_has("Set type extensions for user id " + to_std(id)));
    EXPECT_TRUE(log_has("Add user alias with id " + std::to_string(first_alias)));
    EXPECT_FALSE(log_has("Create user: Invalid username Alice"));
}

TEST_F(account_create, invalid_form_is_logged_but_used)
{
    log_capture_scope capture;
    str id = create_user(1, 0, {"a b"}, "hunts", true, false);
    ASSERT_TRUE(id.is_integer());
    EXPECT_TRUE(log_has("Create user: Invalid username a b"));
    EXPECT_EQ(aliases(id.to_int()), (std::vector<std::string>{"a b/acc/a b"}));
}

TEST_F(account_create, holders_renames_and_plus_numbers)
{
    log_capture_scope capture;
    const int a = create_user(1, 0, {"alice", "+4930100"}, "extensions", true, false).to_int();
    const int b = create_user(2, 0, {"bob", "+4930200"}, "extensions", true, false).to_int();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Another account's name or "+" number in any domain.
    EXPECT_EQ(to_std(create_user(1, 0, {"Alice"}, "extensions", true, false)), "user_exists");
    EXPECT_TRUE(log_has("Create user: The name Alice is already in use"));
    EXPECT_EQ(to_std(create_user(1, 0, {"carol", "+4930200"}, "extensions", true, false)), "user_exists");
    // The same local name in another domain is free; with local_plus only
    // the own domain counts for "+" numbers.
    EXPECT_TRUE(create_user(2, 0, {"alice"}, "extensions", true, false).is_integer());
    EXPECT_TRUE(create_user(1, 0, {"+4930200"}, "extensions", true, true).is_integer());

    // Renaming to its own names; the old aliases go.
    EXPECT_EQ(create_user(1, a, {"alice", "+4930100", "al"}, "extensions", true, false).to_int(), a);
    EXPECT_TRUE(log_has("Deleting existing alias", true));
    EXPECT_EQ(aliases(a).size(), 3u);

    // A domain administrator may not hand out new "+" numbers when
    // ani_dom_admin is off, but keeps those the account has.
    ctrl_write_setting(setting::ani_dom_admin, "false");
    EXPECT_EQ(to_std(create_user(1, a, {"alice", "+4930100", "+4930101"}, "extensions", false, false)),
              "user_exists");
    EXPECT_TRUE(log_has("No permission to setup +4930101"));
    EXPECT_EQ(create_user(1, a, {"alice", "+4930100"}, "extensions", false, false).to_int(), a);
    EXPECT_EQ(create_user(1, a, {"alice", "+4930100", "+4930101"}, "extensions", true, false).to_int(), a);
}

TEST_F(account_create, trunks_resent_only_when_plus_set_changes)
{
    tbl_trunks.set(5, col::trunks::domain, str("1"), save::later);
    tbl_trunks.set(6, col::trunks::domain, str("2"), save::later);
    commands();
    const int a = create_user(1, 0, {"alice"}, "extensions", true, false).to_int();
    EXPECT_TRUE(commands().empty());
    create_user(1, a, {"alice", "+4930100"}, "extensions", true, false);
    std::vector<recorded_message> posted = commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(to_std(tlv_element(posted[0].value, 85)), "5");
    create_user(1, a, {"alicia", "+4930100"}, "extensions", true, false);
    EXPECT_TRUE(commands().empty());
}

TEST_F(account_create, web_session_outcome)
{
    web_session admin;
    admin.level = web_level_admin;
    admin.value("domain") = "1";
    const int a = create_user_for_session(admin, {"alice"}, "extensions");
    EXPECT_GT(a, 0);
    EXPECT_EQ(to_std(admin.value("user_created")), "true");
    EXPECT_EQ(to_std(admin.value("user_primary")), "alice");

    web_session user;
    user.level = web_level_domain;
    user.value("domain") = "1";
    EXPECT_EQ(create_user_for_session(user, {"alice"}, "extensions"), 0);
    EXPECT_EQ(to_std(user.value("user_exists")), "true");
    EXPECT_EQ(create_user_for_session(user, {"x"}, "bogus"), 0);
    EXPECT_EQ(to_std(user.value("invalid_user_type")), "true");

    // Editing an account: the session's "id" is kept.
    user.value("id") = str(a, 0);
    EXPECT_EQ(create_user_for_session(user, {"alice", "al"}, "extensions"), a);

    // Another tenant's session cannot rename it; a system administrator's can.
    web_session tenant;
    tenant.level = web_level_domain;
    tenant.value("domain") = "2";
    tenant.value("id") = str(a, 0);
    EXPECT_EQ(create_user_for_session(tenant, {"mallory"}, "extensions"), 0);
    EXPECT_EQ(to_std(tenant.value("no_permission")), "true");
    EXPECT_EQ(find_account(1, "al"), a);
    admin.value("id") = str(a, 0);
    EXPECT_EQ(create_user_for_session(admin, {"alice"}, "extensions"), a);
}

TEST_F(account_create, password_scores_and_policies)
{
    const char* special = ";:-_=+\\|/?^&!.@#*()%~<$>{}[]";
    EXPECT_EQ(std::string(special).size(), 28u);
    EXPECT_EQ(password_class_score("aaaaaaaa", "abcdefghijklmnopqrstuvwxyz"), 26);
    EXPECT_EQ(password_class_score("abcdefgh", "abcdefghijklmnopqrstuvwxyz"), 26);
    EXPECT_EQ(password_class_score("hgfedcba", "abcdefghijklmnopqrstuvwxyz"), 26);
    EXPECT_EQ(password_class_score("acegi", "abcdefghijklmnopqrstuvwxyz"), 130);
    EXPECT_EQ(password_class_score("1111", "0123456789"), 10);
    EXPECT_EQ(password_class_score("a1b2", "0123456789"), 20);
    EXPECT_EQ(password_class_score("!!", special), 28);

    const struct {
        const char* password;
        bool medium;
        bool high;
    } cases[] = {
        {"aaaaaaaa", false, false},   // 26: one repeated byte scores once
        {"abcdefgh", false, false},   // 26: alphabetical order
        {"acegi", true, false},       // 5 x 26 = 130
        {"Xq7!", false, false},       // 26 + 26 + 10 + 28 = 90
        {"Xq7!zK", true, false},      // 90 + 26 + 26 = 142
        {"acegikmoq", true, true},    // 9 x 26 = 234
        {"Xq7!zK#m", true, false},    // 142 + 28 + 26 = 196
        {"Xq7!zK#m5", true, true},    // 196 + 10 = 206
        {"", false, false},
    };
    for (const auto& c : cases) {
        ctrl_write_setting(setting::password_policy, "medium");
        EXPECT_EQ(check_password_strength(c.password), c.medium) << c.password;
        ctrl_write_setting(setting::password_policy, "high");
        EXPECT_EQ(check_password_strength(c.password), c.high) << c.password;
        ctrl_write_setting(setting::password_policy, "low");
        EXPECT_TRUE(check_password_strength(c.password)) << c.password;
    }
}

TEST_F(account_create, pin_points_and_policies)
{
    const struct {
        const char* pin;
        bool medium;
        bool high;
    } cases[] = {
        {"1234", false, false},    // 3 points
        {"1357", true, false},     // 6 points, 4 bytes
        {"135", false, false},     // too short
        {"1111", false, false},    // 0 points
        {"135792", true, true},    // 10 points
        {"123456", true, false},   // 5 points
        {"1212121", true, true},   // 6 points, 7 bytes
        {"", false, false},
    };
    for (const auto& c : cases) {
        ctrl_write_setting(setting::password_policy, "medium");
        EXPECT_EQ(check_pin_strength(c.pin), c.medium) << c.pin;
        ctrl_write_setting(setting::password_policy, "high");
        EXPECT_EQ(check_pin_strength(c.pin), c.high) << c.pin;
        ctrl_write_setting(setting::password_policy, "none");
        EXPECT_TRUE(check_pin_strength(c.pin)) << c.pin;
    }
}
