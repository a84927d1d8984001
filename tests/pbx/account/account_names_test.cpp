// Accounts and domains as text: names, domains, addresses, display names,
// name-addrs and default caller numbers.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "support/control_standin.h"
#include "support/log_records.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

class account_names : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("account_names_test", 1);
        clear();
        ctrl_write_registry(setting::nameformat, str(), false);
        // Domain 2 "pbx.example" (Germany, Berlin), domain 3 "other.example".
        domain(2, "pbx.example", "49", "030");
        domain(3, "other.example", "1", "212");
        // Account 10: extension 4 "Anna Berg", primary alias "41" in domain 2.
        account(10, "2", "extensions", 4, 1);
        alias(1, 10, 2, "41");
        alias(2, 10, 2, "anna");
        tbl_extensions.set(4, col::extensions::first_name, str("Anna"), save::later);
        tbl_extensions.set(4, col::extensions::display_name, str("Berg"), save::later);
    }
    void TearDown() override
    {
        clear();
        ctrl_write_registry(setting::nameformat, str(), false);
        ctrl_run_mutex.unlock("account_names_test", 2);
        take_posted_commands();  // the notices of cells written
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_domains, (table*)&tbl_users, (table*)&tbl_user_alias, (table*)&tbl_extensions,
                         (table*)&tbl_hunts, (table*)&tbl_srvflags, (table*)&tbl_hoots, (table*)&tbl_ivrnodes,
                         (table*)&tbl_attendants, (table*)&tbl_acds, (table*)&tbl_callingcards, (table*)&tbl_alerts,
                         (table*)&tbl_conferences, (table*)&tbl_orbits, (table*)&tbl_colines, (table*)&tbl_trunks})
            t->clear();
    }
    static void domain(int row, const char* name, const char* cc, const char* ac)
    {
        tbl_domains.set(row, col::domains::name, str(name), save::later);
        tbl_domains.set(row, col::domains::country_code, str(cc), save::later);
        tbl_domains.set(row, col::domains::area_code, str(ac), save::later);
    }
    static void account(int row, const char* domain, const char* type, int id, int primary_alias)
    {
        tbl_users.set(row, col::users::domain, str(domain), save::later);
        tbl_users.set(row, col::users::type, str(type), save::later);
        tbl_users.set(row, col::users::id, str(id, 0), save::later);
        tbl_users.set(row, col::users::alias, str(primary_alias, 0), save::later);
    }
    static void alias(int row, int account, int domain, const char* name)
    {
        tbl_user_alias.set(row, col::user_alias::user, str(account, 0), save::later);
        tbl_user_alias.set(row, col::user_alias::domain, str(domain, 0), save::later);
        tbl_user_alias.set(row, col::user_alias::name, str(name), save::later);
    }
    static std::string text(const str& s) { return to_std(s); }
};

}  // namespace

TEST_F(account_names, missing_rows_give_empty_texts)
{
    for (int account : {0, 99}) {
        EXPECT_EQ(text(get_account_name(account)), "") << account;
        EXPECT_EQ(get_account_domain(account), 0) << account;
        EXPECT_EQ(text(get_account_uri(account)), "") << account;
        EXPECT_EQ(text(get_account_address(account)), "") << account;
        EXPECT_EQ(text(format_display_name(account)), "") << account;
        EXPECT_EQ(text(get_account_name_addr(account)), "") << account;
        EXPECT_EQ(text(get_account_ani(account)), "") << account;
    }
    EXPECT_FALSE(tbl_users.row_exists(99));  // nothing was written for it
    EXPECT_EQ(text(get_domain_name(2)), "pbx.example");
    EXPECT_EQ(text(get_domain_name(9)), "");
    EXPECT_EQ(text(get_account_name(10)), "41");
}

TEST_F(account_names, domain_repaired_from_primary_alias_once)
{
    const char* const stored[] = {"", "0", "abc"};
    for (const char* own : stored) {
        tbl_users.set(10, col::users::domain, str(own), save::later);
        EXPECT_EQ(get_account_domain(10), 2) << own;
        EXPECT_EQ(text(tbl_users.get(10, col::users::domain)), "2") << own;
    }
    // Once repaired the account's own cell wins, even over a changed alias.
    tbl_user_alias.set(1, col::user_alias::domain, str("3"), save::later);
    EXPECT_EQ(get_account_domain(10), 2);
    // Neither the account nor its alias has a domain: 0, nothing written.
    tbl_users.set(10, col::users::domain, str(), save::later);
    tbl_user_alias.set(1, col::user_alias::domain, str(), save::later);
    EXPECT_EQ(get_account_domain(10), 0);
    EXPECT_EQ(text(tbl_users.get(10, col::users::domain)), "");
}

