// The end of a call: one call record however the call ended, the legs'
// records and CO lines, counters, star codes and private calls.
#include "pbx/call_test_fixture.h"
#include "core/time_text.h"
#include "pbx/call/call_events.h"
#include "pbx/call/call_finish.h"
#include "pbx/call/call_phases.h"

namespace {

class call_finish_test : public call_test {
protected:
    // An answered call from alice to an outside number with a leg on a
    // CO line.
    int answered_call(int& caller, int& callee)
    {
        const int call = new_call("attendant");
        caller = new_leg(call, true, "1", alice);
        callee = new_leg(call, false, "2");
        tbl_legs.set(callee, col::legs::trunk, str("1"), save::later);
        const int line = tbl_colines.new_row(false);
        tbl_colines.set(line, col::colines::leg, str(callee, 0), save::later);
        tbl_cobjs.set(call, col::cobjs::t0, str("1700000000.250"), save::later);
        tbl_cobjs.set(call, col::cobjs::t1, str("1700000003.000"), save::later);
        tbl_cobjs.set(call, col::cobjs::state, str("connected"), save::later);
        return call;
    }
    // The call record's cells that do not depend on the time of the end.
    std::map<std::string, std::string> record_of(const str& call_id)
    {
        const int row = tbl_cdr.find_first(col::cdr::i, call_id);
        std::map<std::string, std::string> cells;
        if (row == 0)
            return cells;
        for (const char* c : {"i", "d", "f", "t", "w", "r", "n", "p", "t0", "t1", "y"})
            cells[c] = text(tbl_cdr.get(row, str(c)));
        cells["t2 set"] = tbl_cdr.get(row, col::cdr::t2).is_empty() ? "no" : "yes";
        return cells;
    }
};

}  // namespace

TEST_F(call_finish_test, the_last_bye_the_timer_and_an_immediate_hangup_leave_the_same_records)
{
    enum class ending { last_bye, timer, at_once };
    std::vector<std::map<std::string, std::string>> records;
    for (ending how : {ending::last_bye, ending::timer, ending::at_once}) {
        SCOPED_TRACE(int(how));
        int caller = 0, callee = 0;
        const int call = answered_call(caller, callee);
        const str call_id = tbl_cobjs.get(call, col::cobjs::id);
        const int line = tbl_colines.find_first(col::colines::leg, str(callee, 0));
        ASSERT_NE(line, 0);
        schedule_call_callback(call, 60000, str("max_call_duration"), str(), false);
        switch (how) {
        case ending::last_bye:
            hangup_call(call, 486, str("Busy Here"), false);
            handle_hangup(hangup_event{str("1"), str("bye"), str()});
            handle_hangup(hangup_event{str("2"), str("bye"), str()});
            break;
        case ending::timer: {
            hangup_call(call, 486, str("Busy Here"), false);
            const timeout* timer = find_hangup_timeout(call);
            ASSERT_NE(timer, nullptr);
            ASSERT_TRUE(timer->is_armed());
            EXPECT_GT(timer->ms_left(), 9000);
            EXPECT_LE(timer->ms_left(), 10000);
            EXPECT_TRUE(call_exists(call));
            callback_argument work = timer->work;  // what the job thread runs when it falls due
            work.invoke();
            break;
        }
        case ending::at_once:
            hangup_call(call, 486, str("Busy Here"), true);
            break;
        }
        EXPECT_FALSE(call_exists(call));
        EXPECT_EQ(tbl_legs.count(col::legs::ref, str(call, 0)), 0);
        EXPECT_EQ(hangup_timeout_count(), 0);
        EXPECT_EQ(call_callback_count(), 0);
        // Both legs left their records: the caller's extension leg, the
        // callee's trunk leg.
        EXPECT_EQ(tbl_cdre.count_2col(col::cdre::cid, call_id, col::cdre::u, str(alice, 0)), 1);
        EXPECT_EQ(tbl_cdrt.count_2col(col::cdrt::cid, call_id, col::cdrt::i, str("1")), 1);
        EXPECT_EQ(cell(tbl_colines, line, col::colines::leg), "");
        EXPECT_TRUE(log_has("Call " + std::to_string(call) + ": Last leg disconnected"));
        std::map<std::string, std::string> record = record_of(call_id);
        ASSERT_FALSE(record.empty());
        record.erase("i");
        records.push_back(record);
    }
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], records[1]);
    EXPECT_EQ(records[0], records[2]);
    EXPECT_EQ(records[0]["t0"], "1700000000.250");
    EXPECT_EQ(records[0]["t1"], "1700000003.000");
    EXPECT_EQ(records[0]["d"], std::to_string(domain));
    EXPECT_EQ(records[0]["f"], "<sip:40@calls.example.com>");
    EXPECT_EQ(records[0]["t"], "<sip:+12125550100@calls.example.com>");
    EXPECT_EQ(records[0]["y"].size(), 8u);
    EXPECT_EQ(records[0]["t2 set"], "yes");
}

