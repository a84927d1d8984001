// Cell phones of extensions: caller patterns, working hours and flags,
// finding the owner of a number, and an owner calling in from one (called
// back, or handed to the cell-phone menu, never trusted on its caller ID).
#include "pbx/attendant/cell_phones.h"

#include "../call_test_fixture.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/caller/wakeup.h"

namespace {

// Monday 14 December 2026, GMT.
constexpr int64_t mon_1000 = 1797238800 + 3600;
constexpr int64_t mon_2000 = 1797278400;

class cell_phones : public call_test {
protected:
    static constexpr int night = 23;   // service flag "night"
    static constexpr int desk = 24;    // auto attendant "70"

    void SetUp() override
    {
        call_test::SetUp();
        tbl_cells.clear();
        tbl_attendants.clear();
        ringing_seams = ringing_seams_record();
        clear_wakeup_list();
        account(night, "srvflags", "night");
        account(desk, "attendants", "70");
        tbl_extensions.set(bob, col::extensions::tz, str("GMT"), save::later);
    }
    void TearDown() override
    {
        tbl_cells.clear();
        tbl_attendants.clear();
        call_test::TearDown();
    }
    void add_cell(int owner, const char* number)
    {
        const int row = tbl_cells.new_row(false);
        tbl_cells.set(row, col::cells::number, str(number), save::later);
        tbl_cells.set(row, col::cells::user, str(owner, 0), save::later);
    }
    void set_ext(const str& column, const char* value) { tbl_extensions.set(bob, column, str(value), save::later); }
    static int log_containing(const std::string& part)
    {
        int n = 0;
        for (const std::string& t : captured_log())
            n += t.find(part) != std::string::npos;
        return n;
    }
};

TEST_F(cell_phones, which_callers_may_reach_the_cell_phone)
{
    EXPECT_FALSE(matches_any_pattern(str("+4930123"), str()));
    EXPECT_TRUE(matches_any_pattern(str("+4930123"), str("+1* +49*")));
    EXPECT_FALSE(matches_any_pattern(str("+4930123"), str("+1*  +44*")));
    const struct {
        const char* disable;
        const char* always;
        const char* never;
        bool allowed;
    } cases[] = {
        {"", "", "", true},
        {"true", "", "", false},
        {"true", "+49*", "", false},
        {"", "+49*", "+49*", true},
        {"", "", "+49*", false},
        {"", "", "+1*", true},
        {"false", "+1*", "*", false},
    };
    for (const auto& c : cases) {
        set_ext(col::extensions::disable_cell, c.disable);
        set_ext(col::extensions::cell_always, c.always);
        set_ext(col::extensions::cell_never, c.never);
        EXPECT_EQ(is_cell_phone_allowed(bob, str("+4930123")), c.allowed)
            << c.disable << " | " << c.always << " | " << c.never;
    }
}

TEST_F(cell_phones, working_hours_and_flags)
{
    tbl_domains.set(domain, col::domains::hours_mon, str("9:00-17:00"), save::later);
    set_ext(col::extensions::hours_mon, "18:00-22:00");
    // Empty on the extension: the domain's rule and the domain's hours.
    tbl_domains.set(domain, col::domains::cell_night, str("specify"), save::later);
    EXPECT_TRUE(is_cell_phone_time_allowed_at(bob, mon_1000));
    EXPECT_FALSE(is_cell_phone_time_allowed_at(bob, mon_2000));
    EXPECT_EQ(log_count("Specify hours: Calling extension 41 during working hours"), 1);
    EXPECT_EQ(log_count("Specify hours: Not calling extension 41 outside working hours"), 1);
    // Its own rule brings its own hours.
    set_ext(col::extensions::cell_night, "specify");
    EXPECT_FALSE(is_cell_phone_time_allowed_at(bob, mon_1000));
    EXPECT_TRUE(is_cell_phone_time_allowed_at(bob, mon_2000));
    set_ext(col::extensions::hours_holiday, "12/14");
    EXPECT_TRUE(is_cell_phone_time_allowed_at(bob, mon_1000));

    // The flag is off (no flag is evaluated on yet).
    const std::string flag = std::to_string(night);
    set_ext(col::extensions::cell_night, flag.c_str());
    EXPECT_FALSE(is_cell_phone_time_allowed_at(bob, mon_1000));
    EXPECT_EQ(log_count("Using flag: Not calling extension 41 outside working hours"), 1);
    set_ext(col::extensions::cell_night, ("-" + flag).c_str());
    EXPECT_TRUE(is_cell_phone_time_allowed_at(bob, mon_1000));
    EXPECT_EQ(log_count("Using inverted flag: Calling extension 41 during working hours"), 1);
    for (const char* rule : {"-night", "always", "-"}) {
        stop_log_capture();
        start_log_capture();
        set_ext(col::extensions::cell_night, rule);
        EXPECT_TRUE(is_cell_phone_time_allowed_at(bob, mon_1000)) << rule;
        EXPECT_EQ(log_count("Always: Calling extension 41 during working hours"), 1) << rule;
    }
}

TEST_F(cell_phones, owners_of_numbers)
{
    const int other_domain = tbl_domains.new_row(false);
    const int carol = 30;
    tbl_users.set(carol, col::users::type, str("extensions"), save::later);
    tbl_users.set(carol, col::users::id, str(carol, 0), save::later);
    tbl_users.set(carol, col::users::domain, str(other_domain, 0), save::later);
    add_cell(carol, "+12125550123");
    add_cell(bob, "+12125550123");
    add_cell(alice, "5550124");
    EXPECT_EQ(find_cell_phone_owner(domain, str("+12125550123")), bob);
    EXPECT_EQ(find_cell_phone_owner(other_domain, str("+12125550123")), carol);
    EXPECT_EQ(find_cell_phone_owner(domain, str("+12125550124")), 0);
    EXPECT_EQ(find_cell_phone_owner(domain, str("")), 0);
    tbl_domains.set(domain, col::domains::seven_digits, str("true"), save::later);
    EXPECT_EQ(find_cell_phone_owner(domain, str("+12125550124")), alice);
    EXPECT_EQ(find_cell_phone_owner(domain, str("0124")), 0);
    add_cell(alice, "0125");
    EXPECT_EQ(find_cell_phone_owner(domain, str("0125")), alice);
}

class cell_phone_caller : public cell_phones {
protected:
    void SetUp() override
    {
        cell_phones::SetUp();
        add_cell(bob, "+12125550123");
        set_ext(col::extensions::mb_pin, "4711");
        tbl_domains.set(domain, col::domains::code_cm, str("*55"), save::later);
        call = new_call("attendant", "<sip:+12125550123@calls.example.com>", "<sip:70@calls.example.com>");
        caller_leg = new_leg(call, true, "1");
    }
    // The answer of check_cell_phone_caller and whether the handler let go
    // of the call row.
    bool check(bool& handed_over)
    {
        call_handler h(call, 0);
        h.call = call;
        h.leg = caller_leg;
        h.domain = domain;
        h.user = desk;
        h.attendant = desk;
        h.account = 0;  // an earlier check of the same call wrote its owner back
        const bool taken = h.check_cell_phone_caller();
        handed_over = h.call == 0;
        owner_seen = h.account;
        return taken;
    }
    int call = 0;
    int caller_leg = 0;
    int owner_seen = 0;
};

TEST_F(cell_phone_caller, the_menu_asks_for_the_pin_before_the_leg_is_the_extension)
{
    bool handed_over = false;
    EXPECT_TRUE(check(handed_over));
    EXPECT_TRUE(handed_over);
    EXPECT_EQ(owner_seen, bob);
    EXPECT_EQ(log_containing("Received call from cell phone +12125550123, extension 41@calls.example.com"), 1);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "starcode");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::iu), std::to_string(bob));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i3), std::to_string(desk));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "connected");
    ASSERT_EQ(ringing_seams.star_codes.size(), 1u);
    EXPECT_EQ(text(ringing_seams.star_codes[0]), std::to_string(call) + " *55");
    // The caller ID alone grants nothing: the leg is not the extension's.
    EXPECT_EQ(cell(tbl_legs, caller_leg, col::legs::ext), "");
    EXPECT_EQ(cell(tbl_legs, caller_leg, col::legs::cell_leg), "");
}

