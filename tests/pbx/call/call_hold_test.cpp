// Hold and resume: the states of both legs, the call's hold clock, the
// music the other party hears, trunk legs and the Teams take-back.
#include "pbx/call_test_fixture.h"
#include "pbx/call/call_hold.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/call/hold_music.h"
#include "system/bridge/srv_catalogue.h"

namespace {

constexpr int e_moh_source = 82;
constexpr int e_moh_gain = 81;
constexpr int e_moh_step = 80;

class call_hold_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        tbl_mohs.clear();
    }
    void TearDown() override
    {
        tbl_mohs.clear();
        call_test::TearDown();
    }
    struct talking_call {
        int call;
        int alice_leg;  // port 31
        int bob_leg;    // port 32
    };
    talking_call connected_call(const char* type)
    {
        talking_call c{};
        c.call = new_call(type);
        tbl_cobjs.set(c.call, col::cobjs::state, str("connected"), save::later);
        c.alice_leg = new_leg(c.call, true, "31", alice);
        c.bob_leg = new_leg(c.call, false, "32", bob);
        for (int leg : {c.alice_leg, c.bob_leg})
            tbl_legs.set(leg, col::legs::state, str("connected"), save::later);
        take_posted_commands();
        return c;
    }
    static void hold(const char* port, const char* direction)
    {
        handle_hold(hold_event{str(port), str(direction)});
    }
    static std::vector<recorded_message> commands_of(int tag)
    {
        std::vector<recorded_message> out;
        for (const recorded_message& m : take_posted_commands())
            if (m.tag == tag)
                out.push_back(m);
        return out;
    }
};

}  // namespace

TEST(hold_direction, only_the_directions_that_stop_our_audio_hold)
{
    for (const char* d : {"recvonly", "sendonly", "inactive"})
        EXPECT_TRUE(is_hold_direction(str(d))) << d;
    for (const char* d : {"sendrecv", "", "SENDONLY", "sendonly "})
        EXPECT_FALSE(is_hold_direction(str(d))) << d;
}

TEST(hold_direction, the_hold_clock_adds_the_span_in_milliseconds)
{
    struct span_case {
        const char* since;
        uint64_t now_ms;
        const char* held;
        const char* expected;
    };
    const span_case cases[] = {
        {"10.000", 13500, "", "3500"},
        {"10.000", 13500, "250", "3750"},
        {"10.250", 10250, "0", "0"},
        // A clock that went back adds nothing.
        {"20.000", 13500, "100", "100"},
    };
    for (const span_case& c : cases) {
        time_ms now;
        now.value = c.now_ms;
        EXPECT_EQ(add_hold_span(str(c.since), now, str(c.held)), str(c.expected)) << c.since << " " << c.now_ms;
    }
}

TEST_F(call_hold_test, hold_and_resume_move_both_legs_and_the_music)
{
    const talking_call c = connected_call("attendant");
    const int source = tbl_mohs.new_row(false);
    tbl_mohs.set(source, col::mohs::domain, str(domain, 0), save::later);
    tbl_mohs.set(source, col::mohs::type, str("file"), save::later);
    tbl_mohs.set(source, col::mohs::file, str("jazz.wav"), save::later);
    tbl_mohs.set(source, col::mohs::volume, str("50"), save::later);

    for (const char* direction : {"sendonly", "inactive", "recvonly"}) {
        SCOPED_TRACE(direction);
        hold("31", direction);
        EXPECT_EQ(cell(tbl_legs, c.alice_leg, col::legs::state), "holding");
        EXPECT_EQ(cell(tbl_legs, c.bob_leg, col::legs::state), "onhold");
        EXPECT_EQ(cell(tbl_legs, c.bob_leg, col::legs::moh), std::to_string(source));
        EXPECT_FALSE(tbl_cobjs.get(c.call, col::cobjs::hs).is_empty());
        std::vector<std::string> commands;
        for (const recorded_message& m : take_posted_commands()) {
            if (m.tag == cmd_set_mohfile) {
                commands.push_back("moh " + text(tlv_element(m.value, tlv_port_number)) + " " +
                                   text(tlv_element(m.value, e_moh_gain)) + " " +
                                   text(tlv_element(m.value, e_moh_step)));
                EXPECT_NE(text(tlv_element(m.value, e_moh_source)).find("jazz.wav"), std::string::npos);
            }
            if (m.tag == cmd_clear_rtp_dest)
                commands.push_back("clear " + text(tlv_element(m.value, tlv_port_number)));
        }
        // The music plays to the other party at half volume; neither side
        // hears the other any more, the holding side first.
        EXPECT_EQ(commands, (std::vector<std::string>{"moh 32 32768 4", "clear 31", "clear 32"}));

        hold("31", "sendrecv");
        EXPECT_EQ(cell(tbl_legs, c.alice_leg, col::legs::state), "connected");
        EXPECT_EQ(cell(tbl_legs, c.bob_leg, col::legs::state), "connected");
        EXPECT_EQ(cell(tbl_legs, c.bob_leg, col::legs::moh), "");
        EXPECT_TRUE(tbl_cobjs.get(c.call, col::cobjs::hs).is_empty());
        EXPECT_FALSE(tbl_cobjs.get(c.call, col::cobjs::dh).is_empty());
        EXPECT_EQ(commands_of(cmd_connect_calls).size(), 1u);  // the two ports hear each other again
    }
    // Both extensions' dialog states were recalculated.
    EXPECT_NE(std::find(dialog_state_calls.accounts.begin(), dialog_state_calls.accounts.end(), alice),
              dialog_state_calls.accounts.end());
    EXPECT_NE(std::find(dialog_state_calls.accounts.begin(), dialog_state_calls.accounts.end(), bob),
              dialog_state_calls.accounts.end());
}