TEST_F(call_finish_test, a_finished_call_is_delivered_counted_and_its_phase_ended)
{
    const call_counters before = call_counts;
    int caller = 0, callee = 0;
    const int call = answered_call(caller, callee);
    tbl_cobjs.set(call, col::cobjs::t1, format_seconds_ms(time_ms(time_ms::now().value - 61400)), save::later);
    // A talk phase is running: the finish closes it into an interval record.
    const str talk_start = format_seconds_ms(time_ms(time_ms::now().value - 61000));
    tbl_cobjs.set(call, col::cobjs::ss, talk_start, save::later);
    tbl_cobjs.set(call, col::cobjs::ds, talk_start, save::later);
    tbl_cobjs.set(call, col::cobjs::st, str("dt"), save::later);
    hangup_call(call, 486, str("Busy Here"), true);
    const int row = tbl_cdr.find_first(col::cdr::i, format("call-%d@test", format_arg_int(call)));
    ASSERT_GT(row, 0);
    EXPECT_EQ(script_records_of("cdr "), std::vector<std::string>{"cdr " + std::to_string(row)});
    const int interval = tbl_cdri.find_first(col::cdri::cid, format("call-%d@test", format_arg_int(call)));
    ASSERT_GT(interval, 0);
    EXPECT_GE(tbl_cdri.get(interval, col::cdri::dt).to_int(), 61000);
    EXPECT_EQ(call_counts.answered, before.answered + 1);
    EXPECT_EQ(call_counts.unanswered, before.unanswered);
    const int64_t talk = call_counts.talk_seconds - before.talk_seconds;
    EXPECT_GE(talk, 61);
    EXPECT_LE(talk, 63);
}