TEST_F(cell_phone_caller, a_callback_is_promised_and_placed_later)
{
    set_ext(col::extensions::cell_callback, "true");
    tbl_cobjs.set(call, col::cobjs::lang, str(), save::later);
    bool handed_over = true;
    EXPECT_TRUE(check(handed_over));
    EXPECT_FALSE(handed_over);
    ASSERT_EQ(wakeup_list().size(), 1u);
    EXPECT_EQ(wakeup_list().begin()->second.account, bob);
    EXPECT_EQ(text(wakeup_list().begin()->second.kind), "cell_callback");
    EXPECT_NEAR(double(wakeup_list().begin()->first.value), double(time_ms::now().value + 10000), 5000.0);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "alerting");
    EXPECT_EQ(cell(tbl_legs, caller_leg, col::legs::ext), "");
}

TEST_F(cell_phone_caller, ordinary_callers)
{
    const struct {
        const char* what;
        const char* column;
        const char* value;
        const char* line;
    } cases[] = {
        {"no PIN", "mb_pin", "", "Received call from user 41@calls.example.com from cell phone without PIN code"},
        {"no VPA", "no_vpa", "true", "Received call from cell phone +12125550123, but VPA is turned off for extension 41@calls.example.com"},
        {"no menu", "", "", "no cell phone menu to check the PIN"},
        {"attendant without VPA", "", "", "but VPA is turned off"},
    };
    for (const auto& c : cases) {
        stop_log_capture();
        start_log_capture();
        set_ext(col::extensions::mb_pin, "4711");
        set_ext(col::extensions::no_vpa, "");
        tbl_domains.set(domain, col::domains::code_cm, str("*55"), save::later);
        tbl_attendants.set(desk, col::attendants::att_vpa, str(), save::later);
        if (*c.column)
            set_ext(str(c.column), c.value);
        else if (std::string(c.what) == "no menu")
            tbl_domains.set(domain, col::domains::code_cm, str(), save::later);
        else
            tbl_attendants.set(desk, col::attendants::att_vpa, str("false"), save::later);
        bool handed_over = true;
        EXPECT_FALSE(check(handed_over)) << c.what;
        EXPECT_FALSE(handed_over) << c.what;
        EXPECT_EQ(log_containing(c.line), 1) << c.what;
        EXPECT_EQ(cell(tbl_legs, caller_leg, col::legs::ext), "") << c.what;
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "attendant") << c.what;
    }
    // A registered phone's leg, and an unknown number, are never checked.
    tbl_legs.set(caller_leg, col::legs::ext, str(alice, 0), save::later);
    bool handed_over = true;
    EXPECT_FALSE(check(handed_over));
    tbl_legs.set(caller_leg, col::legs::ext, str(), save::later);
    tbl_cobjs.set(call, col::cobjs::from, str("<sip:+12125550999@calls.example.com>"), save::later);
    EXPECT_FALSE(check(handed_over));
    EXPECT_EQ(owner_seen, 0);
}

}  // namespace
