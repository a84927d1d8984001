// Call and leg rows: leg creation, call and leg states with their script
// events, Call-IDs, hang-up and removal of legs, and the queries over the
// legs of a call.
#include <functional>
#include <set>

#include "pbx/call_test_fixture.h"
#include "core/json.h"
#include "core/random.h"
#include "core/recent_list.h"
#include "core/time_text.h"
#include "pbx/account/account_settings.h"

namespace {

class call_rows : public call_test {};

// Stands in for the secure source: the bytes 0x01, 0x23, ... 0xef.
void counting_source(void* out, size_t len)
{
    static const unsigned char bytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    for (size_t i = 0; i < len; i++)
        static_cast<unsigned char*>(out)[i] = bytes[i % sizeof bytes];
}

}  // namespace

TEST_F(call_rows, a_new_leg_carries_its_call_port_dialog_and_parties)
{
    const int call = new_call("attendant");
    const int in = create_leg(true, str("12"), str("abc@peer"), str("<sip:40@x>"), str("<sip:41@x>"), str("phone/2"),
                              call, true);
    const int out = create_leg(false, str(), str("def@pbx"), str("<sip:41@x>"), str("<sip:42@x>"), str(), call, false);
    ASSERT_GT(in, 0);
    ASSERT_GT(out, in);
    const std::map<std::string, std::string> expected_in = {
        {"id", "12"},  {"domain", std::to_string(domain)}, {"cid", "abc@peer"}, {"ref", std::to_string(call)},
        {"sec", "true"}, {"inbound", "true"},              {"from", "<sip:40@x>"}, {"to", "<sip:41@x>"},
        {"ua", "phone/2"}};
    for (const auto& [column, value] : expected_in)
        EXPECT_EQ(cell(tbl_legs, in, str(column.c_str())), value) << column;
    EXPECT_EQ(cell(tbl_legs, out, col::legs::id), "");
    EXPECT_EQ(cell(tbl_legs, out, col::legs::sec), "");
    EXPECT_EQ(cell(tbl_legs, out, col::legs::inbound), "false");
    // "start" is seconds, a point and exactly three digits of milliseconds,
    // taken now.
    const std::string start = cell(tbl_legs, in, col::legs::start);
    ASSERT_GT(start.size(), 4u);
    EXPECT_EQ(start[start.size() - 4], '.');
    const int64_t seconds = std::stoll(start.substr(0, start.size() - 4));
    EXPECT_LE(std::llabs(seconds - int64_t(time_ms::now().seconds())), 5);
}

TEST_F(call_rows, a_call_state_is_written_once_but_the_start_times_are_always_filled)
{
    const int call = new_call("attendant");
    new_leg(call, true, "1", alice);
    tbl_cobjs.set(call, col::cobjs::iu, str(sales, 0), save::later);

    set_call_state(call, str("alerting"));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::state), "alerting");
    EXPECT_FALSE(tbl_cobjs.get(call, col::cobjs::t0).is_empty());
    EXPECT_TRUE(tbl_cobjs.get(call, col::cobjs::t1).is_empty());
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": Notify state alerting"), 1);
    // The owner first, then the account of every leg.
    EXPECT_EQ(dialog_state_calls.accounts, (std::vector<int>{sales, alice}));

    // The same state again: nothing written or logged, but an emptied "t0"
    // is filled again, and "connected" fills "t1".
    tbl_cobjs.set(call, col::cobjs::t0, str(), save::later);
    dialog_state_calls = dialog_state_record();
    set_call_state(call, str("alerting"));
    EXPECT_FALSE(tbl_cobjs.get(call, col::cobjs::t0).is_empty());
    EXPECT_TRUE(dialog_state_calls.accounts.empty());
    EXPECT_EQ(log_count("Call " + std::to_string(call) + ": Notify state alerting"), 1);

    tbl_cobjs.set(call, col::cobjs::state, str("connected"), save::later);
    set_call_state(call, str("connected"));
    EXPECT_FALSE(tbl_cobjs.get(call, col::cobjs::t1).is_empty());
    const std::string t1 = cell(tbl_cobjs, call, col::cobjs::t1);
    set_call_state(call, str("idle"));
    set_call_state(call, str("connected"));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::t1), t1);
}

