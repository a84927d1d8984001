// The timing account of a call and its interval records.
#include <memory>

#include "pbx/call_test_fixture.h"
#include "core/time_text.h"
#include "pbx/acd/acd.h"
#include "pbx/call/call_phases.h"
#include "pbx/outside/action_urls.h"
#include "support/browser_client.h"

namespace {

class call_phases_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        action_url_calls = action_url_record();
        alice_client = std::make_unique<browser_client>(alice);
        bob_client = std::make_unique<browser_client>(bob);
        ASSERT_TRUE(alice_client->is_open() && bob_client->is_open());
    }
    static time_ms at(int64_t ms) { return time_ms(uint64_t(base + ms)); }
    // The call's interval records, oldest first.
    std::vector<int> interval_rows(int call)
    {
        resultset rows;
        tbl_cdri.select(rows, col::cdri::cid, tbl_cobjs.get(call, col::cobjs::id));
        std::vector<int> out;
        for (int row : rows)
            out.push_back(row);
        return out;
    }
    int interval_row(int call)
    {
        const std::vector<int> rows = interval_rows(call);
        return rows.empty() ? 0 : rows.back();
    }
    std::string interval(int row, const str& column) { return text(tbl_cdri.get(row, column)); }

    static constexpr int64_t base = 1700000000000;  // 2023-11-14 22:13:20 UTC
    void TearDown() override
    {
        // The connections leave the map while the lock is still held.
        alice_client.reset();
        bob_client.reset();
        call_test::TearDown();
    }
    std::unique_ptr<browser_client> alice_client, bob_client;
};

TEST_F(call_phases_test, phases_add_up_into_one_record_and_the_call_starts_afresh)
{
    const int call = new_call("attendant", "<sip:+12125550100@calls.example.com>", "<sip:40@calls.example.com>");
    tbl_cobjs.set(call, col::cobjs::iu, str(alice, 0), save::later);
    tbl_cobjs.set(call, col::cobjs::sc, str("200"), save::later);
    tbl_cobjs.set(call, col::cobjs::lang, str("en"), save::later);
    tbl_cobjs.set(call, col::cobjs::tr, str("normal"), save::later);
    set_call_phase_at(call, str("dw"), at(0));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::ss), "1700000000.000");
    set_call_phase_at(call, str("dr"), at(5000));
    set_call_phase_at(call, str("dr"), at(6000));  // already running: nothing
    set_call_phase_at(call, str("dt"), at(8000));
    set_call_phase_at(call, str(), at(68000));

    const int row = interval_row(call);
    ASSERT_GT(row, 0);
    EXPECT_EQ(interval(row, col::cdri::cid), cell(tbl_cobjs, call, col::cobjs::id));
    EXPECT_EQ(interval(row, col::cdri::y), "attendant");
    EXPECT_EQ(interval(row, col::cdri::u), std::to_string(alice));
    EXPECT_EQ(interval(row, col::cdri::d), std::to_string(domain));
    EXPECT_EQ(interval(row, col::cdri::s), "1700000000.000");
    EXPECT_EQ(interval(row, col::cdri::ds), "20231114");
    EXPECT_EQ(interval(row, col::cdri::di), "5000");
    EXPECT_EQ(interval(row, col::cdri::dr), "3000");
    EXPECT_EQ(interval(row, col::cdri::dt), "60000");
    EXPECT_EQ(interval(row, col::cdri::c), "200");
    EXPECT_EQ(interval(row, col::cdri::l), "en");
    EXPECT_EQ(interval(row, col::cdri::r), "normal");
    EXPECT_EQ(interval(row, col::cdri::dh), "");
    for (const str* column : {&col::cobjs::ss, &col::cobjs::st, &col::cobjs::ds, &col::cobjs::dw, &col::cobjs::dr,
                              &col::cobjs::dt, &col::cobjs::tr})
        EXPECT_EQ(cell(tbl_cobjs, call, *column), "") << text(*column);

    // A second stretch of the same call row is a second record.
    set_call_phase_at(call, str("dw"), at(100000));
    set_call_phase_at(call, str(), at(102000));
    EXPECT_EQ(interval_rows(call).size(), 2u);
    EXPECT_EQ(interval(interval_row(call), col::cdri::di), "2000");
    EXPECT_EQ(interval(interval_row(call), col::cdri::dt), "");
}

