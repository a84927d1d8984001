// Keys on a call: history and sequences, "##" parking, recording codes,
// music-on-hold key actions and the hand-over to the call's application.
#include "pbx/call_test_fixture.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "pbx/account/account_settings.h"
#include "pbx/acd/acd.h"
#include "pbx/call/call_dtmf.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/leg/ringing_seams.h"
#include "system/bridge/srv_catalogue.h"
#include "services/csta/csta_play.h"
#include "support/csta_watch.h"

namespace {

// The keys the test class got: "<call> <leg> <key>", "leg" for the
// whole-event method of the other legs.
std::vector<std::string> keys_seen;

void test_dtmf(int call, int leg, const str& key)
{
    keys_seen.push_back(std::to_string(call) + " " + std::to_string(leg) + " " +
                        std::string(key.data(), size_t(key.length())));
}

void test_leg_dtmf(int call, const dtmf_event& event, const str& key)
{
    keys_seen.push_back(std::to_string(call) + " leg " + std::string(event.port.data(), size_t(event.port.length())) +
                        " " + std::string(key.data(), size_t(key.length())));
}

class call_dtmf_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        call_class keys{};
        keys.type = "dtmftest";
        keys.dtmf_received = test_dtmf;
        keys.leg_dtmf_received = test_leg_dtmf;
        saved = set_call_class(keys);
        keys_seen.clear();
        ringing_seams = ringing_seams_record();
        tbl_acds.clear();
        tbl_mohs.clear();
        call = new_call("dtmftest", "\"Carol\" <sip:+12125550100@calls.example.com>", "<sip:40@calls.example.com>");
        tbl_cobjs.set(call, col::cobjs::iu, str(alice, 0), save::later);
        caller = new_leg(call, true, "1");
        phone = new_leg(call, false, "2", alice);
        tbl_legs.set(phone, col::legs::state, str("connected"), save::later);
        tbl_legs.set(caller, col::legs::state, str("connected"), save::later);
    }
    void TearDown() override
    {
        set_call_class(saved);
        tbl_mohs.clear();
        call_test::TearDown();
    }
    void key(const char* port, const char* k, int64_t ms)
    {
        handle_dtmf_at(dtmf_event{str(port), str(k)}, time_ms(uint64_t(base + ms)));
    }
    int moh_source(char key_char, const char* action, const char* value)
    {
        const int row = tbl_mohs.new_row(false);
        const str suffix = key_char == '*' ? str("s") : key_char == '#' ? str("p") : str(key_char, 1);
        tbl_mohs.set(row, str("act") + suffix, str(action), save::later);
        tbl_mohs.set(row, str("key") + suffix, str(value), save::later);
        return row;
    }
    std::string key_line(int leg, const char* k) { return std::to_string(call) + " " + std::to_string(leg) + " " + k; }

    static constexpr int64_t base = 1700000000000;
    call_class saved{};
    int call = 0;
    int caller = 0;
    int phone = 0;
};

TEST_F(call_dtmf_test, keys_under_two_seconds_apart_form_a_sequence_and_every_key_is_kept)
{
    // An application had a message played in the call, which an IVR node
    // runs: the first key ends the message, the later ones find none.
    constexpr int node = 31;
    account(node, "ivrnodes", "70");
    tbl_cobjs.set(call, col::cobjs::iu, str(node, 0), save::later);
    csta_watch watch(node, "70");
    csta_session_table.set(watch.monitor, "m", str("menu"), save::later);
    key("1", "1", 0);
    key("1", "2", 1999);
    EXPECT_EQ(cell(tbl_legs, caller, col::legs::last), "12");
    key("1", "3", 3999);  // 2000 ms after the last key: a new sequence
    EXPECT_EQ(cell(tbl_legs, caller, col::legs::last), "3");
    EXPECT_EQ(cell(tbl_legs, caller, col::legs::stamp), "1700000003.999");
    EXPECT_EQ(cell(tbl_legs, caller, col::legs::dtmfhist),
              "1:1700000000.000 2:1700000001.999 3:1700000003.999");
    // Each key reached the application, sequence or not.
    EXPECT_EQ(keys_seen, (std::vector<std::string>{key_line(caller, "1"), key_line(caller, "2"), key_line(caller, "3")}));
    EXPECT_TRUE(log_has("Call " + std::to_string(call) + ": DTMF sequence 12"));
    EXPECT_EQ(watch.take_names(), "StopEvent");
}

