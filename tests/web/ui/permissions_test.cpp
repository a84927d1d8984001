// The permission and form-field tests of the form actions, and the table
// cells a web session may read by name.
#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/connection/session_table.h"
#include "web/ui/permissions.h"

namespace {

class permissions_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        registry_assign_defaults();
        ctrl_run_mutex.lock("permissions_test", 1);
    }
    void TearDown() override
    {
        web_sessions.clear();
        ctrl_run_mutex.unlock("permissions_test", 2);
        registry_assign_defaults();
    }
    // A connection bound to a new session of the level in domain 5.
    void bind(int level, int domain = 5)
    {
        web_session s;
        s.level = level;
        s.value(str("domain")) = str(domain, 1);
        web_sessions[str("s1")] = s;
        c.set_session(str("s1"));
    }
    tcp_connection c;
};

TEST_F(permissions_test, may_edit_by_level_and_setting)
{
    struct edit_case {
        int level;          // -1: no session
        const char* setting;
        bool allowed;
    };
    const edit_case cases[] = {
        {-1, "", false},
        {web_level_administrator, "false", true},
        {web_level_admin, "false", true},
        {web_level_domain, "", true},
        {web_level_domain, "true", true},
        {web_level_domain, "false", false},
        {web_level_user, "", false},
        {web_level_login, "", false},
    };
    const int settings[] = {setting::ac_dom_admin, setting::trunk_dom_admin, setting::dp_dom_admin};
    bool (*const tests[])(tcp_connection&) = {may_edit_accounts, may_edit_trunks, may_edit_dial_plans};
    for (int which = 0; which < 3; which++) {
        for (const auto& k : cases) {
            registry_assign_defaults();
            web_sessions.clear();
            c.set_session(str("none"));
            if (k.level >= 0)
                bind(k.level);
            ctrl_write_registry(settings[which], str(k.setting), false);
            EXPECT_EQ(tests[which](c), k.allowed) << which << " level " << k.level << " " << k.setting;
        }
    }
    // A domain administrator's session on a connection of another domain.
    registry_assign_defaults();
    bind(web_level_domain);
    c.domain_id = 6;
    EXPECT_FALSE(may_edit_accounts(c));
    EXPECT_FALSE(is_domain_admin_of_connection(c));
    c.domain_id = 5;
    EXPECT_TRUE(is_domain_admin_of_connection(c));
    EXPECT_FALSE(is_admin_session(c));
    bind(web_level_user);
    EXPECT_TRUE(is_user_session(c));
    EXPECT_FALSE(is_domain_admin_session(c));
    bind(web_level_login);
    EXPECT_FALSE(is_user_session(c));
}

