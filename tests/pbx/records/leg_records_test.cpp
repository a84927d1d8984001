// The record an ended leg leaves, reached through the core's own end of a
// leg (remove_leg): extension-leg rows with their history type, duplicate
// marks and limit, trunk-leg rows, recording rows and usage records.
#include <map>

#include "../call_test_fixture.h"
#include "core/format.h"
#include "core/time_text.h"
#include "pbx/records/leg_records.h"
#include "pbx/records/leg_snapshot.h"
#include "pbx/records/quality_histograms.h"
#include "pbx/outside/pms_links.h"

namespace {

class leg_records : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        tbl_recs.clear();
        tbl_billcdr.clear();
        pms_links.clear();
        reset_mos_histograms();
    }
    void TearDown() override
    {
        tbl_recs.clear();
        tbl_billcdr.clear();
        call_test::TearDown();
    }
    // A leg of the call to or from the extension, connected or not.
    int ext_leg(int call, bool inbound, const char* port, int account, bool connected)
    {
        const int leg = new_leg(call, inbound, port, account);
        tbl_legs.set(leg, col::legs::start, str("1700000000.250"), save::later);
        if (connected)
            tbl_legs.set(leg, col::legs::connect, str("1700000010.500"), save::later);
        return leg;
    }
    // Calls, legs and records gone; domain and accounts stay.
    void clear_rows()
    {
        clear_call_callbacks();
        tbl_cobjs.clear();
        tbl_legs.clear();
        for (large_table* t : {&tbl_cdr, &tbl_cdre, &tbl_cdrt, &tbl_cdri, &tbl_recs, &tbl_billcdr})
            t->clear();
    }
    static std::vector<std::string> column(large_table& t, const str& name)
    {
        std::vector<std::string> out;
        for (int row = t.first(); row > 0; row = t.next(row))
            out.push_back(text(t.get(row, name)));
        return out;
    }
};

TEST_F(leg_records, each_call_shows_once_in_an_extensions_history)
{
    struct row {
        const char* name;
        bool inbound;
        const char* missed;
        std::vector<bool> connected;   // per ringing phone, in removal order
        std::vector<std::string> ct, dl;
    };
    const row rows[] = {
        {"three phones ring, none answers, missed", false, "21", {false, false, false}, {"m", "m", "m"},
         {"", "true", "true"}},
        {"three phones ring, none answers, not missed", false, "", {false, false, false}, {"r", "r", "r"},
         {"", "true", "true"}},
        {"answered on the second phone", false, "21", {false, true}, {"m", "m"}, {"true", ""}},
        {"the extension placed the call", true, "21", {true}, {"d"}, {""}},
    };
    for (const row& r : rows) {
        clear_rows();
        const int call = new_call("attendant");
        tbl_cobjs.set(call, col::cobjs::missed, str(r.missed), save::later);
        const int caller = ext_leg(call, !r.inbound, "1", alice, true);
        std::vector<int> legs;
        for (size_t i = 0; i < r.connected.size(); i++)
            legs.push_back(ext_leg(call, r.inbound, std::to_string(10 + i).c_str(), bob, r.connected[i]));
        for (int leg : legs)
            remove_leg(call, leg, str("bye"), str());
        std::vector<std::string> ct, dl;
        for (int cdre = tbl_cdre.first(); cdre > 0; cdre = tbl_cdre.next(cdre)) {
            if (tbl_cdre.get(cdre, col::cdre::u) != str(bob, 0))
                continue;
            ct.push_back(text(tbl_cdre.get(cdre, col::cdre::ct)));
            dl.push_back(text(tbl_cdre.get(cdre, col::cdre::dl)));
            EXPECT_EQ(text(tbl_cdre.get(cdre, col::cdre::cid)), "call-" + std::to_string(call) + "@test") << r.name;
            EXPECT_EQ(text(tbl_cdre.get(cdre, col::cdre::sd)), "20231114") << r.name;
        }
        EXPECT_EQ(ct, r.ct) << r.name;
        EXPECT_EQ(dl, r.dl) << r.name;
        remove_leg(call, caller, str("bye"), str());
        EXPECT_EQ(tbl_cdre.count(col::cdre::u, str(alice, 0)), 1) << r.name;
    }
}

