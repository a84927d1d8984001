// Answers on outgoing legs: the bookkeeping of the leg and call rows, the
// standard treatment of a call type without its own methods (ring-back,
// join of the first answer, end with the last failed leg), the join of an
// answered leg that cancels the others, and the hand-over to a class.
#include <algorithm>

#include "pbx/call_test_fixture.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/leg/answered_leg.h"
#include "pbx/billing/call_charging.h"
#include "pbx/incoming/incoming_calls.h"
#include "core/json.h"
#include "pbx/leg/ringing_seams.h"
#include "system/bridge/srv_catalogue.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

constexpr int e_code = 136;
constexpr int e_reason = 137;
constexpr int e_play_list = 99;

struct class_calls {
    int ringing = 0;
    int answered = 0;
    int failed = 0;
    bool accept = true;
    bool internal = false;
};
class_calls seen;

void test_ringing(int, const leg_response&)
{
    seen.ringing++;
}
bool test_answered(int, const leg_response& response, bool internal)
{
    seen.answered++;
    seen.internal = internal || response.internal;
    return seen.accept;
}
void test_failed(int, const leg_response&)
{
    seen.failed++;
}

class leg_responses_test : public call_test {
protected:
    // "<leg> <owner> <mode letter>" of each automatic recording the legs
    // list, the mode letter read from the file name of the default pattern
    // ("<date>-<time>-<mode>-<caller>.wav").
    static std::vector<std::string> automatic_recordings()
    {
        std::vector<std::string> out;
        for (int leg = tbl_legs.first(); leg > 0; leg = tbl_legs.next(leg)) {
            const json_value list(tbl_legs.get(leg, col::legs::reci));
            for (const json_value& entry : list.items) {
                const std::string file = text(json_get_string(entry, str("filename")));
                const std::string base = file.substr(file.rfind('/') + 1);
                const size_t mode_at = base.find('-', base.find('-') + 1) + 1;
                out.push_back(std::to_string(leg) + " " + std::to_string(json_get_int(entry, str("group"))) + " " +
                              base.substr(mode_at, 1));
            }
        }
        return out;
    }
    void SetUp() override
    {
        call_test::SetUp();
        saved_ring180 = ctrl_read_registry(setting::ring180);
        saved_record_location = ctrl_read_registry(setting::record_location);
        ctrl_write_registry(setting::record_location, str("$r/$o/$a/$d-$t-$i-$n.wav"), false);
        call = new_call("attendant");
        primary = new_leg(call, true, "11", alice);
        seen = class_calls();
    }
    void TearDown() override
    {
        ctrl_write_registry(setting::ring180, saved_ring180, false);
        ctrl_write_registry(setting::record_location, saved_record_location, false);
        if (replaced)
            set_call_class(previous);
        call_test::TearDown();
    }
    // An outgoing leg to Bob on the port.
    int callee(const char* port)
    {
        const int leg = new_leg(call, false, port, bob);
        return leg;
    }
    static leg_response answer(int port, int code, const char* contact = "")
    {
        leg_response r;
        r.port = port;
        r.code = code;
        r.reason = str(code == 180 ? "Ringing" : code == 200 ? "OK" : "Busy Here");
        r.contact = str(contact);
        r.response = format("SIP/2.0 %d x\r\n\r\n", format_arg_int(code));
        return r;
    }
    // A class with all three answer methods in the row of the type.
    void use_test_class(const char* type)
    {
        call_class entry{};
        entry.type = type;
        entry.leg_ringing = test_ringing;
        entry.leg_answered = test_answered;
        entry.leg_failed = test_failed;
        previous = set_call_class(entry);
        replaced = true;
    }
    // The code and reason of each dialog-state command, by port.
    static std::vector<std::string> dialog_states()
    {
        std::vector<std::string> out;
        for (const recorded_message& m : take_posted_commands())
            if (m.tag == cmd_dialog_state_set)
                out.push_back(text(tlv_element(m.value, tlv_port_number)) + " " +
                              text(tlv_element(m.value, e_code)) + " " + text(tlv_element(m.value, e_reason)));
        return out;
    }
    static std::vector<int> tags()
    {
        std::vector<int> out;
        for (const recorded_message& m : take_posted_commands())
            out.push_back(m.tag);
        return out;
    }