TEST_F(call_finish_test, unanswered_private_and_stateless_calls)
{
    struct finish_case {
        const char* what;
        const char* state;
        const char* nolog;
        bool answered;
        bool delivered;
    };
    const finish_case cases[] = {
        {"ringing", "alerting", "", false, true},
        {"idle", "idle", "", false, true},
        {"never set: answered, no talk time", "", "", true, true},
        {"private", "connected", "true", true, false},
    };
    for (const finish_case& c : cases) {
        SCOPED_TRACE(c.what);
        script_records();
        const call_counters before = call_counts;
        const int call = new_call("caller");
        tbl_cobjs.set(call, col::cobjs::state, str(c.state), save::later);
        tbl_cobjs.set(call, col::cobjs::nolog, str(c.nolog), save::later);
        call_finish(call);
        const int row = tbl_cdr.find_first(col::cdr::i, format("call-%d@test", format_arg_int(call)));
        ASSERT_GT(row, 0);
        EXPECT_EQ(text(tbl_cdr.get(row, col::cdr::n)), c.nolog);
        EXPECT_EQ(script_records_of("cdr ").size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(call_counts.answered, before.answered + (c.answered ? 1 : 0));
        EXPECT_EQ(call_counts.unanswered, before.unanswered + (c.answered ? 0 : 1));
        EXPECT_EQ(call_counts.talk_seconds, before.talk_seconds);
        // No start time: the end time stands in for it, with a log line.
        EXPECT_EQ(tbl_cdr.get(row, col::cdr::t0), tbl_cdr.get(row, col::cdr::t2));
        EXPECT_TRUE(log_has(text(format("Call %d: Fixing timestamp for call-%d@test", format_arg_int(call),
                                   format_arg_int(call)))));
    }
}

TEST_F(call_finish_test, a_star_code_call_leaves_no_record_and_only_its_own_leg_records_go)
{
    const call_counters before = call_counts;
    const int call = new_call("starcode", "<sip:40@calls.example.com>", "<sip:*72@calls.example.com>");
    const str call_id = tbl_cobjs.get(call, col::cobjs::id);
    // A leg record of this call, and one of another call under the same
    // Call-ID (a caller chooses its Call-ID).
    const int own = tbl_cdre.new_row(false);
    tbl_cdre.set(own, col::cdre::cid, call_id, true);
    note_call_leg_record(call, tbl_cdre, own);
    const str d(domain, 0);
    const int foreign = tbl_cdre.new_row(false);
    tbl_cdre.set(foreign, col::cdre::cid, call_id, false);
    tbl_cdre.set(foreign, col::cdre::d, d, true);
    const int foreign_record = tbl_cdr.new_row(false);
    tbl_cdr.set(foreign_record, col::cdr::i, call_id, false);
    tbl_cdr.set(foreign_record, col::cdr::d, d, false);
    tbl_cdr.set(foreign_record, col::cdr::t0, format_seconds_ms(time_ms::now()), true);
    call_finish(call);
    EXPECT_EQ(tbl_cdr.count(col::cdr::i, call_id), 1);  // the other call's record only
    EXPECT_FALSE(tbl_cdre.row_exists(own));
    EXPECT_TRUE(tbl_cdre.row_exists(foreign));
    EXPECT_TRUE(log_has("Call " + std::to_string(call) + ": No CDR for *72"));
    EXPECT_EQ(call_counts.answered + call_counts.unanswered, before.answered + before.unanswered + 1);

    // A domain that keeps star-code records writes one.
    tbl_domains.set(domain, col::domains::ignore_star_cdr, str("false"), save::later);
    const int kept = new_call("starcode", "<sip:40@calls.example.com>", "<sip:*72@calls.example.com>");
    call_finish(kept);
    EXPECT_GT(tbl_cdr.find_first(col::cdr::i, format("call-%d@test", format_arg_int(kept))), 0);
}

TEST_F(call_finish_test, the_capture_file_duplicate_call_ids_and_missing_call_ids)
{
    // Call 42 with the capture stem abc.
    while (tbl_cobjs.get_next_row() < 42)
        tbl_cobjs.delete_row(new_call("caller"));
    const int call = new_call("caller");
    ASSERT_EQ(call, 42);
    tbl_cobjs.set(call, col::cobjs::pcap, str("abc"), save::later);
    tbl_cobjs.set(call, col::cobjs::id, str("dup@peer"), save::later);
    tbl_cobjs.set(call, col::cobjs::t0, str("1700000100.000"), save::later);
    const int earlier = tbl_cdr.new_row(false);
    tbl_cdr.set(earlier, col::cdr::i, str("dup@peer"), false);
    tbl_cdr.set(earlier, col::cdr::t0, str("1700000000.000"), false);
    tbl_cdr.set(earlier, col::cdr::f, str("a"), false);
    tbl_cdr.set(earlier, col::cdr::t, str("b"), true);
    call_finish(call);
    EXPECT_TRUE(log_has("Call-ID dup@peer already used 100s ago from a to b"));
    const resultset rows = tbl_cdr.find_all(col::cdr::i, str("dup@peer"));
    ASSERT_EQ(rows.size(), 2);
    int row = 0;
    for (int r : rows)
        row = r;
    EXPECT_EQ(text(tbl_cdr.get(row, col::cdr::p)), "abc-002a.pcap");

    // A call without Call-ID leaves no record and adds no talk time, but
    // still ends and counts as answered.
    const int anonymous = new_call("caller");
    tbl_cobjs.set(anonymous, col::cobjs::id, str(), save::later);
    tbl_cobjs.set(anonymous, col::cobjs::state, str("connected"), save::later);
    tbl_cobjs.set(anonymous, col::cobjs::t1, format_seconds_ms(time_ms(time_ms::now().value - 61000)), save::later);
    const int records = tbl_cdr.size();
    const call_counters before = call_counts;
    call_finish(anonymous);
    EXPECT_FALSE(call_exists(anonymous));
    EXPECT_EQ(tbl_cdr.size(), records);
    EXPECT_TRUE(log_has("Call " + std::to_string(anonymous) + ": Primary call-ID missing"));
    EXPECT_EQ(call_counts.talk_seconds, before.talk_seconds);
    EXPECT_EQ(call_counts.answered, before.answered + 1);
    // "cdrid" names the record when set.
    const int transferred = new_call("caller");
    tbl_cobjs.set(transferred, col::cobjs::cdrid, str("first@peer"), save::later);
    call_finish(transferred);
    EXPECT_GT(tbl_cdr.find_first(col::cdr::i, str("first@peer")), 0);
    // A call that is already gone: nothing.
    call_finish(transferred);
}
