#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_import.h"
#include "support/control_standin.h"
#include "support/log_records.h"
#include "system/registry.h"
#include "system/threads.h"
#include "net/connection/web_sessions.h"

namespace {

TEST(account_creation, counts_what_a_request_would_add)
{
    struct row {
        const char* request_type;
        const char* account_ext;
        const char* account;
        const char* csv;
        const char* type;
        int count;
    };
    const row rows[] = {
        {"extensions", "41/ann", "", "", "extensions", 1},
        {"extensions", "", "", "", "extensions", 0},
        {"extensions", "41", "", "", "hunts", 0},
        {"hunts", "", "500 501/sales 502", "", "hunts", 3},
        {"hunts", "", "500  501", "", "hunts", 1},
        {"hunts", "", "", "", "hunts", 0},
        {"modify", "", "", "type;alias\nhunts;500\n", "hunts", 0},
        {"", "", "", "type;alias\nhunts;500\nextensions;41\nhunts;501 sales\n", "hunts", 2},
        {"", "", "", "alias,type\r\n41,extensions\r\n42,\"extensions\"\r\n", "extensions", 2},
        {"", "", "", "alias\n41\n", "extensions", 0},
        // Quoted fields hold separators and line feeds; the type column
        // after them is still the type.
        {"", "", "", "alias,display_name,type\n41,\"Smith, Ann\",extensions\n42,\"Lee\nCy\",extensions\n",
         "extensions", 2},
        {"", "", "", "type;alias\nextensions;\nExtensions;43\n", "extensions", 0},
        {"", "", "", "", "extensions", 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(accounts_requested(str(r.request_type), str(r.account_ext), str(r.account), str(r.csv), str(r.type)),
                  r.count)
            << r.request_type << " " << r.account << " " << r.csv << " " << r.type;
}

TEST(account_creation, takes_macs_of_twelve_hex_digits_only)
{
    struct row {
        const char* macs;
        bool good;
    };
    const row rows[] = {
        {"", true},
        {"0004f2a1b2c3", true},
        {"00:04:F2:A1:B2:C3 0004f2a1b2c4", true},
        {"0004f2a1b2c", false},
        {"0004f2a1b2c3d", false},
        {"0004f2a1b2cg", false},
        {"0004f2a1b2c3 00-04-f2-a1-b2-c3", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(macs_well_formed(str(r.macs)), r.good) << r.macs;
}

} // namespace

namespace {

// The account logic decides what a creation did and says why; REST, the
// form post and the script host only answer it.
class account_import : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        take_posted_commands();
        ctrl_run_mutex.lock("account_import_test", 1);
        clear();
        tbl_domains.set(1, col::domains::name, str("example.com"), save::later);
        tbl_domains.set(2, col::domains::name, str("other.example"), save::later);
        saved_policy = ctrl_read_registry(setting::password_policy);
        ctrl_write_setting(setting::password_policy, str("medium"));
    }
    void TearDown() override
    {
        ctrl_write_setting(setting::password_policy, saved_policy);
        clear();
        ctrl_run_mutex.unlock("account_import_test", 2);
        take_posted_commands();
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_hunts, &tbl_trunks,
                         &tbl_colines})
            t->clear();
    }
    static account_form form(const char* type, const char* ext, const char* account)
    {
        account_form f;
        f.type = str(type);
        f.account_ext = str(ext);
        f.account = str(account);
        f.password = str("Zq8#mW2!xR5@");
        f.web_pass = str("Lp3$vN7&cT1*");
        return f;
    }
    static int accounts_of(int domain) { return tbl_users.count(col::users::domain, str(domain, 0)); }
    str saved_policy;
};

TEST_F(account_import, says_what_a_creation_did_and_why_not)
{
    ASSERT_TRUE(add_accounts_from_form(1, web_level_admin, form("extensions", "300", "")).taken());
    struct row {
        const char* type;
        const char* ext;
        const char* account;
        bool taken;
        int made;  // accounts the domain gains
        const char* reason;
    } rows[] = {
        {"extensions", "301", "", true, 1, ""},
        {"hunts", "", "h1 h2", true, 2, ""},
        {"modify", "", "", false, 0, "\"csv1\" holds no CSV text"},
        {"extensions", "300", "", false, 0, "the name \"300\" is already in use"},
        {"extensions", "", "", false, 0, "\"account_ext\" names no extension"},
        {"hunts", "", "", false, 0, "\"account\" names no account"},
        {"hunts", "", "h1", false, 0, "the name \"h1\" is already in use"},
        {"", "", "", false, 0, "\"csv\" holds no CSV text"},
    };
    for (const row& r : rows) {
        const int before = accounts_of(1);
        const write_result result = add_accounts_from_form(1, web_level_admin, form(r.type, r.ext, r.account));
        EXPECT_EQ(result.taken(), r.taken) << r.type << " " << r.ext << r.account;
        EXPECT_EQ(accounts_of(1) - before, r.made) << r.type << " " << r.ext << r.account;
        if (r.taken)
            EXPECT_TRUE(result.reason.is_empty());
        else
            EXPECT_EQ(to_std(result.reason), r.reason) << r.type << " " << r.ext << r.account;
        EXPECT_EQ(result.outcome == write_outcome::refused, !r.taken);
    }
    // A CSV that asks for no account says what it lacks; one whose names
    // are all taken says which, from the creation.
    const std::pair<const char*, const char*> csvs[] = {
        {"name,first_name\n302,Ann\n", "the first line of \"csv\" names no columns \"type\" and \"alias\""},
        {"type,alias\n,302\nhunts,\n", "no line of \"csv\" gives both a \"type\" and an \"alias\""},
        {"type;alias\nextensions;300\n", "the name \"300\" is already in use"},
    };
    for (const auto& [csv, reason] : csvs) {
        account_form f = form("", "", "");
        f.csv = str(csv);
        const int before = accounts_of(1);
        const write_result result = add_accounts_from_form(1, web_level_admin, f);
        EXPECT_FALSE(result.taken()) << csv;
        EXPECT_EQ(accounts_of(1), before) << csv;
        EXPECT_EQ(to_std(result.reason), reason) << csv;
    }
    // The new rows are the request's domain's, whatever the level.
    const int made = add_accounts_from_form(2, web_level_domain, form("extensions", "300", "")).id;
    ASSERT_NE(made, 0);
    EXPECT_EQ(tbl_users.get(made, col::users::domain).to_int(), 2);
    EXPECT_EQ(tbl_users.get(made, col::users::type), str("extensions"));
    EXPECT_TRUE(tbl_extensions.row_exists(tbl_users.get(made, col::users::id).to_int()));
}

TEST_F(account_import, checks_a_request_before_anything_is_made)
{
    tbl_trunks.set(5, col::trunks::domain, str("2"), save::later);
    tbl_domains.set(1, str("max_hunts"), str("1"), save::later);
    struct row {
        account_form f;
        bool sip_given;
        write_outcome outcome;
        const char* reason;
    } rows[] = {
        {form("bogus", "", "x"), false, write_outcome::refused, "\"bogus\" is no account type"},
        {form("colines", "", "l1"), false, write_outcome::refused,
         "a CO line needs \"trunk\", the number of a trunk of the domain"},
        {form("hunts", "", "h1 h2"), false, write_outcome::limit_reached,
         "the domain's limit max_hunts (1) is reached"},
        {form("hunts", "", "h1"), false, write_outcome::taken, ""},
    };
    rows[1].f.trunk = str("5");  // another domain's trunk
    for (row& r : rows) {
        const write_result result = check_new_accounts(1, r.f, r.sip_given, false);
        EXPECT_EQ(int(result.outcome), int(r.outcome)) << r.reason;
        EXPECT_EQ(to_std(result.reason), r.reason);
    }
    account_form mac = form("extensions", "302", "");
    mac.mac = str("00:11:22:33:44");
    EXPECT_EQ(int(check_new_accounts(1, mac, false, false).outcome), int(write_outcome::refused));
    account_form weak = form("extensions", "302", "");
    weak.password = str("1234");
    EXPECT_EQ(int(check_new_accounts(1, weak, false, false).outcome), int(write_outcome::taken));
    const write_result refused = check_new_accounts(1, weak, true, false);
    EXPECT_EQ(int(refused.outcome), int(write_outcome::refused));
    EXPECT_NE(to_std(refused.reason).find("does not meet the password policy"), std::string::npos);
    EXPECT_EQ(accounts_of(1), 0);  // checking makes nothing
}

} // namespace
