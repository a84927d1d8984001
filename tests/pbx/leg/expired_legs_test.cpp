// Legs that outlived any call: which the sweep removes, the report each
// leaves in the working folder, and the codec kept on a leg row.
#include <sys/stat.h>

#include "pbx/call_test_fixture.h"
#include "core/file.h"
#include "core/time_text.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/leg/expired_legs.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

constexpr uint64_t now_ms = 1800000000000;  // wall clock of the sweeps

class expired_legs_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        ctrl_write_registry(setting::max_call_duration, str("3600"), false);
        reset_expired_leg_sweeps();
    }
    void TearDown() override
    {
        ctrl_write_registry(setting::max_call_duration, str("7200"), false);
        call_test::TearDown();
    }
    // A call with one leg on the port that started age_seconds before now.
    int old_leg(const char* port, int64_t age_seconds, time_ms now = time_ms(now_ms))
    {
        const int call = new_call("attendant");
        const int leg = new_leg(call, true, port, alice);
        tbl_legs.set(leg, col::legs::start, format_seconds_ms(time_ms(now.value - uint64_t(age_seconds) * 1000)),
                     save::later);
        return leg;
    }
    static std::string report_file(int leg)
    {
        return text(read_file(format("expired-%d.txt", format_arg_int(leg)), true));
    }
    // The extra texts of the "Removing expired call" lines, oldest first.
    static std::vector<std::string> removal_reports()
    {
        std::vector<std::string> out;
        log_mutex.lock("expired_legs_test", 1);
        for (const log_entry& e : global_log.records)
            if (text(e.text) == "Removing expired call")
                out.push_back(text(e.extra));
        log_mutex.unlock("expired_legs_test", 1);
        return out;
    }
};

}  // namespace

TEST_F(expired_legs_test, a_leg_goes_once_it_outlived_the_longest_call_by_ten_minutes)
{
    struct age_case {
        const char* what;
        const char* system_limit;
        const char* domain_limit;
        int64_t age_seconds;
        bool removed;
    };
    const age_case cases[] = {
        {"just inside an hour and ten minutes", "3600", "", 4199, false},
        {"just past an hour and ten minutes", "3600", "", 4201, true},
        {"the domain's own limit replaces the system's", "3600", "900", 1499, false},
        {"past the domain's own limit", "3600", "900", 1501, true},
        {"a domain limit of 0 leaves the system's", "3600", "0", 4201, true},
        {"no limit at all: eight hours", "0", "", 28799, false},
        {"no limit at all: past eight hours", "0", "", 28801, true},
        {"a negative limit counts as none", "-5", "", 28801, true},
    };
    for (const age_case& c : cases) {
        SCOPED_TRACE(c.what);
        ctrl_write_registry(setting::max_call_duration, str(c.system_limit), false);
        tbl_domains.set(domain, col::domains::max_call_duration, str(c.domain_limit), save::later);
        const int leg = old_leg("1", c.age_seconds);
        const int call = tbl_legs.get(leg, col::legs::ref).to_int();
        clear_log();
        sweep_expired_legs(time_ms(now_ms));
        EXPECT_EQ(leg_exists(leg), !c.removed);
        EXPECT_EQ(call_exists(call), !c.removed);  // its only leg
        EXPECT_EQ(log_has("Removing expired call"), c.removed);
        EXPECT_EQ(report_file(leg).empty(), !c.removed);
        remove_file(format("expired-%d.txt", format_arg_int(leg)), true);
        tbl_legs.clear();
        tbl_cobjs.clear();
    }
}

TEST_F(expired_legs_test, a_leg_without_start_is_never_swept)
{
    const int leg = old_leg("1", 0);
    tbl_legs.set(leg, col::legs::start, str(), save::later);
    sweep_expired_legs(time_ms(now_ms + uint64_t(100) * 24 * 3600 * 1000));
    EXPECT_TRUE(leg_exists(leg));
    EXPECT_FALSE(log_has("Removing expired call"));
    EXPECT_TRUE(report_file(leg).empty());
}