    int call = 0;
    int primary = 0;
    str saved_ring180;
    str saved_record_location;
    call_class previous{};
    bool replaced = false;
};

}  // namespace

TEST_F(leg_responses_test, a_response_for_an_unknown_or_finished_leg_changes_nothing)
{
    const int leg = callee("21");
    take_posted_commands();
    handle_leg_response(answer(99, 200));
    tbl_legs.set(leg, col::legs::state, str("terminated"), save::later);
    handle_leg_response(answer(21, 200));
    tbl_legs.set(leg, col::legs::state, str(), save::later);
    tbl_legs.set(leg, col::legs::ref, str("0"), save::later);
    handle_leg_response(answer(21, 200));
    EXPECT_TRUE(take_posted_commands().empty());
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::code), "");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::sc), "");
}

TEST_F(leg_responses_test, a_trying_response_only_notes_the_agent_the_transfer_and_the_code)
{
    const int leg = callee("21");
    const int requester = callee("22");
    tbl_legs.set(leg, col::legs::ua, str(), save::later);
    tbl_legs.set(leg, col::legs::refnot, str(requester, 0), save::later);
    take_posted_commands();
    leg_response r = answer(21, 100);
    r.user_agent = str("Yealink T46U");
    handle_leg_response(r);
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::ua), "Yealink T46U");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::code), "100");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::ring), "");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::state), "");
    const std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].tag, cmd_refer_notify);
    EXPECT_EQ(text(tlv_element(posted[0].value, tlv_port_number)), "22");

    // A known agent is kept.
    r.user_agent = str("Other");
    handle_leg_response(r);
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::ua), "Yealink T46U");
}

TEST_F(leg_responses_test, ringing_stamps_once_and_rings_back_to_the_caller)
{
    const int leg = callee("21");
    schedule_call_callback(call, 60000, str("request-timeout"), str(), false);
    take_posted_commands();
    handle_leg_response(answer(21, 180));
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::state), "alerting");
    EXPECT_FALSE(has_call_callback(call, str("request-timeout")));
    EXPECT_NE(cell(tbl_legs, leg, col::legs::ring).find('.'), std::string::npos);
    std::vector<recorded_message> posted = take_posted_commands();
    std::vector<int> seen_tags;
    for (const recorded_message& m : posted)
        seen_tags.push_back(m.tag);
    EXPECT_EQ(seen_tags, (std::vector<int>{cmd_set_mohfile, cmd_dialog_state_set}));
    const str& ringback = posted.back().value;
    EXPECT_EQ(text(tlv_element(ringback, tlv_port_number)), "11");
    EXPECT_EQ(text(tlv_element(ringback, e_code)), "183");
    EXPECT_EQ(text(tlv_element(ringback, e_reason)), "Session Progress");
    EXPECT_NE(text(tlv_element(ringback, e_play_list)).find("ringback.wav"), std::string::npos);

    tbl_legs.set(leg, col::legs::ring, str("1.000"), save::later);
    ctrl_write_registry(setting::ring180, str("true"), false);
    handle_leg_response(answer(21, 180));
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::ring), "1.000");
    EXPECT_EQ(dialog_states(), std::vector<std::string>{"11 180 Ringing"});
}

TEST_F(leg_responses_test, a_final_code_once_stored_stays)
{
    const int a = callee("21");
    callee("22");
    tbl_legs.set(a, col::legs::code, str("486"), save::later);
    handle_leg_response(answer(21, 200, "<sip:41@192.0.2.5:5062>"));
    EXPECT_EQ(cell(tbl_legs, a, col::legs::code), "486");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::sc), "200");
}