TEST_F(call_phases_test, no_account_no_record_and_no_change_no_notice)
{
    const int call = new_call("extcall");
    const int next_record = tbl_cdri.get_next_row();
    set_call_phase_at(call, str(), at(0));
    EXPECT_EQ(interval_row(call), 0);
    set_call_phase(0, str("dr"));
    set_call_phase(9999, str("dr"));
    EXPECT_EQ(tbl_cdri.get_next_row(), next_record);
    EXPECT_TRUE(alice_client->frames().empty() && bob_client->frames().empty());

    // An outgoing call from alice: ringing pops up her browser client once.
    set_call_phase_at(call, str("dr"), at(0));
    set_call_phase_at(call, str("dr"), at(10));
    ASSERT_EQ(alice_client->frames().size(), 1u);
    EXPECT_TRUE(bob_client->frames().empty());
}

TEST_F(call_phases_test, a_running_hold_is_counted_when_the_phases_end)
{
    const int call = new_call("attendant");
    set_call_phase_at(call, str("dt"), at(0));
    tbl_cobjs.set(call, col::cobjs::dh, str("1500"), save::later);
    tbl_cobjs.set(call, col::cobjs::hs, format_seconds_ms(at(20000)), save::later);
    set_call_phase_at(call, str(), at(30000));
    EXPECT_EQ(interval(interval_row(call), col::cdri::dh), "11500");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::hs), "");
}

TEST_F(call_phases_test, missed_accounts_are_sorted_once_each_and_the_agent_who_talked_is_dropped)
{
    struct missed_case {
        const char* type;
        const char* agent;
        bool talked;
        const char* im;
    };
    const missed_case cases[] = {
        {"attendant", "", false, "17 42"},
        {"hunt", "42", true, "17"},
        {"hunt", "42", false, "17 42"},
        {"extcall", "42", true, "17 42"},
    };
    for (const missed_case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.agent);
        const int call = new_call(c.type, "<sip:+12125550100@calls.example.com>");
        tbl_cobjs.set(call, col::cobjs::missed, str("42  17 42 "), save::later);
        tbl_cobjs.set(call, col::cobjs::ia, str(c.agent), save::later);
        set_call_phase_at(call, str(c.talked ? "dt" : "dr"), at(0));
        set_call_phase_at(call, str(), at(1000));
        EXPECT_EQ(interval(interval_row(call), col::cdri::im), c.im);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::missed), "");
    }
}

TEST_F(call_phases_test, idle_time_comes_from_the_agents_last_connected_call)
{
    // own_leg: the agent's leg of this call is recorded before its last
    // phase ends (connected when the talk began, ended with it), or one of
    // an earlier stretch of the same call row is (connected before this
    // stretch began); none: the agent has no other connected call.
    enum class own { none, this_stretch, earlier_stretch };
    struct idle_case {
        const char* max_idle;
        int64_t ended_before_talk_ms;
        own own_leg;
        bool previous_call;
        const char* dl;
    };
    const idle_case cases[] = {
        {"", 90000, own::none, true, "90000"},
        {"", 13 * 3600 * 1000, own::none, true, ""},  // default limit is 12 hours
        {"60", 90000, own::none, true, ""},
        {"0", 90000, own::none, true, "90000"},
        {"", -5000, own::none, true, "0"},  // ended after this call began talking
        {"", 90000, own::this_stretch, true, "90000"},
        {"", 90000, own::this_stretch, false, ""},
        {"", 90000, own::earlier_stretch, false, "8000"},
    };
    for (const idle_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ended_before_talk_ms << " own leg " << int(c.own_leg) << " previous "
                                        << c.previous_call);
        tbl_cdre.clear();
        tbl_domains.set(domain, col::domains::max_idle, str(c.max_idle), save::later);
        const auto add_leg = [&](const str& call_id, const str& connect, time_ms end) {
            const int row = tbl_cdre.new_row(false);
            tbl_cdre.set(row, col::cdre::u, str(bob, 0), false);
            tbl_cdre.set(row, col::cdre::cid, call_id, false);
            tbl_cdre.set(row, col::cdre::c, connect, false);
            tbl_cdre.set(row, col::cdre::e, format_seconds_ms(end), false);
            tbl_cdre.save_row(row);
        };
        const int call = new_call("hunt", "<sip:+12125550100@calls.example.com>");
        const str call_id = tbl_cobjs.get(call, col::cobjs::id);
        // The agent's previous call, then a newer one that never connected.
        if (c.previous_call)
            add_leg(str("previous@test"), str("1699990000.000"), at(7000 - c.ended_before_talk_ms));
        add_leg(str("unanswered@test"), str(), at(6000));
        if (c.own_leg == own::earlier_stretch)
            add_leg(call_id, format_seconds_ms(at(-10000)), at(-1000));
        tbl_cobjs.set(call, col::cobjs::ia, str(bob, 0), save::later);
        set_call_phase_at(call, str("dw"), at(0));
        set_call_phase_at(call, str("dr"), at(4000));
        set_call_phase_at(call, str("dt"), at(7000));
        if (c.own_leg == own::this_stretch)
            add_leg(call_id, format_seconds_ms(at(7000)), at(9000));
        set_call_phase_at(call, str(), at(9000));
        EXPECT_EQ(interval(interval_row(call), col::cdri::dl), c.dl);
    }
    tbl_cdre.clear();
}

