// Domains and accounts by name, and an account's own settings.
#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/leg/leg_helpers.h"
#include "support/control_standin.h"
#include "support/log_records.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

class accounts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("accounts_test", 1);
        clear();
        // Domain 2 "pbx.example" with two names; domain 3 "other.example".
        domain_alias(1, 2, "pbx.example");
        domain_alias(2, 2, "10.0.0.5");
        domain_alias(3, 3, "other.example");
        tbl_domains.set(2, col::domains::name, str("pbx.example"), save::later);
        // Account 10: extension "alice" / 201 / +4930201 in domain 2.
        account(10, 2, "extensions", 4);
        alias(1, 10, 2, "alice");
        alias(2, 10, 2, "201");
        alias(3, 10, 2, "+4930201");
        // Account 11: disabled extension "bob" in domain 2.
        account(11, 2, "extensions", 5);
        tbl_users.set(11, col::users::disabled, str("true"), save::later);
        alias(4, 11, 2, "bob");
        // Account 12: a hunt group with the same global number in domain 3.
        account(12, 3, "hunts", 1);
        alias(5, 12, 3, "+4930201");
        alias(6, 12, 3, "sales");
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("accounts_test", 2);
        take_posted_commands();  // the setting writes
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_domains, (table*)&tbl_domain_alias, (table*)&tbl_users,
                         (table*)&tbl_user_alias, (table*)&tbl_extensions, (table*)&tbl_hunts})
            t->clear();
    }
    static void domain_alias(int row, int domain, const char* name)
    {
        tbl_domain_alias.set(row, col::domain_alias::domain, str(domain, 0), save::later);
        tbl_domain_alias.set(row, col::domain_alias::name, str(name), save::later);
    }
    static void account(int row, int domain, const char* type, int id)
    {
        tbl_users.set(row, col::users::domain, str(domain, 0), save::later);
        tbl_users.set(row, col::users::type, str(type), save::later);
        tbl_users.set(row, col::users::id, str(id, 0), save::later);
    }
    static void alias(int row, int account, int domain, const char* name)
    {
        tbl_user_alias.set(row, col::user_alias::user, str(account, 0), save::later);
        tbl_user_alias.set(row, col::user_alias::domain, str(domain, 0), save::later);
        tbl_user_alias.set(row, col::user_alias::name, str(name), save::later);
    }
};

}  // namespace

TEST_F(accounts, domains_by_name_with_and_without_localhost)
{
    EXPECT_EQ(find_domain("PBX.Example"), 2);
    EXPECT_EQ(find_domain("10.0.0.5"), 2);
    EXPECT_EQ(find_domain("unknown.example"), 0);
    domain_alias(4, 3, "localhost");
    EXPECT_EQ(find_domain("unknown.example"), 3);
    EXPECT_EQ(find_domain(""), 0);
    EXPECT_EQ(find_domain_alias("unknown.example"), 0);
    EXPECT_EQ(find_domain_alias("Other.EXAMPLE"), 3);
    EXPECT_EQ(to_std(make_domain_user_uri(2, "alice")), "<sip:alice@pbx.example>");
}

TEST_F(accounts, default_domain_name_needs_one_distinct_alias)
{
    EXPECT_EQ(to_std(default_domain_name("alice@host.example")), "host.example");
    EXPECT_EQ(to_std(default_domain_name("alice")), "");  // three different names
    tbl_domain_alias.clear();
    EXPECT_EQ(to_std(default_domain_name("alice")), "");  // none
    domain_alias(1, 2, "only.example");
    domain_alias(2, 3, "only.example");
    EXPECT_EQ(to_std(default_domain_name("alice")), "only.example");
}

TEST_F(accounts, accounts_by_name_number_and_address)
{
    EXPECT_EQ(find_account(2, "Alice"), 10);
    EXPECT_EQ(find_account_by_number(2, "Alice", false).account, 0);  // exact names only
    account_alias a = find_account_by_number(2, "201", false);
    EXPECT_EQ(a.account, 10);
    EXPECT_EQ(a.alias, 2);
    // Disabled: hidden unless asked for.
    EXPECT_EQ(find_account(2, "bob"), 0);
    EXPECT_EQ(find_account_by_number(2, "bob", false).account, 0);
    EXPECT_EQ(find_account_by_number(2, "bob", true).alias, 4);
    EXPECT_TRUE(is_account_disabled(11));
    EXPECT_FALSE(is_account_disabled(10));
    // The lowest alias row wins across domains.
    EXPECT_EQ(find_account_any_domain("+4930201", false).alias, 3);
    // Addresses.
    EXPECT_EQ(find_account_by_address("alice@pbx.example"), 10);
    EXPECT_EQ(find_account_by_address("alice"), 0);  // domain 0
    EXPECT_EQ(find_alias_by_address("sales@other.example", false).account, 12);
    // Extensions only.
    EXPECT_EQ(to_std(find_extension_by_name("2", "alice")), "10");
    EXPECT_EQ(to_std(find_extension_by_name("3", "sales")), "");
    EXPECT_EQ(to_std(find_extension_by_name("2", "bob")), "11");  // disabled is not looked at
}

