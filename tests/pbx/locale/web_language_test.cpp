// Web languages: the chain from the account through its domain to the
// system setting, and "en" at its end.
#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/locale/locale.h"
#include "support/control_standin.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), size_t(v.length()));
}

class web_language : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("web_language_test", 1);
        clear();
    }
    void TearDown() override
    {
        clear();
        ctrl_write_registry(setting::language_web, str("en"), false);
        ctrl_run_mutex.unlock("web_language_test", 2);
        take_posted_commands();
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_users, (table*)&tbl_domains, (table*)&tbl_extensions,
                         (table*)&tbl_conferences})
            t->clear();
    }
    static void domain(int row, const char* lang)
    {
        tbl_domains.set(row, col::domains::name, str("d") + str(row, 0) + str(".example"), save::later);
        tbl_domains.set(row, col::domains::lang_web, str(lang), save::later);
    }
    // An account of the type whose per-type row is `id`.
    static void account(int row, int domain_row, const char* type, int id)
    {
        tbl_users.set(row, col::users::domain, str(domain_row, 0), save::later);
        tbl_users.set(row, col::users::type, str(type), save::later);
        tbl_users.set(row, col::users::id, str(id, 0), save::later);
    }
};

}  // namespace

TEST_F(web_language, falls_back_from_account_to_domain_to_system)
{
    ctrl_write_registry(setting::language_web, str("fr"), false);
    domain(1, "de");
    domain(2, "");
    account(10, 1, "extensions", 5);                        // no lang_web: the domain's
    account(11, 1, "hunts", 6);                              // no language of its own
    account(12, 1, "extensions", 7);                         // its own
    tbl_extensions.set(7, col::extensions::lang_web, str("es"), save::later);
    account(13, 1, "conferences", 3);                        // its room's
    tbl_conferences.set(3, col::conferences::language, str("it"), save::later);
    account(14, 1, "conferences", 4);                        // room without one
    tbl_conferences.set(4, col::conferences::name, str("room"), save::later);
    account(15, 2, "extensions", 8);                         // domain without one: the system's
    account(16, 1, "attendants", 9);
    struct language_case {
        int account;
        const char* expected;
    } const cases[] = {
        {10, "de"}, {11, "de"}, {12, "es"}, {13, "it"}, {14, "de"}, {15, "fr"}, {16, "de"},
        {99, "fr"},  // no "users" row: domain 0, the system's
        {0, "fr"},
    };
    for (const language_case& c : cases)
        EXPECT_EQ(s(get_web_language(c.account)), c.expected) << c.account;
}

TEST_F(web_language, the_end_of_the_chain_is_en)
{
    domain(1, "");
    account(10, 1, "extensions", 5);
    ctrl_write_registry(setting::language_web, str(), false);
    EXPECT_EQ(s(get_system_web_language()), "en");
    EXPECT_EQ(s(get_domain_web_language(0)), "en");
    EXPECT_EQ(s(get_domain_web_language(1)), "en");
    EXPECT_EQ(s(get_domain_web_language(42)), "en");  // no such domain row
    EXPECT_EQ(s(get_web_language(10)), "en");
    EXPECT_EQ(s(get_web_language(77)), "en");

    ctrl_write_registry(setting::language_web, str("nl"), false);
    EXPECT_EQ(s(get_system_web_language()), "nl");
    EXPECT_EQ(s(get_domain_web_language(0)), "nl");
}

TEST_F(web_language, a_domain_language_is_passed_on_unchanged)
{
    domain(1, "pt-BR");
    EXPECT_EQ(s(get_domain_web_language(1)), "pt-BR");
}
