// Charging a running call unit by unit: credit, cost, tones, advice of
// charge and the refusal when the money runs out.
#include "pbx/call_test_fixture.h"
#include "pbx/billing/call_charging.h"
#include "system/bridge/srv_catalogue.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

// The code and reason elements of a dialog-state command.
constexpr int e_code = 136;
constexpr int e_reason = 137;

class call_charging_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        call = new_call("extcall");
        caller = new_leg(call, true, "1", alice);
        trunk_leg = new_leg(call, false, "2");
        tbl_legs.set(trunk_leg, col::legs::trunk, str("1"), save::later);
        tbl_legs.set(trunk_leg, col::legs::cd, str("60"), save::later);
        tbl_legs.set(trunk_leg, col::legs::cu, str(alice, 0), save::later);
        tbl_legs.set(trunk_leg, col::legs::cp, str("0.10"), save::later);
        // The carrier has answered.
        tbl_legs.set(trunk_leg, col::legs::connect, str("1798872000.000"), save::later);
        for (int leg : {caller, trunk_leg})
            tbl_legs.set(leg, col::legs::state, str("connected"), save::later);
        take_posted_commands();
    }
    void TearDown() override
    {
        ctrl_write_setting(setting::aoc_policy, str("flat"));
        call_test::TearDown();
    }
    // What the tick sent: the prompt lists played and the advice-of-charge
    // bodies, in order.
    struct sent {
        std::vector<std::string> prompts;
        int advice = 0;
        std::vector<std::string> hangups;  // "<port> <code> <reason>" to the server half
    };
    sent take_sent()
    {
        sent s;
        for (const recorded_message& m : take_posted_commands()) {
            const std::string value = text(m.value);
            if (m.tag == cmd_set_playfile)
                s.prompts.push_back(value.find("bi_charge3") != std::string::npos   ? "charge3"
                                    : value.find("bi_charge1") != std::string::npos ? "charge1"
                                                                                    : value);
            if (m.tag == cmd_send_aoc)
                s.advice++;
            if (m.tag == cmd_dialog_state_set)
                s.hangups.push_back(text(tlv_element(m.value, tlv_port_number)) + " " +
                                    text(tlv_element(m.value, e_code)) + " " + text(tlv_element(m.value, e_reason)));
        }
        return s;
    }
    bool hung_up() { return cell(tbl_legs, caller, col::legs::state) == "terminated"; }

    int call = 0;
    int caller = 0;
    int trunk_leg = 0;
};

TEST_F(call_charging_test, a_prepaid_call_is_warned_then_ended_when_the_credit_runs_out)
{
    tbl_users.set(alice, col::users::credit, str("0.25"), save::later);
    charge_tick(call, trunk_leg, str("1"), amount(), true, true);
    EXPECT_EQ(cell(tbl_users, alice, col::users::credit), "0.15");
    EXPECT_EQ(cell(tbl_legs, trunk_leg, col::legs::cc), "0.1");
    EXPECT_TRUE(has_call_callback(call, str("tocrg")));
    EXPECT_TRUE(take_sent().prompts.empty());  // never a tone on the first tick

    // The timer's tick, as the "tocrg" callback makes it.
    handle_call_timeout(call, trunk_leg, str("tocrg"), str("true"));
    EXPECT_EQ(cell(tbl_users, alice, col::users::credit), "0.05");
    EXPECT_EQ(cell(tbl_legs, trunk_leg, col::legs::cc), "0.2");
    EXPECT_EQ(take_sent().prompts, std::vector<std::string>{"charge3"});
    EXPECT_FALSE(hung_up());

    handle_call_timeout(call, trunk_leg, str("tocrg"), str("true"));
    EXPECT_TRUE(log_has("Disconnect call because account does not have enough money left"));
    EXPECT_TRUE(hung_up());
    // Both answered legs are ended by the system (a BYE each), with the code.
    EXPECT_EQ(take_sent().hangups,
              (std::vector<std::string>{"1 402 Payment Required", "2 402 Payment Required"}));
    EXPECT_EQ(cell(tbl_users, alice, col::users::credit), "0.05");
    EXPECT_EQ(cell(tbl_legs, trunk_leg, col::legs::cc), "0.2");
}