// Looked up in turn, as the steps of a call look up its destination: every
// change of the aliases or the accounts between two look-ups shows in the
// next one, and so does every other question asked.
TEST_F(accounts, a_number_looked_up_again_follows_every_change)
{
    const struct {
        const char* step;
        void (*change)();
        int domain;
        const char* name;
        bool include_disabled;
        int account;
        int alias;
    } steps[] = {
        {"as set up", [] {}, 2, "201", false, 10, 2},
        {"the same again", [] {}, 2, "201", false, 10, 2},
        {"another domain", [] {}, 3, "201", false, 0, 0},
        {"another name", [] {}, 2, "alice", false, 10, 1},
        {"another case", [] {}, 2, "Alice", false, 0, 0},
        {"alias renamed", [] { tbl_user_alias.set(2, col::user_alias::name, str("202"), save::later); }, 2, "201",
         false, 0, 0},
        {"the new name", [] {}, 2, "202", false, 10, 2},
        {"account disabled", [] { tbl_users.set(10, col::users::disabled, str("true"), save::later); }, 2, "202",
         false, 0, 0},
        {"disabled included", [] {}, 2, "202", true, 10, 2},
        {"account enabled", [] { tbl_users.set(10, col::users::disabled, str(), save::later); }, 2, "202", false,
         10, 2},
        {"alias moved", [] { tbl_user_alias.set(2, col::user_alias::user, str("12"), save::later); }, 2, "202",
         false, 12, 2},
        {"alias deleted", [] { tbl_user_alias.delete_row(2); }, 2, "202", false, 0, 0},
        {"alias back", [] { alias(2, 10, 2, "202"); }, 2, "202", false, 10, 2},
    };
    for (const auto& s : steps) {
        s.change();
        const account_alias found = find_account_by_number(s.domain, str(s.name), s.include_disabled);
        EXPECT_EQ(found.account, s.account) << s.step;
        EXPECT_EQ(found.alias, s.alias) << s.step;
    }
}

TEST_F(accounts, settings_come_from_the_type_table_then_users)
{
    tbl_extensions.set(4, col::extensions::lang_audio, str("de"), save::later);
    tbl_users.set(10, col::users::ani, str("+4930200"), save::later);
    EXPECT_EQ(to_std(get_account_setting(10, "lang_audio")), "de");
    EXPECT_EQ(to_std(get_account_setting(10, "ani")), "+4930200");  // only "users" has it
    EXPECT_EQ(to_std(get_account_setting(10, "no_such_column")), "");
    EXPECT_EQ(to_std(get_account_language(10, 2)), "de");
    EXPECT_EQ(to_std(get_account_language(0, 2)), to_std(get_domain_language(2)));
    tbl_domains.set(2, col::domains::lang_audio, str("fr"), save::later);
    EXPECT_EQ(to_std(get_account_language(0, 2)), "fr");
    EXPECT_EQ(to_std(get_account_language(11, 2)), "fr");  // own setting empty
    str saved = ctrl_read_registry(setting::language_audio);
    ctrl_write_setting(setting::language_audio, str());
    EXPECT_EQ(to_std(get_domain_language(3)), "en");
    ctrl_write_setting(setting::language_audio, str("es"));
    EXPECT_EQ(to_std(get_domain_language(3)), "es");
    ctrl_write_setting(setting::language_audio, saved);
    str tones = ctrl_read_registry(setting::language_tones);
    ctrl_write_setting(setting::language_tones, str("de"));
    EXPECT_EQ(to_std(get_domain_tone_language(3)), "de");
    ctrl_write_setting(setting::language_tones, tones);
}

