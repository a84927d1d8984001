// Forwarding conditions under a fixed clock: caller filters, day lists
// stored Monday first, ranges that exclude their end, holidays, and
// service-flag names with and without the minus sign.
#include "pbx/attendant/forward_conditions.h"

#include "../call_test_fixture.h"
#include "pbx/locale/timezones.h"

namespace {

// Wall-clock moments (GMT) of December 2026; the 14th is a Monday.
constexpr int64_t sun_1030 = 1797157800;
constexpr int64_t sun_1600 = 1797177600;
constexpr int64_t mon_0859_59 = 1797238799;
constexpr int64_t mon_0900 = 1797238800;
constexpr int64_t mon_1659_59 = 1797267599;
constexpr int64_t mon_1700 = 1797267600;
constexpr int64_t mon_2000 = 1797278400;

class forward_conditions : public call_test {
protected:
    static constexpr int night = 23;   // service flag "night"

    void SetUp() override
    {
        call_test::SetUp();
        tbl_extensions.set(bob, col::extensions::tz, str("GMT"), save::later);
        account(night, "srvflags", "night");
        call = new_call("attendant");
        external_leg = new_leg(call, true, "1");
        internal_leg = new_leg(call, true, "2", alice);
    }

    bool check(const std::string& condition, int64_t now, const char* filter = "", bool internal = false)
    {
        return check_forward_condition_at(domain, bob, str(condition.c_str()), internal ? internal_leg : external_leg,
                                          str(filter), now);
    }
    // Repeated lines are folded by the log, so each case starts afresh.
    static void restart_log()
    {
        stop_log_capture();
        start_log_capture();
    }
    std::string line(const char* text) const { return "Call " + std::to_string(call) + ": " + text; }

    int call = 0;
    int external_leg = 0;
    int internal_leg = 0;
};

// Monday 9:00-17:00 and Sunday 10:00-11:00, stored Monday first.
const std::string office =
    R"({"selected":"%s","days":["9:00-17:00","","","","","","10:00-11:00"],"holidays":"%h"})";

std::string rule(const std::string& selected, const std::string& holidays = "")
{
    std::string r = office;
    r.replace(r.find("%s"), 2, selected);
    r.replace(r.find("%h"), 2, holidays);
    return r;
}

TEST_F(forward_conditions, caller_filters_come_first)
{
    EXPECT_FALSE(check("", mon_1700, "internal", false));
    EXPECT_EQ(log_count(line("Not forwarding external call")), 1);
    EXPECT_TRUE(check("", mon_1700, "internal", true));
    EXPECT_FALSE(check("", mon_1700, "external", true));
    EXPECT_EQ(log_count(line("Not forwarding internal call")), 1);
    EXPECT_TRUE(check("", mon_1700, "external", false));
    for (const char* filter : {"", "all", "Internal"}) {
        for (bool internal : {false, true}) {
            restart_log();
            EXPECT_TRUE(check("", mon_1700, filter, internal)) << filter;
            EXPECT_EQ(log_count(line("Forward all calls")), 1) << filter;
        }
    }
}

TEST_F(forward_conditions, times_days_and_holidays_under_a_fixed_clock)
{
    const struct {
        std::string condition;
        int64_t now;
        bool forwards;
    } cases[] = {
        // The end of a range is outside it, its start inside.
        {rule("specify"), mon_1659_59, true},
        {rule("specify"), mon_1700, false},
        {rule("specify"), mon_0900, true},
        {rule("specify"), mon_0859_59, false},
        {rule("specify2"), mon_1659_59, false},
        {rule("specify2"), mon_1700, true},
        // The seventh entry is Sunday's: the Monday text never applies on Sunday.
        {rule("specify"), sun_1030, true},
        {rule("specify"), sun_1600, false},
        {rule("specify2"), sun_1600, true},
        // A holiday is inside all day; "specify2" never forwards on one.
        {rule("specify", "12/14"), mon_2000, true},
        {rule("specify2", "12/14"), mon_2000, false},
        {rule("specify2", "12/14"), mon_1659_59, false},
        {rule("specify", "12/15"), mon_2000, false},
        {rule("specify", "14.12.2026;18:00"), mon_2000, true},
    };
    for (const auto& c : cases) {
        restart_log();
        EXPECT_EQ(check(c.condition, c.now), c.forwards) << c.condition << " at " << c.now;
        EXPECT_EQ(log_count(line("Forwarding based on specific times")), 1) << c.condition;
    }
}

TEST_F(forward_conditions, the_account_time_zone_applies)
{
    // Eight hours west of GMT, Monday 17:00 GMT is 9:00 local.
    read_timezones(str("<timezones><zone name=\"Test/West\"><gmt_offset>-28800</gmt_offset>"
                       "<dst_offset>0</dst_offset></zone></timezones>"));
    tbl_extensions.set(bob, col::extensions::tz, str("Test/West"), save::later);
    EXPECT_EQ(text(format_local_time(mon_1700, str("Test/West"))), "2026 12 14 09:00:00 2");
    EXPECT_TRUE(check(rule("specify"), mon_1700));
    EXPECT_FALSE(check(rule("specify"), mon_0900));
    reset_timezones();
}

TEST_F(forward_conditions, conditions_that_are_not_understood_forward)
{
    const struct {
        std::string condition;
        const char* line;
    } cases[] = {
        {"{}", "No forward condition selected"},
        {"not json", "No forward condition selected"},
        {R"({"selected":""})", "No forward condition selected"},
        {R"({"selected":7})", "No forward condition selected"},
        {R"({"selected":"specify","days":["","","","","",""]})", "No forwarding condition found"},
        {R"({"selected":"specify","days":"9:00-17:00"})", "No forwarding condition found"},
        {R"({"selected":"nosuchflag"})", "No forwarding condition found"},
        {R"({"selected":"-nosuchflag"})", "No forwarding condition found"},
    };
    for (const auto& c : cases) {
        restart_log();
        EXPECT_TRUE(check(c.condition, mon_1700)) << c.condition;
        EXPECT_EQ(log_count(line(c.line)), 1) << c.condition;
    }
}

TEST_F(forward_conditions, service_flags_with_and_without_the_minus_sign)
{
    // The flag is off (no flag is evaluated on yet): the plain name forwards
    // while it is inactive, the minus sign only while it is active.
    EXPECT_TRUE(check(R"({"selected":"night"})", mon_1700));
    EXPECT_EQ(log_count(line("Forwarding if night is inactive")), 1);
    EXPECT_FALSE(check(R"({"selected":"-night"})", mon_1700));
    EXPECT_EQ(log_count(line("Forwarding if night is active")), 1);
    // Six days fall through to the name itself.
    EXPECT_TRUE(check(R"({"selected":"night","days":["","","","","",""]})", mon_1700));
}

}  // namespace