// Read in turn, as a call's steps read it: every change of the account's
// row between two reads shows in the next one.
TEST_F(account_names, a_domain_read_again_follows_every_change)
{
    const struct {
        const char* step;
        void (*change)();
        int account;
        int domain;
    } steps[] = {
        {"as set up", [] { tbl_users.set(10, col::users::domain, str("2"), save::later); }, 10, 2},
        {"the same again", [] {}, 10, 2},
        {"domain changed", [] { tbl_users.set(10, col::users::domain, str("4"), save::later); }, 10, 4},
        {"no account", [] {}, 0, 0},
        {"a missing row", [] {}, 99, 0},
        {"the account again", [] {}, 10, 4},
        {"row deleted", [] { tbl_users.delete_row(10); }, 10, 0},
        {"row back", [] { tbl_users.set(10, col::users::domain, str("5"), save::later); }, 10, 5},
    };
    for (const auto& s : steps) {
        s.change();
        EXPECT_EQ(get_account_domain(s.account), s.domain) << s.step;
    }
}

TEST_F(account_names, uri_and_address_use_the_alias_domain)
{
    EXPECT_EQ(text(get_account_uri(10)), "sip:41@pbx.example");
    EXPECT_EQ(text(get_account_address(10)), "41@pbx.example");
    // The account says domain 3, its primary alias lives in domain 2.
    tbl_users.set(10, col::users::domain, str("3"), save::later);
    EXPECT_EQ(text(get_account_uri(10)), "sip:41@pbx.example");
    EXPECT_EQ(text(get_account_address(10)), "41@pbx.example");
    // A user part with characters a URI must escape is escaped there only.
    tbl_user_alias.set(1, col::user_alias::name, str("a b"), save::later);
    EXPECT_EQ(text(get_account_uri(10)), "sip:a%20b@pbx.example");
    EXPECT_EQ(text(get_account_address(10)), "a b@pbx.example");
}

TEST_F(account_names, extension_display_name_by_name_format)
{
    const struct {
        const char* domain_format;
        const char* setting;
        const char* first;
        const char* last;
        const char* shown;
    } cases[] = {
        {"l_comma_f", "", "Anna", "Berg", "Berg, Anna"},
        {"l_comma_f", "", "Anna", "", "Anna"},
        {"l_comma_f", "", "", "Berg", "Berg"},
        {"l_comma_f", "", "", "", "41"},
        {"f_comma_l", "", "Anna", "Berg", "Anna, Berg"},
        {"l_space_f", "", "Anna", "Berg", "Berg Anna"},
        {"", "", "Anna", "Berg", "Anna Berg"},
        {"", "l_comma_f", "Anna", "Berg", "Berg, Anna"},
        {"f_comma_l", "l_comma_f", "Anna", "Berg", "Anna, Berg"},
        {"something", "", "Anna", "Berg", "Anna Berg"},
        {"", "", "", "Berg", "Berg"},
    };
    for (const auto& c : cases) {
        tbl_domains.set(2, col::domains::display_format, str(c.domain_format), save::later);
        ctrl_write_registry(setting::nameformat, str(c.setting), false);
        tbl_extensions.set(4, col::extensions::first_name, str(c.first), save::later);
        tbl_extensions.set(4, col::extensions::display_name, str(c.last), save::later);
        EXPECT_EQ(text(format_display_name(10)), c.shown)
            << c.domain_format << "/" << c.setting << "/" << c.first << "/" << c.last;
    }
}

// The name format comes from the account's own "domain" cell, not from its
// alias: an account without one uses the system setting.
TEST_F(account_names, name_format_from_the_account_domain_cell)
{
    tbl_domains.set(2, col::domains::display_format, str("l_comma_f"), save::later);
    EXPECT_EQ(text(format_display_name(10)), "Berg, Anna");
    tbl_users.set(10, col::users::domain, str(), save::later);
    EXPECT_EQ(text(format_display_name(10)), "Anna Berg");
}

TEST_F(account_names, display_names_of_other_types)
{
    tbl_hunts.set(1, col::hunts::display, str("Sales"), save::later);
    tbl_srvflags.set(1, col::srvflags::display, str("Night"), save::later);
    tbl_hoots.set(1, col::hoots::display, str("Hoot"), save::later);
    tbl_ivrnodes.set(1, col::ivrnodes::display, str("Menu"), save::later);
    tbl_attendants.set(1, col::attendants::display, str("Front desk"), save::later);
    tbl_acds.set(1, col::acds::display, str("Support"), save::later);
    tbl_callingcards.set(1, col::callingcards::display, str("Card"), save::later);
    tbl_alerts.set(1, col::alerts::name, str("Alarm"), save::later);
    tbl_conferences.set(1, col::conferences::name, str("Bridge"), save::later);
    tbl_orbits.set(1, col::orbits::name, str("Park"), save::later);
    tbl_trunks.set(5, col::trunks::name, str("Carrier"), save::later);
    tbl_colines.set(1, col::colines::trunk, str("5"), save::later);
    const struct {
        const char* type;
        const char* shown;
    } cases[] = {
        {"hunts", "Sales"},        {"srvflags", "Night"},    {"hoots", "Hoot"},       {"ivrnodes", "Menu"},
        {"attendants", "Front desk"}, {"acds", "Support"},   {"callingcards", "Card"}, {"alerts", "Alarm"},
        {"conferences", "Bridge"}, {"orbits", "Park"},       {"colines", "Carrier"},  {"mailboxes", ""},
        {"", ""},
    };
    int row = 20;
    for (const auto& c : cases) {
        account(row, "2", c.type, 1, 0);
        EXPECT_EQ(text(format_display_name(row)), c.shown) << c.type;
        row++;
    }
    // Only extensions fall back to the account name.
    account(40, "2", "hunts", 2, 3);
    alias(3, 40, 2, "sales");
    EXPECT_EQ(text(format_display_name(40)), "");
    EXPECT_EQ(text(get_account_name(40)), "sales");
}