TEST_F(call_hold_test, an_application_that_keeps_the_hold_to_itself_starts_no_music)
{
    // A paging call never passes a hold on; a call that is not connected
    // yet does not either.
    struct app_case {
        const char* type;
        const char* call_state;
    };
    for (const app_case& a : {app_case{"hoot", "connected"}, app_case{"attendant", "ringing"}}) {
        SCOPED_TRACE(a.type);
        const talking_call c = connected_call(a.type);
        tbl_cobjs.set(c.call, col::cobjs::state, str(a.call_state), save::later);
        hold("31", "sendonly");
        EXPECT_EQ(cell(tbl_legs, c.alice_leg, col::legs::state), "holding");
        EXPECT_FALSE(tbl_cobjs.get(c.call, col::cobjs::hs).is_empty());
        EXPECT_EQ(cell(tbl_legs, c.bob_leg, col::legs::state), "connected");
        EXPECT_TRUE(commands_of(cmd_set_mohfile).empty());
        hold("31", "sendrecv");
        EXPECT_EQ(cell(tbl_legs, c.alice_leg, col::legs::state), "connected");
        clear();
        domain = tbl_domains.new_row(false);
        account(alice, "extensions", "40");
        account(bob, "extensions", "41");
    }
}

TEST_F(call_hold_test, unknown_ports_and_trunk_legs_change_nothing)
{
    hold("99", "sendonly");
    EXPECT_EQ(log_count("Hold: Call 99 not found"), 1);

    const talking_call c = connected_call("attendant");
    const int trunk = tbl_trunks.new_row(false);
    tbl_trunks.set(trunk, col::trunks::domain, str(domain, 0), save::later);
    tbl_legs.set(c.alice_leg, col::legs::trunk, str(trunk, 0), save::later);
    hold("31", "sendonly");
    EXPECT_EQ(log_count("Ignore call hold from trunk"), 1);
    hold("31", "sendrecv");
    EXPECT_EQ(log_count("Ignore call hold from trunk"), 1);  // a resume is not logged
    EXPECT_EQ(cell(tbl_legs, c.alice_leg, col::legs::state), "connected");
    EXPECT_EQ(cell(tbl_legs, c.bob_leg, col::legs::state), "connected");
    EXPECT_TRUE(tbl_cobjs.get(c.call, col::cobjs::hs).is_empty());
    EXPECT_TRUE(commands_of(cmd_set_mohfile).empty());
}

TEST_F(call_hold_test, a_teams_user_takes_a_held_transfer_back)
{
    // The Teams user (port 31, on a Teams trunk) transferred Bob's call to
    // a target that still rings (port 33) and kept its own leg on hold.
    const talking_call c = connected_call("attendant");
    const int trunk = tbl_trunks.new_row(false);
    tbl_trunks.set(trunk, col::trunks::teams, str("true"), save::later);
    tbl_trunks.set(trunk, col::trunks::domain, str(domain, 0), save::later);
    tbl_legs.set(c.alice_leg, col::legs::trunk, str(trunk, 0), save::later);
    tbl_legs.set(c.alice_leg, col::legs::teamshold, str("true"), save::later);
    tbl_cobjs.set(c.call, col::cobjs::leg, str(c.bob_leg, 0), save::later);
    const int target = new_leg(c.call, false, "33");
    tbl_legs.set(target, col::legs::state, str("alerting"), save::later);
    tbl_legs.set(c.alice_leg, col::legs::from, str("<sip:teams@calls.example.com>"), save::later);
    tbl_legs.set(c.bob_leg, col::legs::to, str("<sip:41@calls.example.com>"), save::later);
    take_posted_commands();

    hold("31", "sendrecv");
    EXPECT_EQ(cell(tbl_legs, c.alice_leg, col::legs::teamshold), "false");
    EXPECT_EQ(cell(tbl_legs, target, col::legs::state), "terminated");
    EXPECT_NE(cell(tbl_legs, c.bob_leg, col::legs::state), "terminated");
    std::vector<std::string> told;
    int joined = 0;
    for (const recorded_message& m : take_posted_commands()) {
        if (m.tag == cmd_dialog_cid_set)
            told.push_back(text(tlv_element(m.value, tlv_port_number)) + " " + text(tlv_element(m.value, 17)));
        joined += m.tag == cmd_connect_calls;
    }
    EXPECT_EQ(told, (std::vector<std::string>{"31 <sip:41@calls.example.com>", "32 <sip:teams@calls.example.com>"}));
    EXPECT_GE(joined, 1);
    // A trunk leg's own hold state never changes here.
    EXPECT_EQ(cell(tbl_legs, c.alice_leg, col::legs::state), "connected");
}

TEST(hold_music_gain, the_volume_becomes_a_gain_of_65536_for_unity)
{
    EXPECT_EQ(hold_music_gain(100), 65536);
    EXPECT_EQ(hold_music_gain(50), 32768);
    EXPECT_EQ(hold_music_gain(33), 21626);  // truncated
    EXPECT_EQ(hold_music_gain(-5), 0);
    EXPECT_GT(hold_music_gain(2000000000), 0);
}