TEST_F(call_phases_test, an_outside_call_of_an_account_sends_its_action_urls_with_whole_minutes)
{
    tbl_users.set(alice, col::users::acturl_call, str("http://crm.example.com/a?d={duration}"), save::later);
    tbl_domains.set(domain, col::domains::acturl_call, str("http://crm.example.com/d"), save::later);
    const int call = new_call("extcall");
    set_call_phase_at(call, str("dt"), at(0));
    set_call_phase_at(call, str(), at(119000));
    ASSERT_EQ(action_url_calls.all.size(), 2u);
    EXPECT_EQ(text(action_url_calls.all[0].url), "http://crm.example.com/a?d={duration}");
    EXPECT_EQ(text(action_url_calls.all[1].url), "http://crm.example.com/d");
    EXPECT_EQ(text(action_url_calls.all[0].variables[str("duration")]), "1");
    EXPECT_EQ(text(action_url_calls.all[0].variables[str("domain")]), "calls.example.com");
    EXPECT_EQ(text(action_url_calls.all[0].variables[str("from")]), "<sip:40@calls.example.com>");

    // An inbound call from outside sends none.
    action_url_calls = action_url_record();
    const int inbound = new_call("extcall", "<sip:+12125550100@calls.example.com>");
    set_call_phase_at(inbound, str("dt"), at(0));
    set_call_phase_at(inbound, str(), at(119000));
    EXPECT_TRUE(action_url_calls.all.empty());
}

TEST_F(call_phases_test, an_agent_group_call_serves_its_queue_when_its_phases_end)
{
    // Queue 60 (no agents) holds a connected call and a waiting one.
    account(60, "acds", "70");
    const int call = new_call("acd", "<sip:+12125550100@calls.example.com>");
    new_leg(call, true, "1");
    tbl_cobjs.set(call, col::cobjs::iu, str("60"), save::later);
    tbl_cobjs.set(call, col::cobjs::is, str("connected"), save::later);
    const int waiting = new_call("acd", "<sip:+12125550101@calls.example.com>");
    new_leg(waiting, true, "2");
    tbl_cobjs.set(waiting, col::cobjs::iu, str("60"), save::later);
    tbl_cobjs.set(waiting, col::cobjs::is, str("waiting"), save::later);
    set_call_phase_at(call, str("dw"), at(0));
    EXPECT_EQ(cell(tbl_cobjs, waiting, col::cobjs::is), "waiting");
    // The end of the call's phase offers the waiting call to the agents.
    set_call_phase_at(call, str(), at(1000));
    EXPECT_EQ(cell(tbl_cobjs, waiting, col::cobjs::is), "next");
}

}  // namespace
