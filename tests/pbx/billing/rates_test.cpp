// Rates of the bill plans: which lines are rates, and which rate the
// longest prefix of a number finds.
#include <gtest/gtest.h>

#include <string>

#include "../call_test_fixture.h"
#include "pbx/billing/amounts.h"
#include "pbx/billing/rates.h"

namespace {

class billing_rates_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        tbl_billcfg.clear();
        load_all_rates();
    }
    void TearDown() override
    {
        tbl_billcfg.clear();
        load_all_rates();
        call_test::TearDown();
    }
    // A bill plan with the rate text, used by the test domain.
    int plan(const char* rates)
    {
        const int row = tbl_billcfg.new_row(false);
        tbl_billcfg.set(row, col::billcfg::rates, str(rates), save::later);
        tbl_domains.set(domain, col::domains::bill_plan, str(row, 0), save::later);
        load_rates(row, str(rates));
        return row;
    }
    // "name price/interval+connect", or "none" (the outputs then untouched).
    std::string lookup(const char* number, bool outbound = true)
    {
        amount connect(77, 0), price(77, 0);
        int interval = 77;
        str name("untouched");
        if (!find_rate(domain, outbound, str(number), connect, interval, price, name)) {
            EXPECT_EQ(interval, 77);
            EXPECT_EQ(text(name), "untouched");
            return "none";
        }
        return text(name) + " " + text(format_amount(price)) + "/" + std::to_string(interval) + "+" +
               text(format_amount(connect));
    }
};

TEST_F(billing_rates_test, the_longest_prefix_wins_and_the_wildcard_takes_the_rest)
{
    plan("name,destination,price,interval,connect,type\n"
         "germany,49,0.05,60,,\n"
         "berlin,4930,0.02,30,0.10,\n"
         "world,*,0.50,60,,\n"
         "de-global,+49,0.06,60,,\n"
         "berlin-global,+4930,0.03,60,,\n");
    const struct {
        const char* number;
        const char* found;
        const char* log_line;
    } cases[] = {
        {"4930123456", "berlin 0.02/30+0.1", "Found rate for destination 4930123456"},
        {"4940123456", "germany 0.05/60+0", "Found rate for destination 4940123456"},
        {"4412345", "world 0.5/60+0", "Found wildcard rate for destination 4412345"},
        {"+493012345", "berlin-global 0.03/60+0", "Found rate for destination +493012345"},
        {"+4940123", "de-global 0.06/60+0", "Found rate for destination +4940123"},
        {"+4412345", "world 0.5/60+0", "Found wildcard rate for destination +4412345"},
        {"", "world 0.5/60+0", "Found wildcard rate for destination "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(lookup(c.number), c.found);
        EXPECT_TRUE(log_has(c.log_line));
    }
}

TEST_F(billing_rates_test, without_a_wildcard_an_unknown_prefix_finds_nothing)
{
    plan("germany,49,0.05\nberlin,4930,0.02\n");
    EXPECT_EQ(lookup("4930"), "berlin 0.02/60+0");
    EXPECT_EQ(lookup("4412345"), "none");
    EXPECT_TRUE(log_has("Found no rate for destination 4412345"));
    // Keys are compared as written: "+49" is not "49".
    EXPECT_EQ(lookup("+4930"), "none");
}

TEST_F(billing_rates_test, only_lines_with_a_destination_and_a_price_are_rates)
{
    plan("# a comment first\n"
         "heading,destination,price\n"
         "letters,11,abc\n"
         "bare-fraction,12,.5\n"
         "two-points,13,1.5.7\n"
         "bad-connect,14,0.05,60,0.1.0\n"
         "too-long,15,0.0000000000000000001\n"
         "trimmed,16,0.05 ,0\n"
         "# another comment\n"
         "blank-dest, 17,0.01\n"
         "minus,-18,0.01\n"
         "plus-blank,+ 19,0.01\n"
         "letters-dest,2x,0.01\n"
         "negative-interval,20,1,-5\n"
         "old,21,1\n"
         "new,21,2\r\n"
         "\n"
         "last-line,22,0.07");
    const struct {
        const char* number;
        const char* found;
    } cases[] = {
        {"11", "none"},  {"12", "none"},  {"13", "none"},  {"14", "none"}, {"15", "none"},
        {"16", "trimmed 0.05/60+0"},                           // 0.05 with 60 s, not 0.005
        {"17", "none"},  {" 17", "blank-dest 0.01/60+0"},      // accepted, matched only as written
        {"-18", "minus 0.01/60+0"},
        {"+ 19", "plus-blank 0.01/60+0"},
        {"2x", "none"},
        {"20", "negative-interval 1/60+0"},
        {"21", "new 2/60+0"},                                  // the later line replaces the earlier
        {"22", "last-line 0.07/60+0"},                         // the last line needs no LF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(lookup(c.number), c.found);
    }
}

TEST_F(billing_rates_test, quoted_fields_keep_commas_quotes_and_line_feeds)
{
    plan("\"Berlin, \"\"City\"\"\nzone\",4930,0.02\n"
         "\"quoted\"dropped,\"4940\"junk,\"0.03\",\"30\"\n");
    EXPECT_EQ(lookup("4930"), "Berlin, \"City\"\nzone 0.02/60+0");
    EXPECT_EQ(lookup("4940"), "quoted 0.03/30+0");
}

TEST_F(billing_rates_test, inbound_and_outbound_rates_are_kept_apart)
{
    plan("out,49,0.05,60,,\n"
         "in-upper,49,0.01,60,,I\n"
         "in-only,44,0.02,60,,i\n"
         "other-type,33,0.03,60,,x\n");
    EXPECT_EQ(lookup("4930", true), "out 0.05/60+0");
    EXPECT_EQ(lookup("4930", false), "in-upper 0.01/60+0");
    EXPECT_EQ(lookup("4412", true), "none");
    EXPECT_EQ(lookup("4412", false), "in-only 0.02/60+0");
    EXPECT_EQ(lookup("3312", true), "other-type 0.03/60+0");
    EXPECT_EQ(lookup("3312", false), "none");
}

TEST_F(billing_rates_test, plans_are_reloaded_removed_and_found_only_through_the_domain)
{
    const int row = plan("germany,49,0.05\n");
    EXPECT_EQ(lookup("49"), "germany 0.05/60+0");

    // Reloading with an empty text keeps the plan but without rates.
    load_rates(row, str());
    EXPECT_EQ(lookup("49"), "none");
    load_rates(row, str("france,33,0.04\n"));
    EXPECT_EQ(lookup("49"), "none");
    EXPECT_EQ(lookup("33"), "france 0.04/60+0");
    remove_rates(row);
    EXPECT_EQ(lookup("33"), "none");
    remove_rates(row);  // nothing to remove: no harm

    // Start-up reads every plan from the table.
    load_all_rates();
    EXPECT_EQ(lookup("49"), "germany 0.05/60+0");

    // No bill plan, one that is not a number, or a deleted row: no rate,
    // and nothing logged.
    start_log_capture();
    tbl_domains.set(domain, col::domains::bill_plan, str(), save::later);
    EXPECT_EQ(lookup("49"), "none");
    tbl_domains.set(domain, col::domains::bill_plan, str("plan"), save::later);
    EXPECT_EQ(lookup("49"), "none");
    tbl_domains.set(domain, col::domains::bill_plan, str(row, 0), save::later);
    tbl_billcfg.delete_row(row);
    EXPECT_EQ(lookup("49"), "none");
    EXPECT_FALSE(log_has("Found", true));
}

}  // namespace
