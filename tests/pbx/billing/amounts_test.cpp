// Money amounts and prepaid credit: exact decimals in, the same text out.
#include <gtest/gtest.h>

#include <string>

#include "../call_test_fixture.h"
#include "pbx/account/account_names.h"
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
        {"12", 12, 0, "12"},         {"2.", 2, 0, "2"},           {"1.50", 15, 1, "1.5"},
        {"0.05", 5, 2, "0.05"},      {"0.000", 0, 0, "0"},        {"-1.5", -15, 1, "-1.5"},
        {"-0.25", -25, 2, "-0.25"},  {"100", 100, 0, "100"},      {"+3", 3, 0, "3"},
        {"-0", 0, 0, "0"},           {"0.05 ", 5, 2, "0.05"},     {" \t1.5\r\n", 15, 1, "1.5"},
        {"9223372036854775807", INT64_MAX, 0, "9223372036854775807"},
        {"0.000000000000000001", 1, 18, "0.000000000000000001"},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.text);
        amount a(99, 1);
        ASSERT_TRUE(parse_amount(str(c.text), a));
        EXPECT_EQ(a.value, c.value);
        EXPECT_EQ(a.places, c.places);
        EXPECT_EQ(show(a), c.written);
        EXPECT_EQ(show(parse_amount(str(c.text))), c.written);
    }
    EXPECT_EQ(show(amount(7, 3)), "0.007");
    EXPECT_EQ(show(amount(1234, 2)), "12.34");
    EXPECT_EQ(show(amount(150, 2)), "1.50");  // not normalised: keeps its zero
    EXPECT_EQ(show(amount(-5, 2)), "-0.05");
}

TEST(amounts, malformed_texts_are_refused_never_read_as_another_value)
{
    const char* refused[] = {
        "",     " ",     "abc",   ".5",    "-.5",  "1..5", "1.5.7", "1.5a", "1,5", "1 .5", "- 5", "+",
        "-",    ".",     "1e3",   "0x10",  "--1",  "1.-5",
        "9223372036854775808",                     // one above 64 bits
        "0.0000000000000000001",                   // 19 decimals
        "92233720368547758.08",                    // the digits exceed 64 bits
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        amount a(42, 0);
        EXPECT_FALSE(parse_amount(str(text), a));
        EXPECT_EQ(a.value, 42);  // untouched
        EXPECT_EQ(a.places, 0u);
    }
    // The form for the system's own texts: 0 for refused and empty texts.
    start_log_capture();
    EXPECT_EQ(show(parse_amount(str(".5"))), "0");
    EXPECT_EQ(show(parse_amount(str("1.5.7"))), "0");
    EXPECT_TRUE(log_has("Amount \"1.5.7\" is not a decimal amount, taken as 0"));
    const size_t lines = captured_log().size();
    EXPECT_EQ(show(parse_amount(str(""))), "0");
    EXPECT_EQ(captured_log().size(), lines);  // the empty text is no fault
    stop_log_capture();

    // Far more decimals than 64 bits hold: refused at once, no spin.
    amount a;
    EXPECT_FALSE(parse_amount(str("1.") + str('9', 5000), a));
}

TEST(amounts, arithmetic_is_exact_and_comparisons_ignore_places)
{
    const amount sum = parse_amount(str("0.1")).add(parse_amount(str("0.2")));
    EXPECT_EQ(sum.value, 3);
    EXPECT_EQ(sum.places, 1u);
    EXPECT_EQ(show(parse_amount(str("1.5")).add(parse_amount(str("1.5")))), "3");
    const amount diff = parse_amount(str("0.05")).subtract(parse_amount(str("0.10")));
    EXPECT_EQ(show(diff), "-0.05");
    EXPECT_EQ(parse_amount(format_amount(diff)), diff);
    EXPECT_EQ(amount(15, 1), amount(150, 2));
    EXPECT_LT(amount(15, 1), amount(151, 2));
    const amount product = amount(25, 1).multiply(4);
    EXPECT_EQ(product.value, 10);
    EXPECT_EQ(product.places, 0u);
    EXPECT_EQ(show(parse_amount(str("0.25")).multiply(4)), "1");
    EXPECT_LT(parse_amount(str("1.00")), parse_amount(str("1.01")));
    EXPECT_GE(parse_amount(str("1.00")), amount(1));
    EXPECT_DOUBLE_EQ(amount(1234, 2).to_double(), 12.34);
    EXPECT_EQ(amount(1, 10).to_double(), 0.0);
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
}

// The domain's billing script records the bill events it gets.
class account_credit_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        put_script("billing.js", "system.bill = function (o) {\n"
                                 "  recorded.push('bill ' + o.id + ' ' + o.domain + ' ' + o.action + ' ' + ('json' in o));\n"
                                 "};\n");
    }
    void TearDown() override
    {
        tbl_webpages.clear();
        call_test::TearDown();
    }
    static std::vector<std::string> bill_events() { return script_records_of("bill "); }
};