TEST_F(call_rows, leg_state_changes_fire_the_script_events_of_the_table)
{
    struct event_case {
        const char* inbound;
        const char* before;
        const char* after;
        const char* event;  // "" for none
    };
    const event_case cases[] = {
        {"false", "", "alerting", "call-received"},
        {"false", "alerting", "connected", "call-answered"},
        {"false", "alerting", "terminated", "call-missed"},
        {"false", "connected", "terminated", ""},
        {"true", "", "ringback", "call-dialed-ringing"},
        {"true", "ringback", "connected", "call-dialed-answered"},
        {"true", "ringback", "terminated", "call-dialed-missed"},
        {"true", "alerting", "terminated", "call-error-rejected"},
        {"true", "connected", "terminated", ""},
        {"", "", "alerting", ""},
        {"false", "terminated", "alerting", ""},  // terminated is final
    };
    for (const event_case& c : cases) {
        SCOPED_TRACE(std::string(c.inbound) + " " + c.before + " -> " + c.after);
        script_records();
        const int call = new_call("attendant");
        const int leg = new_leg(call, false, "5", alice);
        tbl_legs.set(leg, col::legs::inbound, str(c.inbound), save::later);
        tbl_legs.set(leg, col::legs::state, str(c.before), save::later);
        set_leg_state(leg, str(c.after));
        std::vector<std::string> expected;
        if (c.event[0] != 0)
            expected.push_back(std::string(c.event) + " " + std::to_string(call) + " " + std::to_string(leg) + " " +
                               std::to_string(alice));
        EXPECT_EQ(script_records_of("call-"), expected);
        const bool final_state = std::string(c.before) == "terminated";
        EXPECT_EQ(cell(tbl_legs, leg, col::legs::state), final_state ? "terminated" : c.after);
        if (!final_state) {
            EXPECT_EQ(cell(tbl_legs, leg, col::legs::prevstate), c.before);
        }
    }
}

TEST_F(call_rows, of_two_legs_ringing_one_extension_only_the_last_to_stop_is_missed)
{
    const int call = new_call("hunt");
    const int first = new_leg(call, false, "1", alice);
    const int second = new_leg(call, false, "2", alice);
    set_leg_state(first, str("alerting"));
    set_leg_state(second, str("alerting"));
    script_records();
    set_leg_state(first, str("terminated"));
    EXPECT_TRUE(script_records_of("call-").empty());
    set_leg_state(second, str("terminated"));
    const std::vector<std::string> events = script_records_of("call-");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "call-missed " + std::to_string(call) + " " + std::to_string(second) + " " +
                             std::to_string(alice));
}

// A server that runs for months hands every call's events to the scripts
// and keeps none of them itself: each one reaches the handler, in order.
TEST_F(call_rows, every_script_event_reaches_the_handler_and_the_program_keeps_none)
{
    script_records();
    int call = 0;
    int leg = 0;
    for (size_t i = 0; i < 3 * recent_list_limit; i++) {
        call = new_call("attendant");
        leg = new_leg(call, false, "5", alice);
        tbl_legs.set(leg, col::legs::inbound, str("false"), save::later);
        set_leg_state(leg, str("alerting"));
        set_leg_state(leg, str("terminated"));
    }
    const std::vector<std::string> events = script_records_of("call-");
    ASSERT_EQ(events.size(), 6 * recent_list_limit);
    EXPECT_EQ(events.back(), "call-missed " + std::to_string(call) + " " + std::to_string(leg) + " " +
                                 std::to_string(alice));
}

TEST_F(call_rows, a_call_between_two_extensions_fires_no_script_event)
{
    const int call = new_call("attendant", "\"A\" <sip:40@calls.example.com>", "<sip:41@calls.example.com>");
    EXPECT_TRUE(is_extension_to_extension_call(call));
    const int leg = new_leg(call, false, "1", bob);
    set_leg_state(leg, str("alerting"));
    EXPECT_TRUE(script_records_of("call-").empty());
    // A hunt group or an outside number is not an extension.
    EXPECT_FALSE(is_extension_to_extension_call(new_call("attendant", "<sip:40@x>", "<sip:50@x>")));
    EXPECT_FALSE(is_extension_to_extension_call(new_call("attendant", "<sip:40@x>", "<sip:+1212@x>")));
    EXPECT_TRUE(is_extension_to_extension_call(new_call("attendant", "Alice <sip:40@x>", "<sip:41@y>")));
    // Nor is a caller from outside, or one without a number, whoever is called.
    EXPECT_FALSE(is_extension_to_extension_call(new_call("attendant", "<sip:+1212@x>", "<sip:41@x>")));
    EXPECT_FALSE(is_extension_to_extension_call(new_call("attendant", "<sip:50@x>", "<sip:41@x>")));
    EXPECT_FALSE(is_extension_to_extension_call(new_call("attendant", "", "<sip:41@x>")));
    EXPECT_FALSE(is_extension_to_extension_call(new_call("attendant", "<sip:40@x>", "")));
}

