// The trunk call limit with its threshold notice, and the credit check
// against the bill plan's rates.
#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../call_test_fixture.h"
#include "pbx/account/account_names.h"
#include "pbx/billing/amounts.h"
#include "pbx/billing/rates.h"
#include "pbx/extcall/trunk_limits.h"
#include "pbx/number/number_formats.h"
#include "system/settings_table.h"

namespace {

class trunk_limit_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        tbl_billcfg.clear();
        load_all_rates();
        trunk = tbl_trunks.new_row(false);
        tbl_trunks.set(trunk, col::trunks::name, str("carrier"), save::later);
    }
    void TearDown() override
    {
        tbl_billcfg.clear();
        load_all_rates();
        call_test::TearDown();
    }
    void set_domain(const str& column, const char* value) { tbl_domains.set(domain, column, str(value), save::later); }
    // A call of the domain with one leg per entry: its trunk ("" for none)
    // and whether it came in.
    void trunk_call(std::vector<std::pair<const char*, bool>> legs)
    {
        const int call = new_call("extcall");
        int port = 300 + call * 10;
        for (const auto& [leg_trunk, inbound] : legs) {
            const int leg = new_leg(call, inbound, std::to_string(port++).c_str());
            tbl_legs.set(leg, col::legs::trunk, str(leg_trunk), save::later);
        }
    }
    static std::string event(int kind, const char* subject)
    {
        (void)kind;
        return subject;
    }
    void bill_plan(const char* rates)
    {
        const int row = tbl_billcfg.new_row(false);
        tbl_billcfg.set(row, col::billcfg::rates, str(rates), save::later);
        tbl_domains.set(domain, col::domains::bill_plan, str(row, 0), save::later);
        load_rates(row, str(rates));
    }
    struct credit_outcome {
        int code = -1;
        std::string rate;  // "name price/interval+connect", empty when none
    };
    credit_outcome credit(bool outbound, const char* number)
    {
        amount connect, price;
        int interval = 0;
        str name;
        const dial_plan_result r = check_call_credit(domain, alice, trunk, outbound, str(number),
                                                     str("sip:") + str(number) + str("@carrier.example.net"),
                                                     connect, interval, price, name);
        EXPECT_TRUE(r.text.is_empty());
        credit_outcome out;
        out.code = r.code;
        if (interval != 0)
            out.rate = text(name) + " " + text(format_amount(price)) + "/" + std::to_string(interval) + "+" +
                       text(format_amount(connect));
        return out;
    }

    int trunk = 0;
};

TEST_F(trunk_limit_test, the_maximum_counts_the_trunk_legs_of_the_domain_with_the_new_call)
{
    trunk_call({{"1", true}});
    trunk_call({{"", true}});          // no trunk: not counted
    const int other = new_call("extcall");
    tbl_cobjs.set(other, col::cobjs::domain, str(domain + 1, 0), save::later);
    tbl_legs.set(new_leg(other, true, "399"), col::legs::trunk, str("1"), save::later);  // another domain

    set_domain(col::domains::max_trunk_calls, "2");
    EXPECT_TRUE(check_trunk_call_limit(domain));
    trunk_call({{"1", false}});
    EXPECT_FALSE(check_trunk_call_limit(domain));
    EXPECT_TRUE(log_has("Domain calls.example.com has already 2 trunk calls, rejecting additional outbound call "
                        "because of maximum 2"));

    // A bridged call holds two legs; the counts add to what is passed in.
    trunk_call({{"1", true}, {"2", false}});
    int total = 10, inbound = 20, outbound = 30;
    count_trunk_calls(domain, total, inbound, outbound);
    EXPECT_EQ(total, 14);
    EXPECT_EQ(inbound, 22);
    EXPECT_EQ(outbound, 32);

    // A maximum that is no number counts as 0.
    set_domain(col::domains::max_trunk_calls, "many");
    EXPECT_FALSE(check_trunk_call_limit(domain));
}

