// The client-matter-code rule a dialled number meets: the "cmc" of the
// first entry (by preference, then row) whose pattern takes the number,
// with the agent group's plan, the domain's default plan, the CO-line trunk
// and regular expressions anchored to the whole number.
#include "../call_test_fixture.h"
#include "pbx/acd/acd_call.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/extcall/dial_plan_cmc.h"

namespace {

class dial_plan_cmc_rules : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        tbl_dial_plan.clear();
        tbl_dial_plan_entry.clear();
        plan = new_plan();
        tbl_users.set(alice, col::users::dial_plan, str(plan, 0), save::later);
    }
    void TearDown() override
    {
        tbl_dial_plan.clear();
        tbl_dial_plan_entry.clear();
        tbl_acds.clear();
        acd_containers().user_logged_into.clear();
        call_test::TearDown();
    }
    int new_plan()
    {
        const int row = tbl_dial_plan.new_row(false);
        tbl_dial_plan.set(row, col::dial_plan::name, format("plan %d", format_arg_int(row)), save::later);
        tbl_dial_plan.set(row, col::dial_plan::domain, str(domain, 0), save::later);
        return row;
    }
    int entry(int in_plan, int preference, const char* trunk, const char* pattern, const char* cmc,
              const char* replacement = "")
    {
        const int row = tbl_dial_plan_entry.new_row(false);
        tbl_dial_plan_entry.set(row, col::dial_plan_entry::id, str(in_plan, 0), save::later);
        tbl_dial_plan_entry.set(row, col::dial_plan_entry::preference, str(preference, 0), save::later);
        tbl_dial_plan_entry.set(row, col::dial_plan_entry::trunk, str(trunk), save::later);
        tbl_dial_plan_entry.set(row, col::dial_plan_entry::pattern, str(pattern), save::later);
        tbl_dial_plan_entry.set(row, col::dial_plan_entry::cmc, str(cmc), save::later);
        tbl_dial_plan_entry.set(row, col::dial_plan_entry::replacement, str(replacement), save::later);
        return row;
    }
    std::string cmc(const char* number, int co_line = 0)
    {
        return text(dial_plan_find_cmc(alice, str(number), co_line));
    }
    int plan = 0;
};

}  // namespace

TEST_F(dial_plan_cmc_rules, the_first_matching_entry_decides)
{
    entry(plan, 20, "1", "9x", "");
    const int first = entry(plan, 10, "1", "9x", "c");
    entry(plan, 10, "1", "555[0-9]+", "p");
    EXPECT_EQ(cmc("95"), "c");
    tbl_dial_plan_entry.set(first, col::dial_plan_entry::dis, str("true"), save::later);
    EXPECT_EQ(cmc("95"), "");
    EXPECT_EQ(cmc("5551234"), "p");
    EXPECT_EQ(cmc("777"), "");
}

TEST_F(dial_plan_cmc_rules, a_regular_expression_must_take_the_whole_number)
{
    entry(plan, 10, "1", "12.", "p");
    entry(plan, 20, "+", "1[0-9]{3}", "c");
    // "12." takes "123" but only a part of "1234": the next entry decides.
    EXPECT_EQ(cmc("123"), "p");
    EXPECT_EQ(cmc("1234"), "c");
}

TEST_F(dial_plan_cmc_rules, the_co_line_trunk_passes_over_entries_of_other_trunks)
{
    tbl_colines.set(7, col::colines::trunk, str("3"), save::later);
    entry(plan, 10, "5", "4[0-9]+", "p");
    entry(plan, 20, "-", "4[0-9]+", "");
    entry(plan, 30, "3", "4[0-9]+", "c");
    EXPECT_EQ(cmc("4711"), "p");
    // Trunk 5 is not the line's; the forbidding entry still counts.
    EXPECT_EQ(cmc("4711", 7), "");
}

TEST_F(dial_plan_cmc_rules, the_plan_comes_from_the_group_or_the_domain)
{
    const int group_plan = new_plan();
    entry(plan, 10, "1", "8[0-9]+", "c");
    entry(group_plan, 10, "1", "8[0-9]+", "p");
    // Without a plan of its own the domain's default plan applies.
    tbl_users.set(alice, col::users::dial_plan, str("99"), save::later);
    tbl_domains.set(domain, col::domains::default_dialplan, str(plan, 0), save::later);
    EXPECT_EQ(cmc("800"), "c");

    // An agent that uses its group's plan, logged in: the group's plan.
    const int acd = 30;
    account(acd, "acds", "60");
    tbl_users.set(acd, col::users::dial_plan, str(group_plan, 0), save::later);
    tbl_extensions.set(alice, col::extensions::use_acd_dp, str("true"), save::later);
    EXPECT_EQ(cmc("800"), "c");
    tbl_acds.set(acd, col::acds::all_agents, str("40"), save::later);
    acd_containers().user_logged_into.clear();
    EXPECT_EQ(cmc("800"), "p");

    tbl_dial_plan.delete_row(group_plan);
    tbl_users.set(acd, col::users::dial_plan, str(""), save::later);
    EXPECT_EQ(cmc("800"), "c");
    bool logged = false;
    for (const std::string& line : captured_log())
        logged |= line.find("trying to use domain default dialplan") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(get_acd_dial_plan(alice, 0, domain), 0);
}