TEST_F(call_rows, whether_a_call_runs_between_extensions_follows_its_row_and_the_accounts)
{
    // Asked again at every change of a leg, the answer must follow each
    // thing it is made of.
    const int call = new_call("attendant", "<sip:40@calls.example.com>", "<sip:41@calls.example.com>");
    const int bob_alias = tbl_users.get(bob, col::users::alias).to_int();
    struct row {
        const char* name;
        std::function<void()> change;
        bool between_extensions;
    } steps[] = {
        {"two extensions", [] {}, true},
        {"the called party a hunt group",
         [&] { tbl_cobjs.set(call, col::cobjs::oto, str("<sip:50@calls.example.com>"), save::later); }, false},
        {"the called party an extension again",
         [&] { tbl_cobjs.set(call, col::cobjs::oto, str("<sip:41@calls.example.com>"), save::later); }, true},
        {"the called extension disabled",
         [&] { tbl_users.set(bob, col::users::disabled, str("true"), save::later); }, false},
        {"enabled again", [&] { tbl_users.set(bob, col::users::disabled, str(), save::later); }, true},
        {"its number renamed",
         [&] { tbl_user_alias.set(bob_alias, col::user_alias::name, str("49"), save::later); }, false},
        {"the call row gone", [&] { tbl_cobjs.delete_row(call); }, false},
    };
    for (const row& step : steps) {
        step.change();
        EXPECT_EQ(is_extension_to_extension_call(call), step.between_extensions) << step.name;
        EXPECT_EQ(is_extension_to_extension_call(call), step.between_extensions) << step.name;
    }
}

TEST_F(call_rows, a_new_call_between_the_parties_of_the_last_one_is_answered_by_the_accounts_now)
{
    // Calls that follow one another between the same parties: each new
    // call's answer still follows the accounts and its own parties.
    const char* const from = "<sip:40@calls.example.com>";
    const char* const to = "<sip:41@calls.example.com>";
    struct row {
        const char* name;
        std::function<void()> change;
        const char* to;
        bool between_extensions;
    } steps[] = {
        {"two extensions", [] {}, to, true},
        {"the same parties again", [] {}, to, true},
        {"the called extension disabled", [&] { tbl_users.set(bob, col::users::disabled, str("true"), save::later); },
         to, false},
        {"enabled again", [&] { tbl_users.set(bob, col::users::disabled, str(), save::later); }, to, true},
        {"a hunt group called", [] {}, "<sip:50@calls.example.com>", false},
        {"the extension called again", [] {}, to, true},
        {"its number renamed",
         [&] {
             const int bob_alias = tbl_users.get(bob, col::users::alias).to_int();
             tbl_user_alias.set(bob_alias, col::user_alias::name, str("49"), save::later);
         },
         to, false},
    };
    for (const row& step : steps) {
        step.change();
        const int call = new_call("attendant", from, step.to);
        EXPECT_EQ(is_extension_to_extension_call(call), step.between_extensions) << step.name;
        EXPECT_EQ(is_extension_to_extension_call(call), step.between_extensions) << step.name;
    }
}

TEST_F(call_rows, new_call_ids_carry_64_bits_of_the_secure_source)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) {
        const std::string id = text(new_call_id());
        ASSERT_EQ(id.size(), 20u) << id;
        EXPECT_EQ(id.substr(16), "@pbx");
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), 16u) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    set_random_source(counting_source);
    const std::string fixed = text(new_call_id());
    set_random_source(nullptr);
    // The eight bytes in memory order make one 64-bit number.
    uint64_t bits = 0;
    counting_source(&bits, sizeof bits);
    char expected[32];
    snprintf(expected, sizeof expected, "%016llx@pbx", static_cast<unsigned long long>(bits));
    EXPECT_EQ(fixed, expected);
}