TEST_F(account_names, name_addr_quotes_the_display_name)
{
    const struct {
        const char* first;
        const char* last;
        const char* name_addr;
    } cases[] = {
        {"Anna", "Berg", "\"Anna Berg\" <sip:41@pbx.example>"},
        {"", "", "\"41\" <sip:41@pbx.example>"},
        {"Anna \"A\"", "Berg", "\"Anna \\\"A\\\" Berg\" <sip:41@pbx.example>"},
        {"Anna\r\nX-Injected: 1", "", "\"AnnaX-Injected: 1\" <sip:41@pbx.example>"},
        {"back\\slash", "", "\"back\\\\slash\" <sip:41@pbx.example>"},
    };
    for (const auto& c : cases) {
        tbl_extensions.set(4, col::extensions::first_name, str(c.first), save::later);
        tbl_extensions.set(4, col::extensions::display_name, str(c.last), save::later);
        EXPECT_EQ(text(get_account_name_addr(10)), c.name_addr) << c.first;
    }
    // Nothing printable to show: the URI alone.
    account(20, "2", "hunts", 1, 3);
    alias(3, 20, 2, "sales");
    EXPECT_EQ(text(get_account_name_addr(20)), "<sip:sales@pbx.example>");
    tbl_hunts.set(1, col::hunts::display, str("\r\n"), save::later);
    EXPECT_EQ(text(get_account_name_addr(20)), "<sip:sales@pbx.example>");
}

TEST_F(account_names, default_number_of_a_list)
{
    const struct {
        const char* list;
        const char* number;
    } cases[] = {
        {"gw1:+4989111 +4930222", "+4930222"},
        {"gw1:+4989111", ""},
        {"", ""},
        {"   ", ""},
        {"  0891234  +4930222", "+49891234"},
        {"1234567", "+49301234567"},
        {"(030) 123-456", "030"},  // blanks split items: the first is normalised alone
        {"+49 30", "+49"},
        {"+:123 42", "42"},
        {"Reception", "Reception"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(get_default_ani(2, c.list)), c.number) << c.list;
}

TEST_F(account_names, account_number_falls_back_from_acd_to_own_to_domain)
{
    // Account 30 is an ACD with its own numbers.
    account(30, "2", "acds", 1, 0);
    tbl_users.set(30, col::users::ani, str("+4930999"), save::later);
    tbl_domains.set(2, col::domains::ani, str("1234567"), save::later);
    // No list of its own: the domain's, in global form.
    EXPECT_EQ(text(get_account_ani(10)), "+49301234567");
    tbl_users.set(10, col::users::ani, str("gw:+4989111 0891234"), save::later);
    EXPECT_EQ(text(get_account_ani(10)), "+49891234");
    // An agent taking the ACD's dial plan presents the ACD's number...
    tbl_users.set(10, col::users::acdani, str("30"), save::later);
    tbl_extensions.set(4, col::extensions::use_acd_dp, str("true"), save::later);
    EXPECT_EQ(text(get_account_ani(10)), "+4930999");
    // ... of its own domain only...
    const str queue_domain = tbl_users.get(30, col::users::domain);
    tbl_users.set(30, col::users::domain, str("99"), save::later);
    EXPECT_EQ(text(get_account_ani(10)), "+49891234");
    tbl_users.set(30, col::users::domain, queue_domain, save::later);
    EXPECT_EQ(text(get_account_ani(10)), "+4930999");
    // ... and only when "acdani" names an ACD.
    tbl_users.set(10, col::users::acdani, str("10"), save::later);
    EXPECT_EQ(text(get_account_ani(10)), "+49891234");
    tbl_users.set(10, col::users::acdani, str("30"), save::later);
    tbl_extensions.set(4, col::extensions::use_acd_dp, str("false"), save::later);
    EXPECT_EQ(text(get_account_ani(10)), "+49891234");
    // An ACD without numbers leaves the agent's own.
    tbl_extensions.set(4, col::extensions::use_acd_dp, str("true"), save::later);
    tbl_users.set(30, col::users::ani, str(), save::later);
    EXPECT_EQ(text(get_account_ani(10)), "+49891234");
    // The domain comes through the alias when the account has none.
    tbl_users.set(10, col::users::ani, str(), save::later);
    tbl_users.set(10, col::users::domain, str(), save::later);
    EXPECT_EQ(text(get_account_ani(10)), "+49301234567");
}
