// Money amounts and prepaid credit: exact decimals in, the same text out.
#include <gtest/gtest.h>

#include <string>

#include "../call_test_fixture.h"
#include "pbx/billing/account_credit.h"
#include "pbx/billing/amounts.h"

namespace {

std::string show(const amount& a)
{
    const str t = format_amount(a);
    return std::string(t.data(), size_t(t.length()));
}

TEST(amounts, parse_and_format_round_trip_as_the_table_says)
{
    struct parse_case {
        const char* text;
        int64_t value;
        uint32_t places;
        const char* written;
    };
    const parse_case cases[] = {
        {"", 0, 0, "0"},           {"abc", 0, 0, "0"},         {"12", 12, 0, "12"},
        {"2.", 2, 0, "2"},         {".5", 5, 0, "5"},          {"1..5", 15, 1, "1.5"},
        {"1.50", 15, 1, "1.5"},    {"0.05", 5, 2, "0.05"},     {"0.000", 0, 0, "0"},
        {"1.5.7", 15, 1, "1.5"},   {"0.05 ", 5, 3, "0.005"},   {"-1.5", -15, 1, "-1.5"},
        {"-0.25", -25, 2, "-0.25"}, {"100", 100, 0, "100"},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.text);
        const amount a = parse_amount(str(c.text));
        EXPECT_EQ(a.value, c.value);
        EXPECT_EQ(a.places, c.places);
        EXPECT_EQ(show(a), c.written);
    }
    EXPECT_EQ(show(amount(7, 3)), "0.007");
    EXPECT_EQ(show(amount(1234, 2)), "12.34");
    EXPECT_EQ(show(amount(150, 2)), "1.50");  // not normalised: keeps its zero
    EXPECT_EQ(show(amount(-5, 2)), "-0.05");
}

TEST(amounts, arithmetic_is_exact_and_comparisons_ignore_places)
{
    const amount diff = parse_amount(str("0.05")).subtract(parse_amount(str("0.10")));
    EXPECT_EQ(show(diff), "-0.05");
    EXPECT_EQ(parse_amount(format_amount(diff)), diff);
    EXPECT_EQ(amount(15, 1), amount(150, 2));
    EXPECT_EQ(show(parse_amount(str("0.1")).add(parse_amount(str("0.2")))), "0.3");
    EXPECT_EQ(show(parse_amount(str("0.25")).multiply(4)), "1");
    EXPECT_LT(parse_amount(str("1.00")), parse_amount(str("1.01")));
    EXPECT_GE(parse_amount(str("1.00")), amount(1));
    EXPECT_DOUBLE_EQ(amount(1234, 2).to_double(), 12.34);
    EXPECT_EQ(amount(1, 10).to_double(), 0.0);
}

TEST(amounts, hostile_texts_give_a_number_and_never_hang)
{
    // Far more decimals than 64 bits hold: a wrong number, no spin, no crash.
    const str long_fraction = str("1.") + str('9', 5000);
    const amount a = parse_amount(long_fraction);
    (void)format_amount(a);
    (void)(a < amount(1));
    (void)format_amount(parse_amount(str("-2147483648.5")));
}

TEST(amounts, results_beyond_64_bits_stop_at_the_limit_of_their_sign)
{
    const amount top(INT64_MAX, 0);
    const amount bottom(INT64_MIN, 0);
    EXPECT_EQ(top.add(amount(1)).value, INT64_MAX);
    EXPECT_EQ(bottom.subtract(amount(1)).value, INT64_MIN);
    EXPECT_EQ(top.multiply(-2).value, INT64_MIN);
    EXPECT_EQ(bottom.multiply(-1).value, INT64_MAX);
    // Aligning many places saturates instead of wrapping to the other sign.
    EXPECT_GT(amount(5, 0).add(amount(1, 30)), amount(0));
    EXPECT_LT(amount(-5, 0).subtract(amount(1, 30)), amount(0));
    EXPECT_GT(parse_amount(str("1.") + str('0', 30)), amount(0));
}

class account_credit_test : public call_test {};

TEST_F(account_credit_test, the_account_credit_decides_before_the_domain_credit)
{
    tbl_users.set(alice, col::users::credit, str("1.00"), false, false);
    EXPECT_TRUE(has_enough_credit(alice, amount(1)));
    EXPECT_FALSE(has_enough_credit(alice, parse_amount(str("1.01"))));

    // No credit anywhere: no limit, and charging changes nothing.
    EXPECT_TRUE(has_enough_credit(bob, amount(1000000)));
    charge_account(bob, amount(5));
    EXPECT_EQ(cell(tbl_users, bob, col::users::credit), "");
    EXPECT_EQ(cell(tbl_domains, domain, col::domains::credit), "");

    // An own credit goes negative and never touches the domain.
    tbl_users.set(alice, col::users::credit, str("0.05"), false, false);
    tbl_domains.set(domain, col::domains::credit, str("5"), false, false);
    tbl_domains.set(domain, col::domains::recharge, str("2"), false, false);
    charge_account(alice, parse_amount(str("0.10")));
    EXPECT_EQ(cell(tbl_users, alice, col::users::credit), "-0.05");
    EXPECT_FALSE(has_enough_credit(alice, parse_amount(str("0.01"))));
    EXPECT_EQ(cell(tbl_domains, domain, col::domains::credit), "5");
    EXPECT_TRUE(call_script_seam.bill_events.empty());
}

TEST_F(account_credit_test, a_domain_credit_below_its_threshold_raises_refill_on_every_charge)
{
    tbl_domains.set(domain, col::domains::credit, str("5"), false, false);
    tbl_domains.set(domain, col::domains::recharge, str("2"), false, false);
    charge_account(bob, parse_amount(str("3.5")));
    EXPECT_EQ(cell(tbl_domains, domain, col::domains::credit), "1.5");
    ASSERT_EQ(call_script_seam.bill_events.size(), 1u);
    EXPECT_EQ(text(call_script_seam.bill_events[0]), "0 " + std::to_string(domain) + " refill");
    charge_account(bob, parse_amount(str("0.5")));
    EXPECT_EQ(cell(tbl_domains, domain, col::domains::credit), "1");
    EXPECT_EQ(call_script_seam.bill_events.size(), 2u);
}

TEST_F(account_credit_test, currency_comes_from_the_bill_plan_and_the_aoc_body_is_fixed)
{
    EXPECT_EQ(text(get_domain_currency(domain)), "");
    const int plan = tbl_billcfg.new_row(false);
    tbl_domains.set(domain, col::domains::bill_plan, str(plan, 0), false, false);
    EXPECT_EQ(text(get_domain_currency(domain)), "");
    tbl_billcfg.set(plan, col::billcfg::data, str("[1,2]"), false, false);
    EXPECT_EQ(text(get_domain_currency(domain)), "");
    tbl_billcfg.set(plan, col::billcfg::data, str("{\"currency\":\"EUR\"}"), false, false);
    EXPECT_EQ(text(get_domain_currency(domain)), "EUR");
    tbl_billcfg.clear();

    EXPECT_EQ(text(build_aoc_d_body(str("0.20"), str("EUR"))),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<aoc><aoc-d><charging-info>subtotal</charging-info>"
              "<recorded-charges><recorded-currency-units><currency-id>EUR</currency-id>"
              "<currency-amount>0.20</currency-amount></recorded-currency-units></recorded-charges>"
              "<billing-id>normal-charging</billing-id></aoc-d></aoc>");
}

}  // namespace