TEST_F(call_rows, hanging_up_a_leg_posts_its_code_and_terminates_it_once)
{
    const int call = new_call("attendant");
    const int leg = new_leg(call, true, "7", alice);
    tbl_legs.set(leg, col::legs::state, str("connected"), save::later);
    take_posted_commands();
    hangup_leg(call, leg, 503, str("Service Unavailable"));
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::state), "terminated");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::prevstate), "connected");
    // The snapshot of the call row, for the leg's record.
    const std::string info = cell(tbl_legs, leg, col::legs::cdrinfo);
    EXPECT_EQ(info.rfind("{\"cdrid\":\"\",\"id\":\"call-", 0), 0u) << info;
    EXPECT_NE(info.find("\"type\":\"attendant\""), std::string::npos);
    std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(text(tlv_element(posted[0].value, 19)), "7");
    EXPECT_EQ(tlv_element(posted[0].value, 136).to_int(), 503);  // the code
    // A terminated leg is left alone: nothing posted twice.
    hangup_leg(call, leg, 486, str("Busy Here"));
    EXPECT_TRUE(take_posted_commands().empty());
    // A leg without port is named by its Call-ID.
    const int outgoing = new_leg(call, false, "", bob);
    hangup_leg(call, outgoing, 487, str("Request Terminated"));
    posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(text(tlv_element(posted[0].value, 240)), "leg-@test");
}

TEST_F(call_rows, disconnecting_the_others_spares_the_primary_the_kept_and_teams_held_legs)
{
    const int call = new_call("attendant");
    const int primary = new_leg(call, true, "1", alice);
    const int kept = new_leg(call, false, "2", bob);
    const int teams = new_leg(call, false, "3");
    const int other = new_leg(call, false, "4");
    tbl_legs.set(teams, col::legs::teamshold, str("true"), save::later);
    disconnect_other_legs(call, kept, 487, str("Request Terminated"));
    EXPECT_EQ(cell(tbl_legs, primary, col::legs::state), "");
    EXPECT_EQ(cell(tbl_legs, kept, col::legs::state), "");
    EXPECT_EQ(cell(tbl_legs, teams, col::legs::state), "");
    EXPECT_EQ(cell(tbl_legs, other, col::legs::state), "terminated");
    EXPECT_EQ(find_other_active_leg(call, 0), kept);
    EXPECT_EQ(find_other_active_leg(call, kept), primary);
    EXPECT_EQ(get_primary_leg(call), primary);
}

TEST_F(call_rows, free_lines_count_calls_not_legs)
{
    const int call = new_call("attendant");
    new_leg(call, false, "1", alice);
    new_leg(call, false, "2", alice);
    EXPECT_TRUE(has_free_line(0, true, true, true));
    EXPECT_TRUE(has_free_line(alice, false, false, false));  // no "lines": no limit
    tbl_extensions.set(alice, col::extensions::lines, str("1"), save::later);
    EXPECT_FALSE(has_free_line(alice, false, false, false));
    tbl_extensions.set(alice, col::extensions::lines, str("2"), save::later);
    EXPECT_TRUE(has_free_line(alice, false, false, false));
    EXPECT_FALSE(has_free_line(alice, false, true, false));  // a leg names it
    EXPECT_TRUE(has_free_line(bob, false, true, false));

    // Call waiting refused: only without any leg and without an external
    // call in progress.
    struct cw_case {
        const char* cw;
        bool internal;
        bool free_for_bob;
        bool free_for_alice;
    };
    tbl_extensions.set(alice, col::extensions::lines, str(), save::later);
    const cw_case cases[] = {
        {"false", true, true, false},   {"external", true, true, false}, {"external", false, true, true},
        {"internal", false, true, false}, {"internal", true, true, true},  {"true", true, true, true},
    };
    for (const cw_case& c : cases) {
        SCOPED_TRACE(std::string(c.cw) + (c.internal ? " internal" : " external"));
        tbl_extensions.set(alice, col::extensions::cw, str(c.cw), save::later);
        tbl_extensions.set(bob, col::extensions::cw, str(c.cw), save::later);
        EXPECT_EQ(has_free_line(alice, true, false, c.internal), c.free_for_alice);
        EXPECT_EQ(has_free_line(bob, true, false, c.internal), c.free_for_bob);
    }
    // An external call of bob's in progress counts as a call.
    tbl_extensions.set(bob, col::extensions::cw, str("false"), save::later);
    tbl_extensions.set(bob, col::extensions::extts, time_to_hex(time_ns(monotonic_now().value + 60000000000LL)),
                       save::later);
    tbl_extensions.set(bob, col::extensions::extcall, str("+12125550100"), save::later);
    EXPECT_FALSE(has_free_line(bob, true, false, true));
    // Once it lies in the past it is cleared.
    tbl_extensions.set(bob, col::extensions::extts, time_to_hex(time_ns(monotonic_now().value - 1000000000LL)),
                       save::later);
    EXPECT_TRUE(has_free_line(bob, true, false, true));
    EXPECT_EQ(cell(tbl_extensions, bob, col::extensions::extts), "");
}