TEST_F(call_charging_test, a_connect_charge_above_the_credit_ends_the_call_at_once)
{
    tbl_users.set(alice, col::users::credit, str("0.25"), save::later);
    charge_tick(call, trunk_leg, str("1"), parse_amount(str("0.50")), true, true);
    EXPECT_TRUE(log_has("Disconnect call because account does not have enough money left for connect charge"));
    EXPECT_TRUE(hung_up());
    EXPECT_EQ(cell(tbl_legs, trunk_leg, col::legs::cc), "");
    EXPECT_FALSE(has_call_callback(call, str("tocrg")));
    EXPECT_EQ(cell(tbl_users, alice, col::users::credit), "0.25");
}

// The first unit beside a connect charge is not checked, but it is paid:
// the cost counts it. A credit spent elsewhere since the call was let
// through can go below zero by that unit.
TEST_F(call_charging_test, a_connect_charge_is_taken_once_with_the_first_unit_paid_unchecked)
{
    const struct {
        const char* credit;
        const char* left;
    } cases[] = {{"0.40", "0.05"}, {"0.30", "-0.05"}};
    for (const auto& c : cases) {
        tbl_users.set(alice, col::users::credit, str(c.credit), save::later);
        tbl_legs.set(trunk_leg, col::legs::cc, str(), save::later);
        charge_tick(call, trunk_leg, str("1"), parse_amount(str("0.25")), true, true);
        EXPECT_EQ(cell(tbl_users, alice, col::users::credit), c.left) << c.credit;
        EXPECT_EQ(cell(tbl_legs, trunk_leg, col::legs::cc), "0.1") << c.credit;
        EXPECT_FALSE(hung_up()) << c.credit;
    }
}

TEST_F(call_charging_test, no_credit_anywhere_never_stops_a_call)
{
    for (int tick = 0; tick < 5; tick++)
        charge_tick(call, trunk_leg, str("1"), amount(), tick == 0, true);
    EXPECT_FALSE(hung_up());
    EXPECT_EQ(cell(tbl_legs, trunk_leg, col::legs::cc), "0.5");
    EXPECT_EQ(cell(tbl_users, alice, col::users::credit), "");
}

TEST_F(call_charging_test, each_tick_re_arms_the_legs_one_charge_timer)
{
    for (int tick = 0; tick < 4; tick++)
        charge_tick(call, trunk_leg, str("1"), amount(), tick == 0, false);
    EXPECT_EQ(call_callback_count(), 1);
    // The name-wide cancellation of an application leaves it running.
    cancel_call_callback(call, str("tocrg"));
    EXPECT_TRUE(has_call_callback(call, str("tocrg")));
    hangup_call(call, 486, str("Busy Here"), true);
    EXPECT_FALSE(has_call_callback(call, str("tocrg")));
}

TEST_F(call_charging_test, tones_follow_the_domain_beep_setting_after_the_first_tick)
{
    struct beep_case {
        const char* beep;
        std::vector<std::string> first, later;
    };
    const beep_case cases[] = {
        {"always", {}, {"charge1"}},
        {"", {}, {}},
        {"never", {}, {}},
    };
    for (const beep_case& c : cases) {
        SCOPED_TRACE(c.beep);
        tbl_domains.set(domain, col::domains::charge_beep, str(c.beep), save::later);
        charge_tick(call, trunk_leg, str("1"), amount(), true, false);
        EXPECT_EQ(take_sent().prompts, c.first);
        charge_tick(call, trunk_leg, str("1"), amount(), false, false);
        EXPECT_EQ(take_sent().prompts, c.later);
    }
    // With too little credit left for a further unit the warning wins,
    // unless the domain wants no tones at all.
    tbl_users.set(alice, col::users::credit, str("0.15"), save::later);
    tbl_domains.set(domain, col::domains::charge_beep, str("always"), save::later);
    charge_tick(call, trunk_leg, str("1"), amount(), false, true);
    EXPECT_EQ(take_sent().prompts, std::vector<std::string>{"charge3"});
    tbl_users.set(alice, col::users::credit, str("0.15"), save::later);
    tbl_domains.set(domain, col::domains::charge_beep, str("never"), save::later);
    charge_tick(call, trunk_leg, str("1"), amount(), false, true);
    EXPECT_TRUE(take_sent().prompts.empty());
}