TEST_F(leg_records, an_extensions_record_limit_deletes_its_oldest_rows)
{
    // Row numbers are never given twice, so the test's rows are told by the
    // numbers the table held before each call.
    clear_rows();
    tbl_users.set(bob, col::users::max_cdrs, str("2"), save::later);
    std::vector<int> first_rows;
    for (int i = 0; i < 3; i++) {
        const int call = new_call("attendant");
        const int leg = ext_leg(call, false, "7", bob, true);
        remove_leg(call, leg, str("bye"), str());
        if (i == 0)
            first_rows.push_back(tbl_cdre.first());
    }
    EXPECT_EQ(tbl_cdre.count(col::cdre::u, str(bob, 0)), 2);
    EXPECT_FALSE(tbl_cdre.row_exists(first_rows.at(0)));
    const auto deleted_lines = [](const char* count, const char* limit) {
        int lines = 0;
        for (const std::string& line : captured_log())
            lines += line.find(std::string("CDR: Deleted ") + count + " records for ") == 0 &&
                     line.find(std::string("because of limit ") + limit) != std::string::npos;
        return lines;
    };
    EXPECT_EQ(deleted_lines("1", "2"), 1);
    // A lower limit takes every row over it with the next call, the new
    // row kept whole.
    tbl_users.set(bob, col::users::max_cdrs, str("1"), save::later);
    int newest_before = 0;
    for (int row = tbl_cdre.first(); row > 0; row = tbl_cdre.next(row))
        newest_before = std::max(newest_before, row);
    const int call = new_call("attendant");
    const int leg = ext_leg(call, false, "7", bob, true);
    remove_leg(call, leg, str("bye"), str());
    EXPECT_EQ(tbl_cdre.count(col::cdre::u, str(bob, 0)), 1);
    const int kept = tbl_cdre.first();
    EXPECT_GT(kept, newest_before);
    EXPECT_EQ(text(tbl_cdre.get(kept, col::cdre::u)), std::to_string(bob));
    EXPECT_FALSE(tbl_cdre.get(kept, col::cdre::cid).is_empty());
    EXPECT_EQ(deleted_lines("2", "1"), 1);
}

TEST_F(leg_records, trunk_legs_keep_their_mos_or_nr_and_count_it_in_the_histograms)
{
    const int trunk = tbl_trunks.new_row(false);
    tbl_trunks.set(trunk, col::trunks::name, str("carrier"), save::later);
    struct row {
        const char* report;
        const char* mos;
        int64_t counted;
    };
    const row rows[] = {
        {"", "NR", 0},
        {"LocalMetrics:\r\nQualityEst:MOSCQ=4.1\r\nRemoteMetrics:\r\nQualityEst:MOSCQ=3.6\r\n", "39", 1},
    };
    for (const row& r : rows) {
        clear_rows();
        reset_mos_histograms();
        const int call = new_call("extcall");
        const int leg = ext_leg(call, true, "3", 0, true);
        tbl_legs.set(leg, col::legs::trunk, str(trunk, 0), save::later);
        tbl_legs.set(leg, col::legs::cr, str("+12125550100"), save::later);
        remove_leg(call, leg, str("bye"), str(r.report));
        ASSERT_EQ(tbl_cdrt.size(), 1) << r.report;
        const int cdrt = tbl_cdrt.first();
        EXPECT_EQ(text(tbl_cdrt.get(cdrt, col::cdrt::mos)), r.mos);
        EXPECT_EQ(text(tbl_cdrt.get(cdrt, col::cdrt::i)), std::to_string(trunk));
        EXPECT_EQ(text(tbl_cdrt.get(cdrt, col::cdrt::r)), "+12125550100");
        EXPECT_EQ(text(tbl_cdrt.get(cdrt, col::cdrt::y)), "extcall");
        EXPECT_EQ(text(tbl_cdrt.get(cdrt, col::cdrt::vq)), r.report);
        EXPECT_EQ(tbl_cdre.size(), 0);
        const mos_histogram* histogram = find_trunk_mos_histogram(trunk);
        EXPECT_EQ(histogram != nullptr && histogram->max_count() > 0, r.counted != 0);
        EXPECT_EQ(system_mos_histogram().max_count() > 0, r.counted != 0);
    }
}