TEST_F(call_rows, removing_a_leg_closes_its_recordings_and_marks_the_extension_available)
{
    const int call = new_call("attendant");
    const int primary = new_leg(call, true, "1", alice);
    const int answered = new_leg(call, false, "2", bob);
    tbl_legs.set(answered, col::legs::connect, str("1700000000.000"), save::later);
    const int line = tbl_colines.new_row(false);
    tbl_colines.set(line, col::colines::leg, str(answered, 0), save::later);
    remove_leg(call, answered, str("bye"), str("VQSessionReport"));
    EXPECT_FALSE(leg_exists(answered));
    EXPECT_EQ(tbl_cdre.count(col::cdre::u, str(bob, 0)), 1);  // the leg's record
    EXPECT_EQ(cell(tbl_colines, line, col::colines::leg), "");
    EXPECT_EQ(tbl_extensions.get(bob, col::extensions::avail).length(), 16);
    EXPECT_TRUE(log_has("Remove leg " + std::to_string(answered) + ": Call port 2, SIP call id leg-2@test"));
    EXPECT_TRUE(call_exists(call));

    // A star code dialled inbound leaves the extension's availability empty.
    tbl_legs.set(primary, col::legs::connect, str("1700000000.000"), save::later);
    tbl_legs.set(primary, col::legs::to, str("*72"), save::later);
    tbl_extensions.set(alice, col::extensions::avail, str("x"), save::later);
    remove_leg(call, primary, str("bye"), str());
    EXPECT_EQ(cell(tbl_extensions, alice, col::extensions::avail), "");
    // The last leg finishes the call.
    EXPECT_FALSE(call_exists(call));
    EXPECT_TRUE(log_has("Call " + std::to_string(call) + ": Last leg disconnected"));
    remove_leg(call, primary, str("bye"), str());  // a missing leg: nothing
}

TEST_F(call_rows, recordings_still_open_get_their_duration_when_the_leg_ends)
{
    const int call = new_call("attendant");
    const int leg = new_leg(call, false, "2");
    const time_ns started(monotonic_now().value - 42 * 1000000000LL - 300000000LL);
    tbl_legs.set(leg, col::legs::reci,
                 format("[{\"id\":\"1\",\"start\":%j,\"duration\":\"\"},{\"id\":\"2\",\"start\":%j,"
                        "\"duration\":7},{\"id\":\"3\",\"start\":%j}]",
                        format_arg_str(time_to_hex(started)), format_arg_str(time_to_hex(started)),
                        format_arg_str(time_to_hex(started))), save::later);
    close_leg_recordings(leg);
    json_value list(tbl_legs.get(leg, col::legs::reci));
    ASSERT_EQ(list.items.size(), 3u);
    EXPECT_EQ(json_get_string(list.items[0], str("duration")), str("42"));
    EXPECT_EQ(json_get_string(list.items[1], str("duration")), str("7"));
    EXPECT_EQ(json_get_string(list.items[2], str("duration")), str("42"));
    // No list: nothing written.
    const int bare = new_leg(call, false, "3");
    close_leg_recordings(bare);
    EXPECT_EQ(cell(tbl_legs, bare, col::legs::reci), "");
}
