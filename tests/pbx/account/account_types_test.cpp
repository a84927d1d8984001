// Account types, searches for enabled accounts and keep-time texts.
#include <gtest/gtest.h>

#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/registrar/registrar_contacts.h"
#include "net/sip/name_addr.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "support/control_standin.h"
#include "system/threads.h"

namespace {

class account_types : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("account_types_test", 1);
        clear();
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("account_types_test", 2);
        take_posted_commands();
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_users, (table*)&tbl_user_alias, (table*)&tbl_domains})
            t->clear();
        for (int leg = tbl_legs.first(); leg > 0; leg = tbl_legs.first())
            tbl_legs.delete_row(leg);
        tbl_registrations.clear();
    }
    // A registration row of the account that never expires.
    static void registration(int row, int account)
    {
        tbl_registrations.set(row, col::registrations::tuser, str(account, 0), save::later);
        tbl_registrations.set(row, col::registrations::contact, str("<sip:phone@192.0.2.1>"), save::later);
    }
    static void account(int row, const char* domain, const char* type, const char* disabled = "")
    {
        tbl_users.set(row, col::users::domain, str(domain), save::later);
        tbl_users.set(row, col::users::type, str(type), save::later);
        tbl_users.set(row, col::users::disabled, str(disabled), save::later);
    }
    static std::vector<int> rows(const resultset& r)
    {
        std::vector<int> out;
        for (int row : r)
            out.push_back(row);
        return out;
    }
};

}  // namespace

TEST_F(account_types, each_type_has_its_test)
{
    using type_test = bool (*)(int);
    struct type_case {
        const char* type;
        type_test test;
    };
    const type_case cases[] = {
        {"extensions", is_extension}, {"attendants", is_attendant}, {"callingcards", is_callingcard},
        {"hunts", is_hunt},           {"hoots", is_hoot},           {"srvflags", is_srvflag},
        {"ivrnodes", is_ivrnode},     {"alerts", is_alert},         {"acds", is_acd},
        {"conferences", is_conference}, {"orbits", is_orbit},
    };
    int row = 1;
    for (const type_case& c : cases)
        account(row++, "2", c.type);
    account(row, "2", "Extensions");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].type);
        for (size_t j = 0; j < std::size(cases); ++j)
            EXPECT_EQ(cases[i].test(int(j) + 1), i == j);
        EXPECT_FALSE(cases[i].test(0));
        EXPECT_FALSE(cases[i].test(row));      // upper case is no type
        EXPECT_FALSE(cases[i].test(row + 1));  // missing row
    }
}

TEST_F(account_types, a_rewritten_type_counts_at_once)
{
    // Asked in turn of several accounts, as the steps of a call do, and
    // asked again after each change of a type.
    account(1, "2", "extensions");
    account(2, "2", "hunts");
    account(3, "2", "extensions");
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(is_extension(1));
        EXPECT_TRUE(is_hunt(2));
        EXPECT_TRUE(is_extension(3));
        EXPECT_FALSE(is_extension(2));
    }
    tbl_users.set(1, col::users::type, str("attendants"), save::later);
    EXPECT_FALSE(is_extension(1));
    EXPECT_TRUE(is_attendant(1));
    tbl_users.set(2, col::users::type, str("extensions"), save::later);
    EXPECT_TRUE(is_extension(2));
    EXPECT_FALSE(is_hunt(2));
    tbl_users.delete_row(3);
    EXPECT_FALSE(is_extension(3));
}

