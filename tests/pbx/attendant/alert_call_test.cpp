// Alert calls: the queue of prompt files plays one file per end of
// playback, its end counts as the input "E", keys only reset the
// redirection counter, and the row is written back only when it changed.
#include "../call_test_fixture.h"
#include "pbx/attendant/alert_call.h"
#include "pbx/call/call_start.h"
#include "system/bridge/srv_catalogue.h"

namespace {

constexpr int e_code = 136;
constexpr int e_reason = 137;
constexpr int e_play_list = 99;
constexpr int e_report_end = 98;

class alert_calls : public call_test {
protected:
    static constexpr int siren = 25;  // alert account "70"

    void SetUp() override
    {
        call_test::SetUp();
        account(siren, "alerts", "70");
        call = new_call("alert");
        tbl_cobjs.set(call, col::cobjs::iu, str(siren, 0), save::later);
        tbl_cobjs.set(call, col::cobjs::is, str("s1"), save::later);
        tbl_cobjs.set(call, col::cobjs::i1, str("keep"), save::later);
        leg = new_leg(call, true, "11", alice);
        take_posted_commands();
    }
    // "<play list>|<code> <reason>|<report end>" of each dialog-state command.
    static std::vector<std::string> answers()
    {
        std::vector<std::string> out;
        for (const recorded_message& m : take_posted_commands())
            if (m.tag == cmd_dialog_state_set)
                out.push_back(text(tlv_element(m.value, e_play_list)) + "|" + text(tlv_element(m.value, e_code)) +
                              " " + text(tlv_element(m.value, e_reason)) + "|" +
                              text(tlv_element(m.value, e_report_end)));
        return out;
    }
    void playback_ended() { find_call_class(str("alert"))->playback_ended(call); }

    int call = 0;
    int leg = 0;
};

}  // namespace

TEST_F(alert_calls, the_object_loads_its_row_and_leg)
{
    alert_call a(call, 0);
    EXPECT_EQ(a.leg, leg);
    EXPECT_EQ(text(a.port_id), "11");
    EXPECT_EQ(a.user, siren);
    EXPECT_EQ(a.domain, domain);
    EXPECT_EQ(a.alert, siren);
    EXPECT_EQ(text(a.state), "s1");
    EXPECT_EQ(text(a.i1), "keep");
    alert_call other_leg(call, 99);
    EXPECT_EQ(other_leg.leg, 99);
    EXPECT_TRUE(other_leg.port_id.is_empty());
}

TEST_F(alert_calls, three_queued_files_play_in_turn_then_the_end_counts_as_input)
{
    tbl_cobjs.set(call, col::cobjs::if_, str("a.wav b.wav  c.wav"), save::later);
    tbl_cobjs.set(call, col::cobjs::loop, str("3"), save::later);
    const char* const expected_queue[] = {"b.wav  c.wav", "c.wav", ""};
    const char* const expected_file[] = {"a.wav", "b.wav", "c.wav"};
    for (int i = 0; i < 3; i++) {
        playback_ended();
        EXPECT_EQ(answers(), std::vector<std::string>{std::string(expected_file[i]) + "|200 Ok|true"});
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::if_), expected_queue[i]);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::loop), "3");
    }
    clear_log();
    playback_ended();
    // The empty queue still answers, with nothing to play: once when it is
    // found empty, once more before the end counts as input.
    EXPECT_EQ(answers(), (std::vector<std::string>{"|200 Ok|true", "|200 Ok|true"}));
    EXPECT_EQ(log_count("IVR Node: Received DTMF E"), 1);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::loop), "0");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "s1");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i1), "keep");
}

TEST_F(alert_calls, a_file_followed_by_blanks_leaves_an_empty_queue)
{
    tbl_cobjs.set(call, col::cobjs::if_, str("only.wav \t\r\n"), save::later);
    playback_ended();
    EXPECT_EQ(answers(), std::vector<std::string>{"only.wav|200 Ok|true"});
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::if_), "");
}

TEST_F(alert_calls, keys_reset_the_redirection_counter_and_nothing_else)
{
    struct key_case {
        const char* key;
        const char* line;
        const char* loop;
    };
    const key_case cases[] = {
        {"5", "IVR Node: Received DTMF 5", "0"},
        {"12", "IVR Node: Received unknown DTMF 12", "4"},
        {"", "IVR Node: Received unknown DTMF ", "4"},
    };
    tbl_cobjs.set(call, col::cobjs::if_, str("a.wav"), save::later);
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.key);
        tbl_cobjs.set(call, col::cobjs::loop, str("4"), save::later);
        clear_log();
        find_call_class(str("alert"))->dtmf_received(call, leg, str(c.key));
        EXPECT_EQ(log_count(c.line), 1);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::loop), c.loop);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::if_), "a.wav");
        EXPECT_TRUE(answers().empty());
    }
}

TEST_F(alert_calls, start_and_timers_send_nothing_and_change_nothing)
{
    tbl_cobjs.set(call, col::cobjs::if_, str("a.wav"), save::later);
    std::map<str, str> before;
    tbl_cobjs.get_row_map(call, before);
    const call_class* c = find_call_class(str("alert"));
    ASSERT_NE(c->start, nullptr);
    call_start how;
    how.kind = call_start_kind::alert;
    how.leg = leg;
    c->start(call, how);
    c->timeout_expired(call, leg, str("any"), str("x"));
    std::map<str, str> after;
    tbl_cobjs.get_row_map(call, after);
    EXPECT_EQ(before, after);
    EXPECT_TRUE(take_posted_commands().empty());
    // Hang-up and leg answers keep the core's standard treatment.
    EXPECT_EQ(c->leg_hangup, nullptr);
    EXPECT_EQ(c->leg_answered, nullptr);
}

TEST_F(alert_calls, a_row_gone_during_the_event_is_not_written_again)
{
    tbl_cobjs.set(call, col::cobjs::if_, str("a.wav b.wav"), save::later);
    {
        alert_call a(call, 0);
        a.play_next_prompt();
        tbl_cobjs.delete_row(call);
    }
    EXPECT_FALSE(tbl_cobjs.row_exists(call));
}