TEST_F(call_dtmf_test, a_long_stream_of_keys_keeps_the_history_and_sequence_bounded)
{
    for (int i = 0; i < 500; i++)
        key("1", "5", i * 10);
    const std::string history = cell(tbl_legs, caller, col::legs::dtmfhist);
    EXPECT_LE(history.size(), 1024u);
    EXPECT_EQ(history.substr(history.size() - 16), "5:1700000004.990");
    EXPECT_EQ(history.substr(0, 2), "5:");  // whole entries only
    EXPECT_EQ(cell(tbl_legs, caller, col::legs::last), std::string(32, '5'));
    EXPECT_EQ(keys_seen.size(), 500u);
}

TEST_F(call_dtmf_test, double_pound_parks_the_other_party_for_those_allowed)
{
    tbl_domains.set(domain, col::domains::code_cm, str("*55"), save::later);
    struct pound_case {
        const char* what;
        const char* pound2;
        const char* cell_leg;
        bool parks;
    };
    const pound_case cases[] = {
        {"the extension asked for it", "true", "", true},
        {"a cell phone leg may always", "", "alerting", true},
        {"an ordinary extension may not", "", "", false},
    };
    for (const pound_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same two-party call.
        tbl_cobjs.set(call, col::cobjs::type, str("dtmftest"), save::later);
        tbl_cobjs.set(call, col::cobjs::leg, str(), save::later);
        tbl_cobjs.set(call, col::cobjs::ia, str(), save::later);
        tbl_legs.set(phone, col::legs::ref, str(call, 0), save::later);
        set_account_setting(alice, str("pound2"), str(c.pound2));
        tbl_legs.set(phone, col::legs::cell_leg, str(c.cell_leg), save::later);
        tbl_legs.set(phone, col::legs::stamp, str(), save::later);
        keys_seen.clear();
        ringing_seams = ringing_seams_record();
        key("2", "#", 0);
        key("2", "#", 500);
        if (c.parks) {
            // The other party is parked on the extension's own orbit ...
            EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "orbit");
            EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::leg), std::to_string(caller));
            EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::ia), std::to_string(alice));
            // ... and the leg that typed it left for a call of its own that
            // runs the domain's cell-phone menu.
            const int split = tbl_legs.get(phone, col::legs::ref).to_int();
            EXPECT_NE(split, call);
            EXPECT_EQ(cell(tbl_cobjs, split, col::cobjs::leg), std::to_string(phone));
            EXPECT_EQ(cell(tbl_cobjs, split, col::cobjs::type), "starcode");
            EXPECT_EQ(ringing_seams.star_codes, (std::vector<str>{format("%d *55", format_arg_int(split))}));
            EXPECT_TRUE(log_has("Call " + std::to_string(call) + ": Process ##"));
            EXPECT_EQ(keys_seen.size(), 1u);  // the second "#" went nowhere else
            tbl_cobjs.delete_row(split);
        } else {
            EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "dtmftest");
            EXPECT_EQ(cell(tbl_legs, phone, col::legs::ref), std::to_string(call));
            EXPECT_TRUE(ringing_seams.star_codes.empty());
            EXPECT_EQ(keys_seen.size(), 2u);
        }
    }
    // Nobody else on the call: an ordinary key.
    tbl_cobjs.set(call, col::cobjs::type, str("dtmftest"), save::later);
    tbl_legs.set(phone, col::legs::ref, str(call, 0), save::later);
    set_account_setting(alice, str("pound2"), str("true"));
    tbl_legs.set(caller, col::legs::state, str("terminated"), save::later);
    tbl_legs.set(phone, col::legs::stamp, str(), save::later);
    keys_seen.clear();
    ringing_seams = ringing_seams_record();
    key("2", "#", 10000);
    key("2", "#", 10100);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "dtmftest");
    EXPECT_TRUE(ringing_seams.star_codes.empty());
    EXPECT_EQ(keys_seen.size(), 2u);
}

TEST_F(call_dtmf_test, the_recording_codes_match_the_whole_sequence_and_the_key_still_goes_on)
{
    tbl_domains.set(domain, col::domains::record_start, str("*1"), save::later);
    tbl_domains.set(domain, col::domains::record_end, str("*2"), save::later);
    key("1", "*", 0);
    key("1", "1", 100);
    key("1", "1", 200);  // "*11": no code
    key("1", "*", 5000);
    key("1", "2", 5100);
    EXPECT_EQ(keys_seen.size(), 5u);
    EXPECT_TRUE(log_has("Call " + std::to_string(call) + ": DTMF call record start"));
    EXPECT_TRUE(log_has("Call " + std::to_string(call) + ": DTMF call record stop"));
}

