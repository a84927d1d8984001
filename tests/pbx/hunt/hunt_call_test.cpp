// Hunt groups in the control half: stage durations, night-service rules,
// the membership test, round robin and the walk through empty stages.
#include "pbx/hunt/hunt_call.h"

#include "../call_test_fixture.h"
#include "pbx/hunt/hunt_groups.h"
#include "pbx/incoming/incoming_calls.h"
#include "system/bridge/srv_catalogue.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

class hunt_call_test : public call_test {
protected:
    static constexpr int night = 30;  // service flag "night"
    str saved_max_loop;
    void SetUp() override
    {
        call_test::SetUp();
        tbl_hunts.clear();
        tbl_users.set(sales, col::users::id, str(sales, 0), save::later);
        account(night, "srvflags", "night");
        // Each stage counts as a redirection.
        saved_max_loop = ctrl_read_registry(setting::max_loop);
        ctrl_write_registry(setting::max_loop, str("10"), false);
    }
    void TearDown() override
    {
        tbl_hunts.clear();
        ctrl_write_registry(setting::max_loop, saved_max_loop, false);
        call_test::TearDown();
    }
    static void set(const str& column, const char* value) { tbl_hunts.set(sales, column, str(value), save::later); }
    // A call of the group from an outside caller, with its leg.
    int group_call()
    {
        const int call = new_call("hunt", "<sip:+12125550100@calls.example.com>", "<sip:50@calls.example.com>");
        tbl_cobjs.set(call, col::cobjs::iu, str(sales, 0), save::later);
        new_leg(call, true, std::to_string(call).c_str());
        return call;
    }
    static bool logged(const std::string& line)
    {
        for (const std::string& t : captured_log())
            if (t.find(line) != std::string::npos)
                return true;
        return false;
    }
};

}  // namespace