TEST_F(permissions_test, form_fields_and_buttons)
{
    const std::map<str, str> fields = {
        {str("name"), str("x")}, {str("empty"), str()}, {str("delete.x"), str("12")}, {str("delete.y"), str("3")},
        {str("none.x"), str()},
    };
    const struct {
        const char* name;
        bool field;
        bool button;
    } cases[] = {
        {"name", true, true}, {"empty", false, false}, {"delete", false, true},
        {"none", false, false}, {"missing", false, false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(has_form_field(fields, str(k.name)), k.field) << k.name;
        EXPECT_EQ(has_form_button(fields, str(k.name)), k.button) << k.name;
    }
}

TEST_F(permissions_test, session_table_cells)
{
    const int domain = tbl_domains.new_row(false);
    tbl_domains.set(domain, col::domains::name, str("cells.example"), save::later);
    tbl_domains.set(domain, col::domains::email_pass, str("hidden"), save::later);
    const int other_domain = tbl_domains.new_row(false);
    const int extension = tbl_extensions.new_row(false);
    tbl_extensions.set(extension, col::extensions::first_name, str("Ann"), save::later);
    tbl_extensions.set(extension, col::extensions::password, str("pw"), save::later);
    const int account = tbl_users.new_row(false);
    tbl_users.set(account, col::users::domain, str(domain, 1), save::later);
    tbl_users.set(account, col::users::type, str("extensions"), save::later);
    tbl_users.set(account, col::users::id, str(extension, 1), save::later);

    tbl_users.set(account, col::users::department, str("Sales"), save::later);
    tbl_users.set(account, col::users::oauth_list, str("[{\"vendor\":\"x\",\"access_token\":\"tok\"}]"), save::later);
    // A neighbour in the same domain, a trunk of the domain and one of
    // another domain.
    const int neighbour_extension = tbl_extensions.new_row(false);
    tbl_extensions.set(neighbour_extension, col::extensions::first_name, str("Bob"), save::later);
    const int neighbour = tbl_users.new_row(false);
    tbl_users.set(neighbour, col::users::domain, str(domain, 1), save::later);
    tbl_users.set(neighbour, col::users::type, str("extensions"), save::later);
    tbl_users.set(neighbour, col::users::id, str(neighbour_extension, 1), save::later);
    tbl_users.set(neighbour, col::users::department, str("Other"), save::later);
    const int trunk = tbl_trunks.new_row(false);
    tbl_trunks.set(trunk, str("name"), str("own-trunk"), save::later);
    tbl_trunks.set(trunk, str("domain"), str(domain, 1), save::later);
    const int other_trunk = tbl_trunks.new_row(false);
    tbl_trunks.set(other_trunk, str("name"), str("foreign-trunk"), save::later);
    tbl_trunks.set(other_trunk, str("domain"), str(other_domain, 1), save::later);

    web_session s;
    s.level = web_level_user;
    s.value(str("id")) = str(account, 1);
    s.value(str("domain")) = str(domain, 1);
    s.value(str("other")) = str(other_domain, 1);
    s.value(str("ext")) = str(extension, 1);
    // Values a form may set to any number.
    s.value(str("maxlen")) = str(neighbour_extension, 1);
    s.value(str("search")) = str(neighbour, 1);
    s.value(str("trunk")) = str(trunk, 1);
    s.value(str("foreign")) = str(other_trunk, 1);
    struct cell_case {
        int level;
        const char* reference;
        const char* value;
    };
    const cell_case cases[] = {
        {web_level_user, "extensions:first_name", "Ann"},
        {web_level_user, "acds:first_name", "Ann"},
        {web_level_user, "extensions::first_name", "Ann"},
        {web_level_user, "extensions:password", ""},
        {web_level_user, "domains:name:domain", "cells.example"},
        {web_level_user, "domains:email_pass:domain", ""},
        {web_level_user, "domains:name:other", ""},
        {web_level_administrator, "domains:name:other", "other.example"},
        {web_level_user, "extensions:first_name:ext", "Ann"},
        {web_level_user, "admins:name:domain", ""},
        {web_level_user, "domains:no_such_column:domain", ""},
        {web_level_user, "domains:name:missing", ""},
        // A user reads its own rows only, whatever number a key holds.
        {web_level_user, "users:department:id", "Sales"},
        {web_level_user, "users:department:search", ""},
        {web_level_user, "extensions:first_name:maxlen", ""},
        {web_level_user, "trunks:name:trunk", ""},
        // A domain administrator reads the rows of its domain, no other.
        {web_level_domain, "users:department:search", "Other"},
        {web_level_domain, "extensions:first_name:maxlen", "Bob"},
        {web_level_domain, "trunks:name:trunk", "own-trunk"},
        {web_level_domain, "trunks:name:foreign", ""},
        {web_level_domain, "domains:name:other", ""},
        {web_level_administrator, "trunks:name:foreign", "foreign-trunk"},
        // Tokens kept in clear read empty at every level.
        {web_level_user, "users:oauth_list:id", ""},
        {web_level_administrator, "users:oauth_list:id", ""},
        {web_level_administrator, "extensions:password:ext", ""},
    };
    tbl_domains.set(other_domain, col::domains::name, str("other.example"), save::later);
    for (const auto& k : cases) {
        s.level = k.level;
        EXPECT_EQ(get_session_table_value(s, str(k.reference)), str(k.value)) << k.reference << " " << k.level;
    }
    tbl_users.delete_row(account);
    tbl_users.delete_row(neighbour);
    tbl_extensions.delete_row(extension);
    tbl_extensions.delete_row(neighbour_extension);
    tbl_trunks.delete_row(trunk);
    tbl_trunks.delete_row(other_trunk);
    tbl_domains.delete_row(domain);
    tbl_domains.delete_row(other_domain);
}

} // namespace
