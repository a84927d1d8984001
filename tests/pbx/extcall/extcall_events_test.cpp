// The external call's events: hang-ups, ends of prompts, timers, and the
// responses of the outgoing leg through the core (ringing with and without
// early media, answer, failure with failover and the numbers still to try).
#include "extcall_dialogue_fixture.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/leg/ringing_seams.h"

namespace {

class extcall_events_fixture : public extcall_dialogue_fixture {
protected:
    // A response on the port as the server half reports it.
    static void respond(int port, int code, const char* reason, bool sdp = false, const char* early_media = "")
    {
        leg_response r;
        r.port = port;
        r.code = code;
        r.reason = str(reason);
        r.cseq_method = str("INVITE");
        r.has_sdp = sdp;
        r.early_media = str(early_media);
        handle_leg_response(r);
    }
    void timeout(const char* name, const char* argument = "", int on_leg = 0)
    {
        extcall_call(call, 0).on_timeout(str(name), str(argument), on_leg ? on_leg : caller);
    }
    static int mail_count()
    {
        int n = 0;
        n += int(event_mails().size());  // only failover notices arise here
        return n;
    }
    bool terminated(int leg) const { return !leg_exists(leg) || tbl_legs.get(leg, col::legs::state) == "terminated"; }
};

}  // namespace

TEST_F(extcall_events_fixture, the_caller_hanging_up_ends_the_call_with_487)
{
    const int out = outside_leg();
    enter("ringing1");
    extcall_call(call, 0).on_hangup(caller, caller);
    EXPECT_EQ(row(col::cobjs::sc), "487");
    EXPECT_TRUE(terminated(out));
    EXPECT_EQ(cell(tbl_legs, out, col::legs::code), "487");
}

TEST_F(extcall_events_fixture, the_outside_hanging_up_during_talk)
{
    const int out = outside_leg();
    // Only while talking does the outside's hang-up matter.
    enter("noise");
    extcall_call(call, 0).on_hangup(out, caller);
    EXPECT_FALSE(ended());
    set_row(col::cobjs::is, "connected");
    extcall_call(call, 0).on_hangup(out, caller);
    EXPECT_TRUE(ended());
    EXPECT_EQ(cell(tbl_legs, caller, col::legs::code), "486");
}

TEST_F(extcall_events_fixture, a_trunk_caller_known_as_an_extension_hears_busy_or_returns_to_the_menu)
{
    const int out = outside_leg();
    tbl_legs.set(caller, col::legs::trunk, str("5"), save::later);
    set_row(col::cobjs::is, "connected");
    extcall_call(call, 0).on_hangup(out, caller);
    EXPECT_EQ(state(), "busy");
    EXPECT_TRUE(has_call_callback(call, str("hang-up")));

    ringing_seams = ringing_seams_record();
    tbl_domains.set(domain, col::domains::code_cm, str("*88"), save::later);
    tbl_legs.set(caller, col::legs::cell_leg, str("confirmed"), save::later);
    set_row(col::cobjs::is, "connected");
    extcall_call(call, 0).on_hangup(out, caller);
    EXPECT_EQ(row(col::cobjs::type), "starcode");
    EXPECT_EQ(row(col::cobjs::iu), "20");
    ASSERT_EQ(ringing_seams.star_codes.size(), 1u);
    EXPECT_NE(text(ringing_seams.star_codes[0]).find("*88"), std::string::npos);
    // The call is the star-code dialogue's now: it offers the call menu.
    EXPECT_EQ(state(), "cm");
}