TEST_F(account_credit_test, the_account_credit_decides_before_the_domain_credit)
{
    tbl_users.set(alice, col::users::credit, str("1.00"), save::later);
    EXPECT_TRUE(has_enough_credit(alice, amount(1)));
    EXPECT_FALSE(has_enough_credit(alice, parse_amount(str("1.01"))));

    // No credit anywhere: no limit, and charging changes nothing.
    EXPECT_TRUE(has_enough_credit(bob, amount(1000000)));
    charge_account(bob, amount(5));
    EXPECT_EQ(cell(tbl_users, bob, col::users::credit), "");
    EXPECT_EQ(cell(tbl_domains, domain, col::domains::credit), "");

    // An own credit goes negative and never touches the domain.
    tbl_users.set(alice, col::users::credit, str("0.05"), save::later);
    tbl_domains.set(domain, col::domains::credit, str("5"), save::later);
    tbl_domains.set(domain, col::domains::recharge, str("2"), save::later);
    charge_account(alice, parse_amount(str("0.10")));
    EXPECT_EQ(cell(tbl_users, alice, col::users::credit), "-0.05");
    EXPECT_FALSE(has_enough_credit(alice, parse_amount(str("0.01"))));
    EXPECT_EQ(cell(tbl_domains, domain, col::domains::credit), "5");
    EXPECT_TRUE(bill_events().empty());
}

TEST_F(account_credit_test, a_malformed_credit_is_no_credit_and_stays_as_it_is)
{
    // Neither unlimited nor another balance: nothing may be spent, and a
    // charge leaves the text for an administrator to mend.
    tbl_users.set(alice, col::users::credit, str("1.5.7"), save::later);
    EXPECT_FALSE(has_enough_credit(alice, amount(0)));
    EXPECT_TRUE(log_has("Credit \"1.5.7\" is not an amount, no credit available"));
    charge_account(alice, amount(1));
    EXPECT_EQ(cell(tbl_users, alice, col::users::credit), "1.5.7");

    tbl_domains.set(domain, col::domains::credit, str(".5"), save::later);
    EXPECT_FALSE(has_enough_credit(bob, amount(0)));
    charge_account(bob, amount(1));
    EXPECT_EQ(cell(tbl_domains, domain, col::domains::credit), ".5");
    EXPECT_TRUE(bill_events().empty());

    // A trimmed credit is a credit; a malformed threshold raises no event.
    tbl_domains.set(domain, col::domains::credit, str(" 5 "), save::later);
    tbl_domains.set(domain, col::domains::recharge, str("2..0"), save::later);
    EXPECT_TRUE(has_enough_credit(bob, amount(5)));
    charge_account(bob, amount(4));
    EXPECT_EQ(cell(tbl_domains, domain, col::domains::credit), "1");
    EXPECT_TRUE(bill_events().empty());
    EXPECT_TRUE(log_has("Recharge threshold \"2..0\" is not an amount"));
}

TEST_F(account_credit_test, a_domain_credit_below_its_threshold_raises_refill_on_every_charge)
{
    tbl_domains.set(domain, col::domains::credit, str("5"), save::later);
    tbl_domains.set(domain, col::domains::recharge, str("2"), save::later);
    charge_account(bob, parse_amount(str("3.5")));
    EXPECT_EQ(cell(tbl_domains, domain, col::domains::credit), "1.5");
    EXPECT_EQ(bill_events(), std::vector<std::string>{"bill 0 " + text(get_domain_name(domain)) + " refill false"});
    charge_account(bob, parse_amount(str("0.5")));
    EXPECT_EQ(cell(tbl_domains, domain, col::domains::credit), "1");
    EXPECT_EQ(bill_events().size(), 1u);
}

TEST_F(account_credit_test, currency_comes_from_the_bill_plan_and_the_aoc_body_is_fixed)
{
    EXPECT_EQ(text(get_domain_currency(domain)), "");
    const int plan = tbl_billcfg.new_row(false);
    tbl_domains.set(domain, col::domains::bill_plan, str(plan, 0), save::later);
    EXPECT_EQ(text(get_domain_currency(domain)), "");
    tbl_billcfg.set(plan, col::billcfg::data, str("[1,2]"), save::later);
    EXPECT_EQ(text(get_domain_currency(domain)), "");
    tbl_billcfg.set(plan, col::billcfg::data, str("{\"currency\":\"EUR\"}"), save::later);
    EXPECT_EQ(text(get_domain_currency(domain)), "EUR");
    tbl_billcfg.clear();

    EXPECT_EQ(text(build_aoc_d_body(str("0.20"), str("EUR"))),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<aoc><aoc-d><charging-info>subtotal</charging-info>"
              "<recorded-charges><recorded-currency-units><currency-id>EUR</currency-id>"
              "<currency-amount>0.20</currency-amount></recorded-currency-units></recorded-charges>"
              "<billing-id>normal-charging</billing-id></aoc-d></aoc>");
}

}  // namespace