// A name reads the same cell however it is given: a literal, the schema's
// constant, or a value built at run time.
TEST_F(accounts, a_setting_reads_alike_by_literal_constant_and_built_name)
{
    tbl_extensions.set(4, col::extensions::melody, str("ext-melody"), save::later);
    tbl_hunts.set(1, col::hunts::melody, str("hunt-melody"), save::later);
    tbl_users.set(10, col::users::ani, str("+4930200"), save::later);
    tbl_users.set(12, col::users::ani, str("+4930300"), save::later);
    // Account 13 has a type no per-type table stands for: "users" alone.
    account(13, 2, "unknown", 7);
    tbl_users.set(13, col::users::ani, str("+4930400"), save::later);
    const struct {
        int account;
        const char* name;
        const str* constant;
        const char* read;
    } cases[] = {
        {10, "melody", &col::extensions::melody, "ext-melody"},
        {12, "melody", &col::hunts::melody, "hunt-melody"},
        {10, "ani", &col::users::ani, "+4930200"},       // not a column of "extensions"
        {12, "ani", &col::users::ani, "+4930300"},       // not a column of "hunts"
        {13, "ani", &col::users::ani, "+4930400"},
        {13, "melody", &col::extensions::melody, ""},    // the unknown type has no such table
        {99, "melody", &col::extensions::melody, ""},    // no such account
        {99, "ani", &col::users::ani, ""},
    };
    for (const auto& c : cases) {
        const str built = str(c.name).to_lower();
        EXPECT_EQ(to_std(get_account_setting(c.account, c.name)), c.read) << c.account << " " << c.name;
        EXPECT_EQ(to_std(get_account_setting(c.account, *c.constant)), c.read) << c.account << " " << c.name;
        EXPECT_EQ(to_std(get_account_setting(c.account, built)), c.read) << c.account << " " << c.name;
    }
    // The capture setting is the extensions' own whichever way it is named.
    tbl_extensions.set(4, col::extensions::pcap, str("946684800.000 until 2000"), save::later);
    EXPECT_EQ(to_std(get_account_setting(10, col::extensions::pcap)), "");
    EXPECT_EQ(to_std(tbl_extensions.get(4, col::extensions::pcap)), "");
    tbl_extensions.set(4, col::extensions::pcap, str("true"), save::later);
    EXPECT_EQ(to_std(get_account_setting(10, str("PCAP").to_lower())), "true");
}

// Read in turn, as the steps of a call do: a change of the account's own
// row between two reads (its type, its id, the row gone or loaded again)
// shows in the next read, and so does a change of the per-type row.
TEST_F(accounts, a_setting_read_again_follows_every_change_of_the_account)
{
    tbl_extensions.set(4, col::extensions::melody, str("four"), save::later);
    tbl_extensions.set(5, col::extensions::melody, str("five"), save::later);
    tbl_hunts.set(1, col::hunts::melody, str("hunt"), save::later);
    const struct {
        const char* step;
        void (*change)();
        const char* read;
    } steps[] = {
        {"as set up", [] {}, "four"},
        {"the same again", [] {}, "four"},
        {"per-type row written", [] { tbl_extensions.set(4, col::extensions::melody, str("four'"), save::later); },
         "four'"},
        {"another id", [] { tbl_users.set(10, col::users::id, str("5"), save::later); }, "five"},
        {"another type", [] { tbl_users.set(10, col::users::type, str("hunts"), save::later); }, ""},
        {"type and id of a hunt", [] { tbl_users.set(10, col::users::id, str("1"), save::later); }, "hunt"},
        {"an unknown type", [] { tbl_users.set(10, col::users::type, str("unknown"), save::later); }, ""},
        {"an extension again", [] { account(10, 2, "extensions", 4); }, "four'"},
        {"row deleted", [] { tbl_users.delete_row(10); }, ""},
        {"row back", [] { account(10, 2, "extensions", 5); }, "five"},
        {"table cleared", [] {
             tbl_users.clear();
             account(12, 3, "hunts", 1);
         }, ""},
        {"row again", [] { account(10, 2, "extensions", 4); }, "four'"},
    };
    for (const auto& s : steps) {
        s.change();
        EXPECT_EQ(to_std(get_account_setting(10, col::extensions::melody)), s.read) << s.step;
        // Another account read in between takes nothing of this one's.
        EXPECT_EQ(to_std(get_account_setting(12, col::hunts::melody)), "hunt") << s.step;
        EXPECT_EQ(to_std(get_account_setting(10, "melody")), s.read) << s.step;
    }
}

TEST_F(accounts, an_expired_capture_setting_is_cleared_on_read)
{
    const struct {
        const char* stored;
        const char* read;
        const char* left;
    } cases[] = {
        {"true", "true", "true"},
        {"4102444800.000 until 2100", "true", "4102444800.000 until 2100"},
        {"946684800.000 until 2000", "", ""},
        {"946684800.000", "", ""},  // no text after the time: not a capture value
        {"", "", ""},
    };
    for (const auto& c : cases) {
        tbl_extensions.set(4, col::extensions::pcap, str(c.stored), save::later);
        EXPECT_EQ(to_std(get_account_setting(10, "pcap")), c.read) << c.stored;
        EXPECT_EQ(to_std(tbl_extensions.get(4, col::extensions::pcap)), c.left) << c.stored;
    }
    EXPECT_FALSE(is_pcap_value_active(" 4102444800.000"));  // an empty first part
}
