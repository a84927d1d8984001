// Creating domains, changing their names, and the "+" numbers that trunks
// carry.
#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/domain/domains.h"
#include "script/acme.h"
#include "support/control_standin.h"
#include "support/log_records.h"
#include "support/script_probe.h"
#include "system/threads.h"

namespace {

class domains : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        take_posted_commands();
        ctrl_run_mutex.lock("domains_test", 1);
        clear();
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("domains_test", 2);
        take_posted_commands();
    }
    static void clear()
    {
        tbl_domains.clear();
        tbl_domain_alias.clear();
        tbl_user_alias.clear();
        tbl_trunks.clear();
    }
    static std::vector<std::string> alias_names(int domain)
    {
        std::vector<std::string> names;
        for (int row : tbl_domain_alias.find_all(col::domain_alias::domain, str(domain, 0)))
            names.push_back(to_std(tbl_domain_alias.get(row, col::domain_alias::name)));
        return names;
    }
    static std::vector<recorded_message> commands()
    {
        ctrl_run_mutex.unlock("domains_test", 3);
        std::vector<recorded_message> taken = take_posted_commands();
        ctrl_run_mutex.lock("domains_test", 4);
        return taken;
    }
};

}  // namespace

TEST_F(domains, host_name_forms)
{
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"pbx.example.com", true}, {"a-b.example", true}, {"example.", true}, {"10.0.0.1", true},
        {"", false},               {"a..b", false},       {"ab-", false},     {"a-.b", false},
        {"a.-b", false},           {"-ab", false},        {".ab", false},     {"Pbx.example", false},
        {"a_b", false},            {"a\xc3\xa9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_host_name(c.name), c.valid) << c.name;
}

TEST_F(domains, create_writes_codes_secrets_aliases_and_replicates)
{
    record_acme_calls();
    EXPECT_EQ(to_std(create_domain({})), "empty");
    EXPECT_EQ(to_std(create_domain({"Example.COM", "b.example.com"})), "ok");
    const int d = tbl_domains.first();
    namespace c = col::domains;
    EXPECT_EQ(to_std(tbl_domains.get(d, c::name)), "example.com");
    EXPECT_EQ(alias_names(d), (std::vector<std::string>{"example.com", "b.example.com"}));
    EXPECT_EQ(to_std(tbl_domains.get(d, c::prov_user)), "admin");
    std::string pass = to_std(tbl_domains.get(d, c::prov_pass));
    ASSERT_EQ(pass.size(), 18u);
    EXPECT_EQ(pass.substr(0, 2), "a:");
    EXPECT_EQ(pass.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!$+#*_-", 2),
              std::string::npos);
    std::string pin = to_std(tbl_domains.get(d, c::prov_pin));
    ASSERT_EQ(pin.size(), 12u);
    EXPECT_EQ(pin.find_first_not_of("0123456789", 2), std::string::npos);
    EXPECT_EQ(to_std(tbl_domains.get(d, c::code_callcell)), "*00");
    EXPECT_EQ(to_std(tbl_domains.get(d, c::code_c3)), "*608");
    EXPECT_EQ(to_std(tbl_domains.get(d, c::record_end)), "*94");
    EXPECT_EQ(to_std(tbl_domains.get(d, c::code_page)), "");
    EXPECT_EQ(to_std(tbl_domains.get(d, c::code_mixin)), "");
    EXPECT_EQ(to_std(tbl_domains.get(d, c::orbits)), "*");
    EXPECT_EQ(to_std(tbl_domains.get(d, c::mb_size)), "20");
    EXPECT_EQ(script_records_of("acme "),
              (std::vector<std::string>{"acme create example.com", "acme create b.example.com"}));
    std::vector<recorded_message> posted = commands();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().tag, 46);  // the domains again

    // Taken names and bad forms; the form is checked first.
    EXPECT_EQ(to_std(create_domain({"EXAMPLE.com"})), "exists");
    EXPECT_EQ(to_std(create_domain({"example.com", "a..b"})), "name");
    EXPECT_EQ(tbl_domains.row_count(), 1);
}

TEST_F(domains, aliases_are_replaced_within_the_domain)
{
    ASSERT_EQ(to_std(create_domain({"one.example", "old.example"})), "ok");
    ASSERT_EQ(to_std(create_domain({"two.example"})), "ok");
    const int one = tbl_domains.first();
    const int two = tbl_domains.next(one);
    record_acme_calls();
    EXPECT_EQ(to_std(set_domain_aliases(one, {"two.example"})), "invalid");  // another domain's
    EXPECT_EQ(to_std(set_domain_aliases(one, {"a..b"})), "invalid");
    EXPECT_EQ(to_std(set_domain_aliases(one, {})), "empty");
    EXPECT_EQ(alias_names(one), (std::vector<std::string>{"one.example", "old.example"}));
    EXPECT_EQ(to_std(set_domain_aliases(one, {"New.Example", "one.example"})), "ok");
    EXPECT_EQ(alias_names(one), (std::vector<std::string>{"new.example", "one.example"}));
    EXPECT_EQ(to_std(tbl_domains.get(one, col::domains::name)), "new.example");
    EXPECT_EQ(alias_names(two), (std::vector<std::string>{"two.example"}));
    EXPECT_EQ(script_records_of("acme refresh"),
              (std::vector<std::string>{"acme refresh new.example", "acme refresh one.example"}));
    EXPECT_TRUE(alias_free_for_domain(one, "one.example"));
    EXPECT_FALSE(alias_free_for_domain(one, "two.example"));
    EXPECT_TRUE(alias_free_for_domain(one, "free.example"));
}

TEST_F(domains, plus_numbers_and_trunk_resends)
{
    auto alias = [](int row, int domain, const char* name) {
        tbl_user_alias.set(row, col::user_alias::domain, str(domain, 0), save::later);
        tbl_user_alias.set(row, col::user_alias::name, str(name), save::later);
    };
    alias(1, 2, "+4930201");
    alias(2, 2, "4930202");
    alias(3, 3, "+4930203");
    alias(4, 2, "+4930204");
    std::set<str> before{str("+4930204")};
    collect_domain_plus_aliases(2, before);
    EXPECT_EQ(before, (std::set<str>{str("+4930201"), str("+4930204")}));
    EXPECT_FALSE(name_sets_differ(before, std::set<str>{str("+4930204"), str("+4930201")}));
    EXPECT_TRUE(name_sets_differ(before, std::set<str>{str("+4930204"), str("+4930201"), str("+1")}));

    tbl_trunks.set(5, col::trunks::domain, str("2"), save::later);
    tbl_trunks.set(6, col::trunks::domain, str("3"), save::later);
    tbl_trunks.set(7, col::trunks::domain, str("2"), save::later);
    commands();
    apply_domain_trunk_settings(2);
    std::vector<recorded_message> posted = commands();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(to_std(tlv_element(posted[0].value, 85)), "5");
    EXPECT_EQ(to_std(tlv_element(posted[1].value, 85)), "7");
}