TEST_F(account_types, searches_leave_out_disabled_accounts)
{
    account(1, "2", "extensions");
    account(2, "2", "extensions", "true");
    account(3, "2", "extensions", "TRUE");  // only the exact text disables
    account(4, "2", "hunts");
    account(5, "3", "extensions");
    EXPECT_EQ(rows(find_enabled_accounts("domain", "2")), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(rows(find_enabled_accounts("type", "extensions")), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(rows(find_enabled_accounts_2col("domain", "2", "type", "extensions")), (std::vector<int>{1, 3}));
    EXPECT_TRUE(find_enabled_accounts_2col("domain", "4", "type", "extensions").is_empty());
}

TEST(account_types_text, keep_times_in_seconds)
{
    struct duration_case {
        const char* text;
        int seconds;
    };
    const duration_case cases[] = {
        {"4w", 4 * 604800}, {"90", 90},   {"2h", 7200},    {"10x", 10},        {"4W", 4},
        {"", 0},            {"w", 0},     {" 30 m ", 1800}, {"\t3d\r\n", 259200}, {"45s", 45},
        {"-2m", -120},      {"abc", 0},   {"99999999999w", 2147483647},
    };
    for (const duration_case& c : cases)
        EXPECT_EQ(parse_duration(c.text), c.seconds) << c.text;
}

// Only what parse_duration reads whole is a keep time: the others it reads
// as something else ("30 days" as 30 seconds, "1 month" as an hour).
TEST(account_types_text, keep_times_read_whole)
{
    for (const char* text : {"4w", "90", "", " 30 m ", "\t3d\r\n", "0", "12 h"})
        EXPECT_TRUE(is_duration_text(text)) << text;
    for (const char* text : {"30 days", "1 month", "4W", "10x", "w", "-2m", "abc", "3d4h", "1.5d", "d3"})
        EXPECT_FALSE(is_duration_text(text)) << text;
}

TEST_F(account_types, unknown_destinations)
{
    account(1, "2", "extensions");
    tbl_user_alias.set(1, col::user_alias::user, str("1"), save::later);
    tbl_user_alias.set(1, col::user_alias::domain, str("2"), save::later);
    tbl_user_alias.set(1, col::user_alias::name, str("12"), save::later);
    struct destination_case {
        const char* address;
        bool unknown;
    };
    const destination_case cases[] = {
        {"<sip:@pbx.example>", true},   {"<sip:13@pbx.example>", true},   {"<sip:123@pbx.example>", false},
        {"<sip:+12@pbx.example>", false}, {"<sip:12a@pbx.example>", true}, {"<sip:1+2@pbx.example>", true},
        {"<sip:12@pbx.example>", false},  // the account's own name
        {"<tel:+4930>", false},           {"<tel:99>", true},
    };
    for (const destination_case& c : cases)
        EXPECT_EQ(is_unknown_destination(2, name_addr(str(c.address))), c.unknown) << c.address;
    // In another domain the account's name is just a short text.
    EXPECT_TRUE(is_unknown_destination(3, name_addr(str("<sip:12@pbx.example>"))));
}

TEST_F(account_types, audio_language_of_an_account)
{
    account(1, "2", "extensions");
    const str saved = ctrl_read_registry(setting::language_audio);
    tbl_domains.set(2, "lang_audio", str("de"), save::later);
    EXPECT_EQ(resolve_language(1), "de");
    tbl_domains.set(2, "lang_audio", str(), save::later);
    ctrl_write_registry(setting::language_audio, str("fr"), false);
    EXPECT_EQ(resolve_language(1), "fr");
    ctrl_write_registry(setting::language_audio, str(), false);
    EXPECT_EQ(resolve_language(1), "en");
    ctrl_write_registry(setting::language_audio, saved, false);
}

TEST_F(account_types, contacts_of_a_domain_and_of_an_account)
{
    contact_lists none;
    none.push_registrations.insert(7);  // a subset of registrations: never counts alone
    EXPECT_TRUE(none.is_empty());
    EXPECT_EQ(none.count(), 0);
    contact_lists some = none;
    some.push_tokens.insert(1);
    some.teams_accounts.insert(2);
    EXPECT_FALSE(some.is_empty());
    EXPECT_EQ(some.count(), 2);
    EXPECT_TRUE(none.push_tokens.is_empty());  // the copy changed alone

    account(1, "5", "extensions");
    account(2, "5", "extensions", "true");  // disabled
    account(3, "5", "hunts");
    account(4, "6", "extensions");
    account(5, "5", "extensions");
    registration(10, 1);
    registration(11, 1);
    registration(12, 2);
    registration(13, 3);
    registration(14, 4);
    EXPECT_EQ(count_domain_contacts(5), 2);
    EXPECT_EQ(count_domain_contacts(6), 1);
    EXPECT_EQ(count_domain_contacts(7), 0);
}

TEST_F(account_types, legs_with_extension_and_trunk)
{
    struct leg_case {
        const char* ext;
        const char* trunk;
        bool both;
    };
    const leg_case cases[] = {{"10", "3", true}, {"10", "", false}, {"", "3", false}, {"", "", false}};
    for (const leg_case& c : cases) {
        const int leg = tbl_legs.new_row(false);
        ASSERT_GT(leg, 0);
        tbl_legs.set(leg, "ext", str(c.ext), save::later);
        tbl_legs.set(leg, "trunk", str(c.trunk), save::later);
        EXPECT_EQ(leg_has_extension_and_trunk(leg), c.both) << c.ext << "/" << c.trunk;
    }
    EXPECT_FALSE(leg_has_extension_and_trunk(0));
    EXPECT_FALSE(leg_has_extension_and_trunk(999999));
}