TEST_F(call_charging_test, advice_of_charge_follows_the_policy_and_the_rate)
{
    struct aoc_case {
        const char* policy;
        const char* rate;
        int advice;  // the one phone leg gets it, never the trunk leg
    };
    const aoc_case cases[] = {
        {"flat", "local", 1}, {"flat", "local/included", 0}, {"true", "local/included", 1},
        {"false", "local", 0}, {"other", "a/", 1},
    };
    for (const aoc_case& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + " " + c.rate);
        ctrl_write_setting(setting::aoc_policy, str(c.policy));
        tbl_legs.set(trunk_leg, col::legs::rate, str(c.rate), save::later);
        charge_tick(call, trunk_leg, str("1"), amount(), true, false);
        EXPECT_EQ(take_sent().advice, c.advice);
    }
}

TEST_F(call_charging_test, missing_charging_data_ends_the_chain_and_keeps_the_call)
{
    // The primary leg has no unit length: the first other leg is charged.
    charge_tick(call, caller, str("1"), amount(), true, false);
    EXPECT_EQ(cell(tbl_legs, trunk_leg, col::legs::cc), "0.1");
    EXPECT_TRUE(has_call_callback(call, str("tocrg")));

    cancel_call_callbacks(call, true);
    tbl_legs.set(trunk_leg, col::legs::cd, str(), save::later);
    charge_tick(call, trunk_leg, str("1"), amount(), false, false);
    EXPECT_TRUE(log_has("No duration for charge"));
    EXPECT_FALSE(has_call_callback(call, str("tocrg")));

    // A unit of no length is no charging at all.
    for (const char* unit : {"0", "-5", "x"}) {
        SCOPED_TRACE(unit);
        clear_log();
        tbl_legs.set(trunk_leg, col::legs::cd, str(unit), save::later);
        charge_tick(call, trunk_leg, str("1"), amount(), true, false);
        EXPECT_TRUE(log_has("No duration for charge"));
        EXPECT_FALSE(has_call_callback(call, str("tocrg")));
        EXPECT_EQ(cell(tbl_legs, trunk_leg, col::legs::cc), "0.1");
    }

    const int lonely = new_call("extcall");
    const int only = new_leg(lonely, true, "3");
    charge_tick(lonely, only, str("3"), amount(), false, false);
    EXPECT_TRUE(log_has("No trunk for charge"));
    EXPECT_FALSE(hung_up());
}

// The clock of an answered leg that is gone finds the call's next outgoing
// leg still ringing: nothing is charged, and the chain ends there (that
// leg's answer starts its own). An incoming leg is charged from its start.
TEST_F(call_charging_test, a_tick_never_charges_an_outgoing_leg_that_still_rings)
{
    tbl_users.set(alice, col::users::credit, str("1"), save::later);
    tbl_legs.set(trunk_leg, col::legs::connect, str(), save::later);
    charge_tick(call, caller, str("1"), amount(), false, true);
    EXPECT_TRUE(log_has("Call " + std::to_string(call) + ": Leg " + std::to_string(trunk_leg) +
                        " is not answered, no charge"));
    EXPECT_EQ(cell(tbl_legs, trunk_leg, col::legs::cc), "");
    EXPECT_EQ(cell(tbl_users, alice, col::users::credit), "1");
    EXPECT_FALSE(has_call_callback(call, str("tocrg")));
    EXPECT_FALSE(hung_up());

    // Its answer charges it.
    charge_tick(call, caller, str("1"), amount(), true, true);
    EXPECT_EQ(cell(tbl_legs, trunk_leg, col::legs::cc), "0.1");
    EXPECT_EQ(cell(tbl_users, alice, col::users::credit), "0.9");

    cancel_call_callbacks(call, true);
    tbl_legs.set(trunk_leg, col::legs::inbound, str("true"), save::later);
    tbl_legs.set(trunk_leg, col::legs::connect, str(), save::later);
    charge_tick(call, trunk_leg, str("2"), amount(), false, false);
    EXPECT_EQ(cell(tbl_legs, trunk_leg, col::legs::cc), "0.2");
    EXPECT_TRUE(has_call_callback(call, str("tocrg")));
}

}  // namespace