TEST_F(leg_responses_test, an_answer_notes_the_device_and_the_time)
{
    struct source_case {
        int code;
        const char* sec;
        const char* contact;
        const char* source;
    };
    const source_case cases[] = {
        {202, "", "<sip:41@192.0.2.5:5062>", "udp:192.0.2.5:5062"},
        {200, "true", "<sips:41@phone.example.com:5061;transport=tls>", "tls:phone.example.com:5061"},
        {200, "", "<sip:41@192.0.2.5>", "udp:192.0.2.5:"},
        {200, "", "\"Desk\" <sip:41@Phone.Example.COM:5070;transport=udp>", "udp:phone.example.com:5070"},
    };
    for (const source_case& k : cases) {
        SCOPED_TRACE(k.contact);
        tbl_cobjs.set(call, col::cobjs::sc, str(), save::later);
        const int leg = callee("21");
        tbl_legs.set(leg, col::legs::sec, str(k.sec), save::later);
        handle_leg_response(answer(21, k.code, k.contact));
        EXPECT_EQ(cell(tbl_legs, leg, col::legs::source), k.source);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::sc), "200");
        EXPECT_NE(cell(tbl_legs, leg, col::legs::connect), "");
        tbl_legs.delete_row(leg);
    }
}

TEST_F(leg_responses_test, a_response_on_the_primary_leg_is_only_logged_except_for_ivr_nodes)
{
    callee("21");
    take_posted_commands();
    handle_leg_response(answer(11, 486));
    EXPECT_EQ(log_count("Received response for primary call"), 1);
    EXPECT_EQ(cell(tbl_legs, primary, col::legs::code), "");
    EXPECT_TRUE(take_posted_commands().empty());

    tbl_cobjs.set(call, col::cobjs::type, str("ivrnode"), save::later);
    handle_leg_response(answer(11, 183));
    EXPECT_EQ(log_count("Received response for primary call"), 1);
    EXPECT_EQ(cell(tbl_legs, primary, col::legs::code), "183");
    EXPECT_NE(cell(tbl_legs, primary, col::legs::ring), "");
}

TEST_F(leg_responses_test, a_failed_leg_ends_the_call_only_when_nobody_else_rings)
{
    const int a = callee("21");
    const int b = callee("22");
    handle_leg_response(answer(21, 486));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::sc), "486");
    EXPECT_EQ(cell(tbl_legs, a, col::legs::state), "terminated");
    EXPECT_NE(cell(tbl_legs, b, col::legs::state), "terminated");
    EXPECT_NE(cell(tbl_legs, primary, col::legs::state), "terminated");

    // Three legs still count the hung-up one; once it is gone, the last
    // callee's failure ends the call.
    tbl_legs.delete_row(a);
    handle_leg_response(answer(22, 603));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::sc), "603");
    EXPECT_EQ(cell(tbl_legs, b, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_legs, primary, col::legs::state), "terminated");
}

TEST_F(leg_responses_test, the_first_answer_joins_the_caller_and_cancels_the_other_legs)
{
    const int first = callee("21");
    const int second = callee("22");
    const int third = callee("23");
    const int held = callee("24");
    tbl_legs.set(held, col::legs::teamshold, str("true"), save::later);
    tbl_cobjs.set(call, col::cobjs::iu, str(bob, 0), save::later);
    set_account_setting(alice, str("call_return"), str("+12125550100"));
    schedule_call_callback(call, 60000, str("request-timeout"), str(), false);
    schedule_call_callback(call, 60000, str("tocrg"), str(), true);
    take_posted_commands();
    clear_log();

    handle_leg_response(answer(22, 200, "<sip:41@192.0.2.6:5060>"));
    EXPECT_EQ(dialog_states(),
              (std::vector<std::string>{"21 1487 Request Terminated", "23 1487 Request Terminated", "22 200 Ok",
                                        "11 200 Ok"}));
    EXPECT_EQ(cell(tbl_legs, first, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_legs, third, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_legs, second, col::legs::state), "connected");
    EXPECT_EQ(cell(tbl_legs, primary, col::legs::state), "connected");
    EXPECT_NE(cell(tbl_legs, held, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::iu), "");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::type), "attendant");
    EXPECT_EQ(text(get_account_setting(alice, str("call_return"))), "");
    EXPECT_FALSE(has_call_callback(call, str("request-timeout")));
    EXPECT_TRUE(has_call_callback(call, str("tocrg")));
    EXPECT_TRUE(log_has(text(format("Call %d: Charge tick", format_arg_int(call)))));
}