TEST_F(extcall_events_fixture, the_end_of_a_prompt_moves_the_dialogue_on)
{
    const struct {
        const char* state;
        const char* cell_leg;
        const char* next;  // "ended": the call was hung up
    } cases[] = {
        {"numw", "", "num"},       {"wrong_pin", "", "enter_pin"}, {"wap", "", "ap"},
        {"wac", "", "ac"},         {"notallowed", "", "notallowed"}, {"dncu", "", "dncu"},
        {"disconnected", "", "ended"}, {"dnc2", "", "ended"},     {"rmeg", "", "ended"},
        {"busy", "confirmed", "num"},  {"error", "", "ended"},    {"connected", "", "connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        TearDown();
        SetUp();
        tbl_legs.set(caller, col::legs::cell_leg, str(c.cell_leg), save::later);
        set_row(col::cobjs::is, c.state);
        set_row(col::cobjs::i2, "@20");
        prompt_end();
        if (std::string(c.next) == "ended")
            EXPECT_TRUE(ended());
        else
            EXPECT_EQ(state(), c.next);
    }
}

TEST_F(extcall_events_fixture, timers_by_name)
{
    timeout("no-such-timer");
    EXPECT_EQ(log_count("Hangup reason: no-such-timer"), 1);
    EXPECT_FALSE(ended());
    // The entry time-out only ends a call that still waits for keys.
    enter("connected");
    timeout(extcall_input_timer);
    EXPECT_FALSE(ended());
    enter("num");
    timeout(extcall_input_timer);
    EXPECT_TRUE(ended());
}

TEST_F(extcall_events_fixture, the_maximum_duration_ends_the_call)
{
    enter("connected");
    timeout("max_call_duration");
    EXPECT_EQ(log_count("Hangup: Due to max duration"), 1);
    EXPECT_TRUE(ended());
}

TEST_F(extcall_events_fixture, keys_restart_the_entry_timeout)
{
    extcall_call(call, 0).start_number_entry();
    ASSERT_TRUE(has_call_callback(call, str(extcall_input_timer)));
    cancel_call_callback(call, str(extcall_input_timer));
    keys("5");
    EXPECT_TRUE(has_call_callback(call, str(extcall_input_timer)));
}

TEST_F(extcall_events_fixture, the_hang_up_timer_plays_disconnected_to_a_call_still_up)
{
    const int out = outside_leg();
    set_row(col::cobjs::is, "busy");
    timeout("hang-up", "", out);
    EXPECT_EQ(log_count("Trunk: Disconnect timeout"), 1);
    EXPECT_EQ(state(), "disconnected");
    EXPECT_TRUE(terminated(out));
}

TEST_F(extcall_events_fixture, ringing_follows_the_trunks_early_media_rule)
{
    const struct {
        const char* rule;
        bool sdp;
        const char* early_media;
        const char* next;
    } cases[] = {
        {"", true, "", "ringing2"},          {"", false, "", "ringing1"},
        {"true", true, "", "ringing1"},      {"early", true, "sendrecv", "ringing2"},
        {"early", true, "inactive", "ringing1"}, {"early", true, "recvonly", "ringing1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " " + c.early_media);
        TearDown();
        SetUp();
        outside_leg();
        tbl_trunks.set(5, col::trunks::ignore_18x_sdp, str(c.rule), save::later);
        enter("noise");
        take_posted_commands();
        respond(12, 183, "Session Progress", c.sdp, c.early_media);
        EXPECT_EQ(state(), c.next);
        EXPECT_EQ(row(col::cobjs::state), "alerting");
        const std::vector<std::string> lists = played();
        ASSERT_FALSE(lists.empty());
        // Ring-back is in the tone language (here the same folder).
        EXPECT_EQ(lists.back(), std::string(c.next) == "ringing2" ? "" : "$a/ringback.wav");
    }
    EXPECT_EQ(log_count("Trunk carrier: P-Early-Media uses local ringback (recvonly)"), 1);
}

TEST_F(extcall_events_fixture, early_media_during_ring_back_joins_and_later_ringing_changes_nothing)
{
    outside_leg();
    enter("noise");
    respond(12, 180, "Ringing");
    EXPECT_EQ(state(), "ringing1");
    respond(12, 183, "Session Progress", true);
    EXPECT_EQ(state(), "ringing2");
    respond(12, 180, "Ringing");
    EXPECT_EQ(state(), "ringing2");
}

TEST_F(extcall_events_fixture, the_answer_connects)
{
    outside_leg();
    enter("ringing1");
    respond(12, 200, "OK");
    EXPECT_EQ(state(), "connected");
    EXPECT_EQ(row(col::cobjs::state), "connected");
    EXPECT_EQ(row(col::cobjs::sc), "200");
}

TEST_F(extcall_events_fixture, a_failure_without_a_way_on_ends_or_tells_the_caller)
{
    const struct {
        bool answered;
        int code;
        const char* reason;
        const char* next;  // "ended": the caller hung up with the code
    } cases[] = {
        {false, 486, "Busy Here", "ended"},
        {false, 404, "Not Found", "ended"},
        {true, 486, "Busy Here", "busy"},
        {true, 404, "Not Found", "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        TearDown();
        SetUp();
        const int out = outside_leg();
        set_row(col::cobjs::state, c.answered ? "connected" : "alerting");
        set_row(col::cobjs::i3, "2125550100");
        enter("ringing1");
        respond(12, c.code, c.reason);
        EXPECT_TRUE(terminated(out));
        EXPECT_EQ(row(col::cobjs::sc), std::to_string(c.code));
        if (std::string(c.next) == "ended") {
            EXPECT_TRUE(ended());
            EXPECT_EQ(cell(tbl_legs, caller, col::legs::code), std::to_string(c.code));
        } else {
            EXPECT_EQ(state(), c.next);
        }
    }
}

TEST_F(extcall_events_fixture, a_failure_on_a_gone_leg_is_ignored)
{
    outside_leg();
    enter("ringing1");
    extcall_call(call, 0).on_failure_response(503, str("Service Unavailable"), str("999"), str());
    EXPECT_EQ(state(), "ringing1");
    EXPECT_EQ(row(col::cobjs::sc), "");
}

TEST_F(extcall_events_fixture, the_failover_rule_and_the_numbers_still_to_try)
{
    const struct {
        int code;
        int mails;
        const char* number_after;  // the number the last attempt was for
    } cases[] = {
        {503, 1, "2125550101"},
        {404, 0, "2125550101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        TearDown();
        SetUp();
        const int out = outside_leg("only_5xx");
        set_row(col::cobjs::i3, "2125550100 2125550101");
        enter("ringing1");
        const int mails_before = mail_count();
        respond(12, c.code, "Failed");
        EXPECT_EQ(mail_count() - mails_before, c.mails);
        EXPECT_TRUE(terminated(out));
        // No way out for either number here: the call ends with the code.
        EXPECT_TRUE(ended());
    }
}

TEST_F(extcall_events_fixture, a_request_timeout_cancels_the_outside_leg_and_acts_as_a_408)
{
    const int out = outside_leg("only_5xx");
    set_row(col::cobjs::i3, "2125550100");
    enter("noise");
    timeout("request-timeout");
    EXPECT_TRUE(terminated(out));
    EXPECT_EQ(cell(tbl_legs, out, col::legs::code), "487");
    EXPECT_EQ(row(col::cobjs::sc), "408");
    EXPECT_EQ(mail_count(), 1);
    EXPECT_TRUE(ended());
    EXPECT_EQ(cell(tbl_legs, caller, col::legs::code), "408");
}

TEST_F(extcall_events_fixture, malformed_keys_and_holds_change_nothing)
{
    enter("num");
    extcall_call(call, 0).on_dtmf(str("12"));
    extcall_call(call, 0).on_dtmf(str());
    extcall_call(call, 0).on_hold();
    EXPECT_EQ(log_count("Received unknown DTMF 12"), 1);
    EXPECT_EQ(state(), "num");
    EXPECT_EQ(row(col::cobjs::i6), "");
}