TEST_F(hunt_call_test, stage_durations)
{
    const struct {
        const char* text;
        const char* duration;
    } rows[] = {
        {"", ""}, {"3", "3"}, {" 20 ", " 20 "}, {"-1", "-1"}, {"abc", "10"}, {"3s", "10"}, {"1.5", "10"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(text(hunt_stage_duration(str(r.text))), r.duration) << "'" << r.text << "'";
}

TEST_F(hunt_call_test, night_service_rules)
{
    const struct {
        const char* flag;
        const char* night;
        const char* members;
        const char* destination;
        const char* log;
    } rows[] = {
        {"#t", "", "", "", nullptr},                 // the pair is skipped
        {"#t", "100", "", "100", nullptr},
        {"#T", "100", "", "100", nullptr},           // flags are read in any case
        {" #t", "x 100", "", "100", nullptr},        // an empty entry keeps its place
        {"#nnight", "101", "", "101", nullptr},      // the flag is not on
        {"night", "102", "", "", nullptr},
        {"41", "103", "", "", "Account 41 is not a Service Flag"},
        {"#nxyz", "104", "", "", "Attendant: Account #nxyz is not a Service Flag"},
        {"xyz #t", "104 105", "", "105", nullptr},
        {"#r", "106", "", "", nullptr},              // no extension among the members
        {"#r", "106", "41 unknown", "106", "Hunt: All agents are unregistered. Send calls to 106"},
        {"#o", "107", "", "107", "Hunt: Caller in domain address book. Send calls to 107"},
        {"#ofamily", "108", "", "", nullptr},        // never holds
        {"#a", "109", "", "", nullptr},              // not in the address book
    };
    for (const auto& r : rows) {
        start_log_capture();
        set(col::hunts::flag, r.flag);
        set(col::hunts::night, r.night);
        set(col::hunts::st2_ext, r.members);
        const int call = group_call();
        {
            hunt_call object(call, 0);
            EXPECT_EQ(text(object.night_service_destination()), r.destination) << r.flag << " / " << r.night;
        }
        if (r.log != nullptr) {
            EXPECT_TRUE(logged(r.log)) << r.flag << ": " << r.log;
        }
    }
}

TEST_F(hunt_call_test, members_are_those_of_stages_one_to_three)
{
    account(23, "extensions", "42");
    set(col::hunts::st1_ext, " 40\t");
    set(col::hunts::st3_ext, "x  42");
    set(col::hunts::st4_ext, "41");
    const struct {
        int account;
        int group;
        bool member;
    } rows[] = {
        {alice, sales, true}, {23, sales, true}, {bob, sales, false}, {alice, bob, false}, {0, sales, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(is_hunt_member(r.account, r.group), r.member) << r.account << " in " << r.group;
}

// Round robin drops the candidates the memory names first while two remain,
// takes the smallest account left and moves it to the front of the memory.
// The candidates are idle IVR nodes, which take the call whole.
TEST_F(hunt_call_test, round_robin_turns_through_the_candidates)
{
    account(31, "ivrnodes", "71");
    account(32, "ivrnodes", "72");
    account(33, "ivrnodes", "73");
    set(col::hunts::algo, "roundrobin");
    set(col::hunts::st1_ext, "73 72 71");
    set(col::hunts::state, "32 31");
    const struct {
        const char* memory;
        int chosen;
    } rows[] = {{"33 32 31", 33}, {"31 33 32", 31}, {"32 31 33", 32}};
    for (const auto& r : rows) {
        const int call = group_call();
        hunt_call(call, 0).start(str());
        EXPECT_EQ(text(tbl_hunts.get(sales, col::hunts::state)), r.memory);
        // The node took the call: its type and owner changed, the group
        // wrote nothing back.
        if (tbl_cobjs.row_exists(call)) {
            EXPECT_EQ(text(tbl_cobjs.get(call, col::cobjs::iu)), std::to_string(r.chosen));
            EXPECT_EQ(text(tbl_cobjs.get(call, col::cobjs::type)), "ivrnode");
        }
        // The node is free for the next round.
        for (const int row : tbl_cobjs.find_all(col::cobjs::iu, str(r.chosen, 0)))
            tbl_cobjs.delete_row(row);
    }
}

// Empty stages pass at once; without a final destination the call ends
// busy.
TEST_F(hunt_call_test, empty_stages_pass_at_once_to_the_end)
{
    const int call = group_call();
    hunt_call(call, 0).start(str());
    EXPECT_TRUE(logged("Hunt Group 50: Moving to next stage"));
    EXPECT_TRUE(logged("Hunt: Last stage, no destination"));


}

// A caller who hides its number rings the member anonymously unless the
// group rewrites the From, which shows the group's label instead; either
// way the call keeps the caller's privacy for what comes after the ring.
TEST_F(hunt_call_test, a_member_rings_with_the_callers_privacy_and_the_call_keeps_it)
{
    constexpr int e_from = 57;     // elements of the start command
    constexpr int e_privacy = 103;
    tbl_registrations.clear();
    const int phone = tbl_registrations.new_row(false);
    tbl_registrations.set(phone, col::registrations::tuser, str(bob, 0), save::later);
    tbl_registrations.set(phone, col::registrations::fuser, str(bob, 0), save::later);
    tbl_registrations.set(phone, col::registrations::contact, str("<sip:41@192.0.2.5:5060>"), save::later);
    tbl_registrations.set(phone, col::registrations::callid, str("reg-1@phone"), save::later);
    tbl_registrations.set(phone, col::registrations::socket, str("udp:3"), save::later);
    tbl_registrations.set(phone, col::registrations::adr, str("udp:192.0.2.5:5060"), save::later);
    set(col::hunts::st1_ext, "41");
    set(col::hunts::st1_dur, "20");
    set(col::hunts::display, "Sales");
    const struct {
        const char* mode;
        bool anonymous;
    } rows[] = {{"", true}, {"original", true}, {"id", true}, {"name", false}, {"display", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string("mode \"") + r.mode + "\"");
        set(col::hunts::from_header, r.mode);
        const int call = group_call();
        tbl_cobjs.set(call, col::cobjs::clip, str("true"), save::later);
        take_posted_commands();
        hunt_call(call, 0).start(str());
        std::vector<str> starts;
        for (const recorded_message& m : take_posted_commands())
            if (m.tag == cmd_start_dialog_set)
                starts.push_back(m.value);
        ASSERT_EQ(starts.size(), 1u);
        const std::string from = text(tlv_element(starts[0], e_from));
        EXPECT_EQ(from.find("Sales") == std::string::npos, r.anonymous) << from;
        EXPECT_EQ(text(tlv_element(starts[0], e_privacy)), r.anonymous ? "id" : "");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::clip), "true");
        hangup_call(call, 486, str("Busy Here"), false);
        take_posted_commands();
    }
    tbl_registrations.clear();
}

// Members ring at once: the first one's ringing turns the caller's
// ringback on and makes the call alerting; the others leave the caller as
// it is. A call started again (idle) rings the caller at its next ringing.
TEST_F(hunt_call_test, the_first_ringing_member_turns_the_callers_ringback_on)
{
    constexpr int e_code = 136;  // elements of the dialog-state command
    constexpr int e_play_list = 99;
    const int call = group_call();
    const std::string caller_port = cell(tbl_legs, tbl_cobjs.get(call, col::cobjs::leg).to_int(), col::legs::id);
    const auto ring = [&](const char* state) {
        set_call_state(call, str(state));
        take_posted_commands();
        leg_response response;
        response.code = 180;
        hunt_call(call, 0).member_ringing(response);
        std::vector<std::string> to_caller;
        for (const recorded_message& m : take_posted_commands())
            if (m.tag == cmd_dialog_state_set && text(tlv_element(m.value, tlv_port_number)) == caller_port)
                to_caller.push_back(text(tlv_element(m.value, e_code)) + " " +
                                    text(tlv_element(m.value, e_play_list)));
        return to_caller;
    };
    const struct {
        const char* before;  // the call's state when a member rings
        size_t commands;     // dialog-state commands to the caller's port
    } rows[] = {{"idle", 1}, {"alerting", 0}, {"alerting", 0}, {"idle", 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.before);
        const std::vector<std::string> to_caller = ring(r.before);
        ASSERT_EQ(to_caller.size(), r.commands);
        if (r.commands == 1) {
            EXPECT_NE(to_caller[0].find("ringback"), std::string::npos) << to_caller[0];
        }
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "alerting");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::st), "dr");
    }
    hangup_call(call, 486, str("Busy Here"), false);
    take_posted_commands();
}