TEST_F(leg_responses_test, a_caller_without_an_account_is_joined_without_touching_settings)
{
    const int leg = callee("21");
    tbl_legs.set(primary, col::legs::ext, str(), save::later);
    set_account_setting(bob, str("call_return"), str("+12125550100"));
    connect_answered_leg(call, primary, str("11"), leg, str("21"));
    EXPECT_EQ(text(get_account_setting(bob, str("call_return"))), "+12125550100");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::state), "connected");
}

TEST_F(leg_responses_test, a_class_with_methods_gets_the_answers)
{
    use_test_class("attendant");
    const int a = callee("21");
    const int b = callee("22");
    tbl_users.set(alice, col::users::max_call_duration, str("90"), save::later);
    take_posted_commands();

    handle_leg_response(answer(21, 180));
    EXPECT_EQ(seen.ringing, 1);
    EXPECT_TRUE(dialog_states().empty());  // the class rings back, if at all

    // Not accepted: nothing is joined, nothing armed.
    seen.accept = false;
    handle_leg_response(answer(22, 200));
    EXPECT_EQ(seen.answered, 1);
    EXPECT_NE(cell(tbl_legs, a, col::legs::state), "terminated");
    EXPECT_FALSE(has_call_callback(call, str("max_call_duration")));

    seen.accept = true;
    leg_response made_up = answer(22, 200);
    made_up.internal = true;
    handle_leg_response(made_up);
    EXPECT_EQ(seen.answered, 2);
    EXPECT_TRUE(seen.internal);
    EXPECT_EQ(cell(tbl_legs, a, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_legs, b, col::legs::state), "connected");
    EXPECT_TRUE(has_call_callback(call, str("max_call_duration")));

    const int c = callee("23");
    handle_leg_response(answer(23, 480));
    EXPECT_EQ(seen.failed, 1);
    EXPECT_EQ(cell(tbl_legs, c, col::legs::state), "terminated");
    EXPECT_NE(cell(tbl_legs, primary, col::legs::state), "terminated");
}

TEST_F(leg_responses_test, an_answer_in_a_call_without_a_caller_only_answers_the_leg)
{
    tbl_legs.delete_row(primary);
    tbl_cobjs.set(call, col::cobjs::leg, str(), save::later);
    const int waiting = callee("");  // still waiting for its port
    const int leg = callee("21");
    tbl_legs.set(waiting, col::legs::teamshold, str("true"), save::later);
    take_posted_commands();
    connect_answered_leg(call, 0, str(), leg, str("21"));
    std::vector<std::string> states;
    for (const recorded_message& m : take_posted_commands()) {
        EXPECT_NE(m.tag, cmd_connect_calls);
        if (m.tag == cmd_dialog_state_set)
            states.push_back(text(tlv_element(m.value, tlv_port_number)) + " " + text(tlv_element(m.value, e_code)));
    }
    EXPECT_EQ(states, std::vector<std::string>{"21 200"});
    EXPECT_NE(cell(tbl_legs, waiting, col::legs::state), "connected");
}

TEST_F(leg_responses_test, an_external_call_joins_whatever_its_class_answers)
{
    use_test_class("extcall");
    tbl_cobjs.set(call, col::cobjs::type, str("extcall"), save::later);
    const int a = callee("21");
    const int b = callee("22");
    tbl_users.set(alice, col::users::max_call_duration, str("120"), save::later);
    seen.accept = false;
    handle_leg_response(answer(21, 200, "<sip:41@192.0.2.5:5062>"));
    EXPECT_EQ(seen.answered, 1);
    EXPECT_EQ(cell(tbl_legs, a, col::legs::state), "connected");
    EXPECT_EQ(cell(tbl_legs, b, col::legs::state), "terminated");
    EXPECT_TRUE(has_call_callback(call, str("max_call_duration")));
}

TEST_F(leg_responses_test, an_accepted_hunt_answer_joins_and_tells_the_group)
{
    use_test_class("hunt");
    tbl_cobjs.set(call, col::cobjs::type, str("hunt"), save::later);
    tbl_cobjs.set(call, col::cobjs::iu, str(sales, 0), save::later);
    tbl_users.set(alice, col::users::max_call_duration, str("120"), save::later);
    const int a = callee("21");
    handle_leg_response(answer(21, 200, "<sip:41@192.0.2.5:5062>"));
    EXPECT_EQ(cell(tbl_legs, a, col::legs::state), "connected");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::iu), std::to_string(sales));  // the class keeps the owner
    EXPECT_FALSE(has_call_callback(call, str("max_call_duration")));     // only person-to-person calls
    EXPECT_NE(std::find(dialog_state_calls.accounts.begin(), dialog_state_calls.accounts.end(), sales),
              dialog_state_calls.accounts.end());
}