TEST_F(expired_legs_test, the_report_holds_every_column_in_its_line_and_matches_the_log)
{
    const int leg = old_leg("77", 5000);
    const int call = tbl_legs.get(leg, col::legs::ref).to_int();
    tbl_legs.set(leg, col::legs::ext, str(), save::later);  // no extension: an empty value
    const std::pair<str, const char*> cells[] = {
        {col::legs::trunk, "3"},     {col::legs::reg, "12"},       {col::legs::state, "connected"},
        {col::legs::connect, "c1"},  {col::legs::stamp, "s1"},     {col::legs::cu, "u1"},
        {col::legs::cl, "l1"},       {col::legs::cr, "r1"},        {col::legs::cp, "0.02"},
        {col::legs::cd, "60"},       {col::legs::cc, "0.10"},      {col::legs::codec, "PCMA/8000"},
        {col::legs::tap, "t1"},      {col::legs::listener, "9"},   {col::legs::source, "src"},
        {col::legs::reci, "rec"},    {col::legs::rm, "both"},      {col::legs::prio, "5"},
    };
    for (const auto& [column, value] : cells)
        tbl_legs.set(leg, column, str(value), save::later);
    const std::string start = cell(tbl_legs, leg, col::legs::start);
    const std::string expected = "reference: " + std::to_string(call) +
                                 "\r\n"
                                 "call_id: 77\r\n"
                                 "extension: \r\n"
                                 "trunk: 3\r\n"
                                 "registration: 12\r\n"
                                 "inbound: true\r\n"
                                 "from: <sip:40@calls.example.com>\r\n"
                                 "to: <sip:41@calls.example.com>\r\n"
                                 "state: connected\r\n"
                                 "start: " +
                                 start +
                                 "\r\n"
                                 "connect: c1\r\n"
                                 "dtmf_stamp: s1\r\n"
                                 "charge_user: u1\r\n"
                                 "charge_local_party: l1\r\n"
                                 "charge_remote_party: r1\r\n"
                                 "charge_price: 0.02\r\n"
                                 "charge_duration: 60\r\n"
                                 "charge_cost: 0.10\r\n"
                                 "secure: \r\n"
                                 "codec: PCMA/8000\r\n"
                                 "tap: t1\r\n"
                                 "listener: 9\r\n"
                                 "source: src\r\n"
                                 "rec_info: rec\r\n"
                                 "rec_modes: both\r\n"
                                 "dp_prio: 5\r\n";
    EXPECT_EQ(text(expired_leg_report(leg)), expected);

    sweep_expired_legs(time_ms(now_ms));
    EXPECT_FALSE(leg_exists(leg));
    EXPECT_EQ(report_file(leg), expected);
    EXPECT_EQ(removal_reports(), std::vector<std::string>{expected});
    struct stat info {};
    ASSERT_EQ(stat(("expired-" + std::to_string(leg) + ".txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(expired_legs_test, legs_whose_call_finishes_inside_the_sweep_are_each_reported_once)
{
    // Two expired legs of one call and a fresh one of another: removing the
    // second finishes the first call, whose finish asks for a sweep again.
    const int call = new_call("attendant");
    const int first = new_leg(call, true, "1", alice);
    const int second = new_leg(call, false, "2", bob);
    const str old_start = format_seconds_ms(time_ms(now_ms - uint64_t(5000) * 1000));
    tbl_legs.set(first, col::legs::start, old_start, save::later);
    tbl_legs.set(second, col::legs::start, old_start, save::later);
    const int fresh = old_leg("3", 10);
    // A leg with no call row left is swept as well.
    const int orphan = old_leg("4", 5000);
    tbl_cobjs.delete_row(tbl_legs.get(orphan, col::legs::ref).to_int());

    sweep_expired_legs(time_ms(now_ms));
    EXPECT_FALSE(call_exists(call));
    EXPECT_FALSE(leg_exists(first));
    EXPECT_FALSE(leg_exists(second));
    EXPECT_FALSE(leg_exists(orphan));
    EXPECT_TRUE(leg_exists(fresh));
    EXPECT_EQ(removal_reports().size(), 3u);
    for (int leg : {first, second, orphan})
        EXPECT_FALSE(report_file(leg).empty()) << leg;
    EXPECT_TRUE(report_file(fresh).empty());
}

TEST_F(expired_legs_test, finished_calls_and_the_keep_alive_sweep_at_most_once_a_minute)
{
    const time_ms now = time_ms::now();
    const int first = old_leg("1", 40000, now);
    remove_expired_legs();
    EXPECT_FALSE(leg_exists(first));

    // Within the minute a second request is dropped...
    const int second = old_leg("2", 40000, now);
    remove_expired_legs();
    EXPECT_TRUE(leg_exists(second));
    // ...and once the minute has passed the leg goes.
    reset_expired_leg_sweeps();
    remove_expired_legs();
    EXPECT_FALSE(leg_exists(second));
}

TEST_F(expired_legs_test, the_codec_of_a_leg_is_kept_on_its_row)
{
    const int leg = old_leg("7", 10);
    const int placed = old_leg("", 10);  // a leg the system placed has no port yet
    handle_set_codec(codec_event{str("7"), str("G722/8000")});
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::codec), "G722/8000");
    EXPECT_TRUE(log_has("Use codec G722/8000 for call-leg 7"));

    struct unknown_case {
        const char* what;
        const char* port;
        const char* line;
    };
    const unknown_case unknown[] = {
        {"no leg on the port", "99", "Set codec: Call 99 not found"},
        {"an empty port names no leg", "", "Set codec: Call  not found"},
    };
    for (const unknown_case& c : unknown) {
        SCOPED_TRACE(c.what);
        handle_set_codec(codec_event{str(c.port), str("PCMU/8000")});
        EXPECT_TRUE(log_has(c.line));
        EXPECT_EQ(cell(tbl_legs, leg, col::legs::codec), "G722/8000");
        EXPECT_EQ(cell(tbl_legs, placed, col::legs::codec), "");
    }
    EXPECT_EQ(tbl_legs.count(col::legs::codec, str("PCMU/8000")), 0);
}