// A trunk leg of an outside call is posted to the domain's PMS link; no
// posting form is known, so the link says so once and sends nothing, and a
// domain that keeps its call charges from the PMS is not even told.
TEST_F(leg_records, a_trunk_legs_charge_goes_to_the_domains_pms_link)
{
    const int trunk = tbl_trunks.new_row(false);
    tbl_trunks.set(trunk, col::trunks::name, str("carrier"), save::later);
    pms_links[domain].domain = domain;
    pms_links[domain].type = str("gcpabx");
    const auto one_call = [&] {
        clear_rows();
        const int call = new_call("extcall");
        const int leg = ext_leg(call, true, "3", 0, true);
        tbl_legs.set(leg, col::legs::trunk, str(trunk, 0), save::later);
        tbl_legs.set(leg, col::legs::cr, str("+12125550100"), save::later);
        remove_leg(call, leg, str("bye"), str());
    };
    one_call();
    one_call();
    EXPECT_EQ(log_count("PMS: CDR sent from domain calls.example.com"), 2);
    EXPECT_EQ(log_count("PMS: No posting form is known for call charges on the gcpabx link of domain "
                        "calls.example.com, nothing is sent"),
              1);
    EXPECT_TRUE(pms_links[domain].queue.empty());
    pms_links[domain].told_no_charges = false;
    tbl_domains.set(domain, col::domains::uhll_call_charge, str("false"), save::later);
    one_call();
    EXPECT_EQ(log_count("PMS: No posting form is known for call charges on the gcpabx link of domain "
                        "calls.example.com, nothing is sent"),
              1);
    tbl_domains.set(domain, col::domains::uhll_call_charge, str(), save::later);
    pms_links.clear();
}

TEST_F(leg_records, the_snapshot_wins_over_the_live_call_row)
{
    const int call = new_call("attendant");
    const int leg = ext_leg(call, false, "4", bob, true);
    hangup_leg(call, leg, 200, str("OK"));
    tbl_cobjs.set(call, col::cobjs::domain, str("999"), save::later);
    tbl_cobjs.set(call, col::cobjs::cdrid, str("changed@test"), save::later);
    remove_leg(call, leg, str("bye"), str());
    ASSERT_EQ(tbl_cdre.size(), 1);
    const int cdre = tbl_cdre.first();
    EXPECT_EQ(text(tbl_cdre.get(cdre, col::cdre::d)), std::to_string(domain));
    EXPECT_EQ(text(tbl_cdre.get(cdre, col::cdre::cid)), "call-" + std::to_string(call) + "@test");
}

// The legs of one hang-up share its snapshot text; each call's legs still
// record that call's own values, and a leg without a snapshot the live row.
TEST_F(leg_records, each_calls_legs_record_their_own_calls_snapshot)
{
    struct row {
        const char* name;
        const char* from;
        bool hung_up;  // the legs took a snapshot before their end
    };
    const row rows[] = {
        {"first call", "<sip:40@calls.example.com>", true},
        {"second call, another caller", "\"Carol \\\"C\\\"\" <sip:+12125550199@calls.example.com>", true},
        {"third call, no snapshot", "<sip:+12125550177@calls.example.com>", false},
    };
    for (const row& r : rows) {
        clear_rows();
        const int call = new_call("attendant", r.from);
        const int legs[] = {ext_leg(call, true, "1", alice, true), ext_leg(call, false, "2", bob, true)};
        for (int leg : legs)
            if (r.hung_up)
                hangup_leg(call, leg, 200, str("OK"));
        // Written after the snapshot: a leg that took one records the text
        // of its hang-up, any other the row as it now stands.
        tbl_cobjs.set(call, col::cobjs::cdrid, str("late@test"), save::later);
        for (int leg : legs)
            remove_leg(call, leg, str("bye"), str());
        ASSERT_EQ(tbl_cdre.size(), 2) << r.name;
        const std::string cid = r.hung_up ? "call-" + std::to_string(call) + "@test" : "late@test";
        for (int cdre = tbl_cdre.first(); cdre > 0; cdre = tbl_cdre.next(cdre)) {
            EXPECT_EQ(text(tbl_cdre.get(cdre, col::cdre::f)), r.from) << r.name;
            EXPECT_EQ(text(tbl_cdre.get(cdre, col::cdre::cid)), cid) << r.name;
            EXPECT_EQ(text(tbl_cdre.get(cdre, col::cdre::i)), "call-" + std::to_string(call) + "@test") << r.name;
        }
    }
}