TEST_F(leg_responses_test, automatic_recording_follows_the_call_type_and_spares_hotel_rooms)
{
    struct record_case {
        const char* type;
        const char* priority;
        const char* callee_usage;
        const char* roomrec;
        std::vector<const char*> on;  // "<who> <column>", who: caller or callee
        std::vector<std::string> recorded;  // "<leg> <account> <mode>", leg: caller or callee
    };
    const record_case cases[] = {
        {"attendant", "", "", "", {"caller rec_internal", "callee rec_extension"},
         {"caller 20 o", "callee 21 i"}},
        {"attendant", "", "hotel", "", {"caller rec_internal", "callee rec_extension"}, {}},
        {"attendant", "", "hotel", "true", {"caller rec_internal", "callee rec_extension"},
         {"caller 20 o", "callee 21 i"}},
        {"attendant", "", "", "", {"caller rec_external"}, {}},
        // The room's own recording is refused by the recording itself.
        {"extcall", "", "hotel", "", {"caller rec_external", "callee rec_external"}, {"callee 20 o"}},
        {"extcall", "911", "", "", {"caller rec_911", "caller rec_external"}, {"caller 20 o"}},
    };
    for (const record_case& k : cases) {
        SCOPED_TRACE(std::string(k.type) + "/" + k.priority + "/" + k.callee_usage + "/" + k.roomrec);
        if (replaced)
            set_call_class(previous);
        use_test_class(k.type);
        call = new_call(k.type);
        tbl_cobjs.set(call, col::cobjs::priority, str(k.priority), save::later);
        tbl_domains.set(domain, col::domains::roomrec, str(k.roomrec), save::later);
        tbl_extensions.set(bob, col::extensions::euse, str(k.callee_usage), save::later);
        primary = new_leg(call, true, "11", alice);
        const int leg = callee("21");
        for (int account : {alice, bob})
            for (const char* column : {"rec_internal", "rec_extension", "rec_external", "rec_911"})
                tbl_extensions.set(account, str(column), str(), save::later);
        for (const char* entry : k.on) {
            const std::string e(entry);
            const int account = e.rfind("caller", 0) == 0 ? alice : bob;
            tbl_extensions.set(account, str(e.substr(e.find(' ') + 1).c_str()), str("true"), save::later);
        }
        handle_leg_response(answer(21, 200, "<sip:41@192.0.2.5:5062>"));
        std::vector<std::string> expected;
        for (const std::string& r : k.recorded) {
            const int row = r.rfind("caller", 0) == 0 ? primary : leg;
            expected.push_back(std::to_string(row) + r.substr(r.find(' ')));
        }
        EXPECT_EQ(automatic_recordings(), expected);
        tbl_legs.clear();
        tbl_cobjs.clear();
    }
}

TEST_F(leg_responses_test, a_hunt_group_that_records_records_the_caller)
{
    use_test_class("hunt");
    tbl_cobjs.set(call, col::cobjs::type, str("hunt"), save::later);
    tbl_cobjs.set(call, col::cobjs::iu, str(sales, 0), save::later);
    tbl_cobjs.set(call, col::cobjs::ia, str(bob, 0), save::later);
    callee("21");
    handle_leg_response(answer(21, 200, "<sip:41@192.0.2.5:5062>"));
    EXPECT_TRUE(automatic_recordings().empty());

    tbl_hunts.set(sales, col::hunts::rec, str("true"), save::later);
    callee("22");
    handle_leg_response(answer(22, 200, "<sip:41@192.0.2.6:5062>"));
    EXPECT_EQ(automatic_recordings(),
              std::vector<std::string>{std::to_string(primary) + " " + std::to_string(sales) + " i"});
    tbl_hunts.set(sales, col::hunts::rec, str(), save::later);
}