TEST_F(trunk_limit_test, an_empty_maximum_is_no_limit_and_sends_no_notice)
{
    trunk_call({{"1", true}, {"2", false}});
    set_domain(col::domains::max_trunk_notify, "1");
    EXPECT_TRUE(check_trunk_call_limit(domain));
    EXPECT_EQ(event_mail_count(event(setting::email_trunk_calls, "Trunk call threshold")), 0);
}

TEST_F(trunk_limit_test, the_threshold_notice_counts_the_new_call_and_names_the_maximum)
{
    trunk_call({{"1", true}, {"2", false}});
    set_domain(col::domains::max_trunk_calls, "5");
    set_domain(col::domains::max_trunk_notify, "4");
    EXPECT_TRUE(check_trunk_call_limit(domain));
    const std::string notice = event(setting::email_trunk_calls, "Trunk call threshold");
    EXPECT_EQ(event_mail_count(notice), 0);  // 3 with the new call: below 4

    set_domain(col::domains::max_trunk_notify, "3");
    EXPECT_TRUE(check_trunk_call_limit(domain));
    EXPECT_EQ(event_mails(), std::vector<std::string>{event_mail(
                                 notice, "Domain calls.example.com has reached 3 trunk calls (threshold is 5, inbound 1, "
                                         "outbound 1)")});
    // Sent on every check at or above the threshold; one that is no number
    // counts as 0.
    set_domain(col::domains::max_trunk_notify, "x");
    set_domain(col::domains::max_trunk_calls, "6");  // a new text: repeats are folded in the log
    EXPECT_TRUE(check_trunk_call_limit(domain));
    EXPECT_EQ(event_mail_count(notice), 2);
}

TEST_F(trunk_limit_test, the_credit_must_cover_the_connect_charge_and_the_first_interval)
{
    bill_plan("out,+49,0.10,60,0.05,\nin,+49,0.01,30,,I\n");
    const std::string low_credit = event(setting::email_low_credit, "Not enough credit to place the call");
    struct row {
        const char* credit;
        int code;
    } rows[] = {
        {"", 0},         // no credit: no limit
        {"0.15", 0},     // exactly the connect charge and one interval
        {"0.16 ", 0},    // trimmed
        {"0.149", 3},
        {"-1", 3},
        {"0.15.0", 3},   // malformed: no credit, never another balance
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.credit);
        tbl_users.set(alice, col::users::credit, str(r.credit), save::later);
        const credit_outcome c = credit(true, "+493012345");
        EXPECT_EQ(c.code, r.code);
        EXPECT_EQ(c.rate, "out 0.1/60+0.05");  // filled whenever a rate is found
    }
    EXPECT_EQ(log_count("Extension 40 has not enough credit for destination sip:+493012345@carrier.example.net on "
                        "trunk carrier"),
              3);
    // The body is wrapped at 72 columns; wrapped lines end in CR LF.
    const std::string body = "Not enough credit to place call from " + text(get_account_address(alice)) + " to " +
                             text(to_dialable_number(domain, str("+493012345"))) + ".\r\n";
    const std::vector<std::string> mails = event_mails();
    EXPECT_EQ(std::count(mails.begin(), mails.end(), event_mail(low_credit, body)), 3);

    // Incoming trunk calls take the inbound rates.
    tbl_users.set(alice, col::users::credit, str("1"), save::later);
    const credit_outcome in = credit(false, "+493012345");
    EXPECT_EQ(in.code, 0);
    EXPECT_EQ(in.rate, "in 0.01/30+0");
}

TEST_F(trunk_limit_test, a_destination_without_a_rate_is_refused_with_code_2)
{
    bill_plan("out,+49,0.10,60,,\n");
    const credit_outcome out = credit(true, "+4412345");
    EXPECT_EQ(out.code, 2);
    EXPECT_EQ(out.rate, "");
    EXPECT_TRUE(log_has("No rate found for destination sip:+4412345@carrier.example.net on trunk carrier"));

    // Inbound: the same code without a log line; no notice either way.
    start_log_capture();
    EXPECT_EQ(credit(false, "+4912345").code, 2);
    EXPECT_FALSE(log_has("No rate found", true));
    EXPECT_EQ(event_mail_count(event(setting::email_low_credit, "Not enough credit to place the call")), 0);
}

}  // namespace