// Under load the legs of several calls end in turns: each still records
// its own call's snapshot.
TEST_F(leg_records, legs_of_calls_ending_in_turns_record_their_own_calls)
{
    const char* const callers[] = {"<sip:+12125550101@calls.example.com>", "<sip:+12125550102@calls.example.com>",
                                   "<sip:+12125550103@calls.example.com>"};
    std::vector<int> calls;
    std::vector<std::vector<int>> legs;
    for (const char* caller : callers) {
        const int call = new_call("attendant", caller);
        const std::string port = std::to_string(10 * (calls.size() + 1));
        legs.push_back({ext_leg(call, true, (port + "1").c_str(), alice, true),
                        ext_leg(call, false, (port + "2").c_str(), bob, true)});
        calls.push_back(call);
        for (int leg : legs.back())
            hangup_leg(call, leg, 200, str("OK"));
    }
    for (int turn = 0; turn < 2; turn++)
        for (size_t c = 0; c < calls.size(); c++)
            remove_leg(calls[c], legs[c][size_t(turn)], str("bye"), str());
    ASSERT_EQ(tbl_cdre.size(), 6);
    std::map<std::string, std::vector<std::string>> from_by_call;
    for (int cdre = tbl_cdre.first(); cdre > 0; cdre = tbl_cdre.next(cdre))
        from_by_call[text(tbl_cdre.get(cdre, col::cdre::cid))].push_back(text(tbl_cdre.get(cdre, col::cdre::f)));
    for (size_t c = 0; c < calls.size(); c++)
        EXPECT_EQ(from_by_call["call-" + std::to_string(calls[c]) + "@test"],
                  (std::vector<std::string>{callers[c], callers[c]}));
}

TEST_F(leg_records, recordings_and_charges_leave_their_rows)
{
    const int call = new_call("extcall");
    tbl_cobjs.set(call, col::cobjs::cdrid, str("primary@test"), save::later);
    const int leg = ext_leg(call, false, "5", bob, true);
    std::vector<recording_info> list(2);
    list[0].id = str("record");
    list[0].filename = str("recordings/a.wav");
    list[0].codec = str("PCMU");
    list[0].extension = bob;
    list[0].duration = str("9");
    list[1].filename = str("recordings/b.wav");
    list[1].group = sales;
    tbl_legs.set(leg, col::legs::reci, recordings_json(list), save::later);
    tbl_legs.set(leg, col::legs::cc, str("0.30"), save::later);
    tbl_legs.set(leg, col::legs::rate, str("local"), save::later);
    tbl_legs.set(leg, col::legs::cp, str("0.10"), save::later);
    tbl_legs.set(leg, col::legs::cd, str("60"), save::later);
    tbl_legs.set(leg, col::legs::connect, str("1700000000.500"), save::later);
    remove_leg(call, leg, str("bye"), str());
    EXPECT_EQ(column(tbl_recs, col::recs::f), (std::vector<std::string>{"recordings/a.wav", "recordings/b.wav"}));
    EXPECT_EQ(column(tbl_recs, col::recs::c), (std::vector<std::string>{"primary@test", "primary@test"}));
    EXPECT_EQ(column(tbl_recs, col::recs::e), (std::vector<std::string>{std::to_string(bob), ""}));
    EXPECT_EQ(column(tbl_recs, col::recs::a), (std::vector<std::string>{"", std::to_string(sales)}));
    EXPECT_EQ(column(tbl_recs, col::recs::D), (std::vector<std::string>{"9", "0"}));  // the core closes the open one
    EXPECT_EQ(column(tbl_recs, col::recs::r), (std::vector<std::string>{"20231114", "20231114"}));
    ASSERT_EQ(tbl_billcdr.size(), 1);
    const int bill = tbl_billcdr.first();
    const std::string units = text(tbl_billcdr.get(bill, col::billcdr::m));
    EXPECT_GE(std::stoll(units), 1);  // a whole minute started for the seconds since connect
    EXPECT_EQ(text(tbl_billcdr.get(bill, col::billcdr::r)), "0.10");
    EXPECT_EQ(text(tbl_billcdr.get(bill, col::billcdr::y)), "202311");
}

TEST(leg_record_times, times_print_in_their_zone_or_gmt)
{
    EXPECT_EQ(format_time_digits(0, str()), "19700101000000");
    EXPECT_EQ(format_time_digits(1700000000, str("nowhere")), "20231114221320");
    EXPECT_EQ(format_cdr_datetime(0, str()), "");
    EXPECT_EQ(format_cdr_datetime(1700000000, str()), "2023-11-14 22:13:20");
}

}  // namespace