TEST_F(call_dtmf_test, music_on_hold_keys_run_their_action_or_fall_through)
{
    // A key with an action but no value, or a value but no action, goes on.
    tbl_legs.set(caller, col::legs::moh, str(moh_source('5', "text", ""), 0), save::later);
    key("1", "5", 0);
    tbl_legs.set(caller, col::legs::moh, str(moh_source('5', "", "hello"), 0), save::later);
    key("1", "5", 5000);
    EXPECT_EQ(keys_seen.size(), 2u);
    const int conversations = tbl_chist.get_next_row();

    // A text action posts a chat message from the caller's number.
    tbl_legs.set(caller, col::legs::moh, str(moh_source('#', "text", "call me \"back\""), 0), save::later);
    key("1", "#", 10000);
    EXPECT_EQ(keys_seen.size(), 2u);
    // The owner's conversation with the number stands at the message's
    // time; without an SMS sender number the text itself goes nowhere.
    EXPECT_EQ(tbl_chist.get_next_row(), conversations + 1);
    const int conversation = tbl_chist.find_first_2col(col::chist::u, str(alice, 0), col::chist::n, str("+12125550100"));
    ASSERT_NE(conversation, 0);
    EXPECT_EQ(text(tbl_chist.get(conversation, col::chist::s)), "1700000010000");
    EXPECT_EQ(text(tbl_chist.get(conversation, col::chist::r)), "false");
}

TEST_F(call_dtmf_test, a_transfer_key_dials_for_the_owner_only_from_the_primary_leg)
{
    const int source = moh_source('*', "transfer", "41");
    tbl_legs.set(phone, col::legs::moh, str(source, 0), save::later);
    key("2", "*", 0);  // not the primary leg: nothing
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::tr), "");
    EXPECT_TRUE(keys_seen.empty());

    // A queue that shows its own name as the caller rewrites the From for
    // the new destination.
    tbl_acds.set(alice, col::acds::change_callerid, str("true"), save::later);
    tbl_acds.set(alice, col::acds::from_header, str("name"), save::later);
    tbl_acds.set(alice, col::acds::display, str("Sales"), save::later);
    tbl_cobjs.set(call, col::cobjs::type, str("acd"), save::later);
    tbl_legs.set(caller, col::legs::moh, str(source, 0), save::later);
    tbl_legs.set(caller, col::legs::state, str("onhold"), save::later);
    key("1", "*", 5000);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::tr), "user");
    EXPECT_NE(cell(tbl_cobjs, call, col::cobjs::from).find("Sales"), std::string::npos);
    // The caller's hold ended with the transfer: its keys are its own again.
    EXPECT_NE(cell(tbl_legs, caller, col::legs::state), "onhold");
    EXPECT_EQ(cell(tbl_legs, caller, col::legs::moh), "");
    tbl_acds.clear();
}

TEST_F(call_dtmf_test, an_http_key_fetches_the_expanded_url_and_logs_the_variables)
{
    tbl_legs.set(caller, col::legs::moh,
                 str(moh_source('3', "http", "http://127.0.0.1:9/k?f={from}&n={cnam}&in={inbound}&r={remote}&a={account}"), 0),
                 save::later);
    key("1", "3", 0);
    EXPECT_TRUE(keys_seen.empty());
    EXPECT_TRUE(log_has("Converted MoH URL http://127.0.0.1:9/k?f={from}&n={cnam}&in={inbound}&r={remote}&a={account} to "
                        "http://127.0.0.1:9/k?f=%2b12125550100&n=Carol&in=true&r=%2b12125550100&a=40"));
}

TEST_F(call_dtmf_test, other_legs_reach_only_the_classes_that_listen_and_a_csta_prompt_is_stopped)
{
    key("2", "7", 0);
    EXPECT_EQ(keys_seen, std::vector<std::string>{std::to_string(call) + " leg 2 7"});

    tbl_cobjs.set(call, col::cobjs::dtmf, str("true"), save::later);
    take_posted_commands();
    key("1", "8", 100);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::dtmf), "");
    int prompts = 0;
    for (const recorded_message& m : take_posted_commands())
        prompts += m.tag == cmd_set_playfile;
    EXPECT_EQ(prompts, 1);

    key("99", "1", 200);
    EXPECT_TRUE(log_has("DTMF: Call 99 not found"));
}

}  // namespace
