// Agent queues in the control half: the distribution algorithms, agent
// lists and login rules, availability, the waiting-time estimate, queue
// entry and the failed attempts of placed calls.
#include "pbx/acd/acd_call.h"
#include "pbx/acd/queue_row_saves.h"

#include "../caller/caller_call_fixture.h"
#include "core/json.h"
#include "core/time_text.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/call/call_start.h"
#include "pbx/mail/email_messages.h"
#include "support/queued_mails.h"

namespace {

class acd_test : public caller_call_fixture {
protected:
    static constexpr int queue = 60;   // "70"
    static constexpr int carol = 23;   // extension "42"
    static constexpr int dave = 24;    // extension "43"

    void SetUp() override
    {
        caller_call_fixture::SetUp();
        reset();
        account(carol, "extensions", "42");
        account(dave, "extensions", "43");
        account(queue, "acds", "70");
    }
    void TearDown() override
    {
        reset();
        caller_call_fixture::TearDown();
    }
    static void reset()
    {
        tbl_acds.clear();
        tbl_login.clear();
        acd_containers().user_logged_into.clear();
        acd_containers().tried_outbound.clear();
        acd_containers().candidates.clear();
        acd_containers().resolved_lists = acd_resolved_lists();
    }
    static void set(const str& column, const char* value) { tbl_acds.set(queue, column, str(value), save::later); }
    // A call of the queue from an outside caller.
    int queued_call(const char* state = "waiting")
    {
        const int call = new_call("acd", "<sip:+12125550100@calls.example.com>", "<sip:70@calls.example.com>");
        tbl_cobjs.set(call, col::cobjs::iu, str(queue, 0), save::later);
        tbl_cobjs.set(call, col::cobjs::is, str(state), save::later);
        new_leg(call, true, std::to_string(call).c_str());
        return call;
    }
    static resultset set_of(std::initializer_list<int> rows)
    {
        resultset r;
        for (const int row : rows)
            r.insert(row);
        return r;
    }
    static std::string ids(const resultset& r) { return text(r.to_text()); }
    static bool logged(const std::string& line)
    {
        for (const std::string& t : captured_log())
            if (t.find(line) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(acd_test, distribution_algorithms)
{
    const int call = queued_call();
    struct row {
        const char* algorithm;
        const char* speed_limit;
        const char* usage;
        const char* all_agents;
        const char* chosen;
    } const rows[] = {
        // Never connected agents first (highest id first), then by usage.
        {"idle", "2", "20 21", "", "[23,24]"},
        {"idle", "3/10", "20 21", "", "[20,23,24]"},
        {"idle", "", "21 20 23 24", "", "[21]"},
        {"idle", "0", "24 21", "", "[23]"},
        {"list", "2", "", "43 nobody 41 40", "[21,24]"},
        {"list", "1", "", "42", "[23]"},
        {"random", "9", "", "", "[20,21,23,24]"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.algorithm) + " " + r.speed_limit + " " + r.usage);
        set(col::acds::algorithm, r.algorithm);
        set(col::acds::speed_limit, r.speed_limit);
        set(col::acds::usage, r.usage);
        set(col::acds::all_agents, r.all_agents);
        acd_call c(call, 0);
        EXPECT_EQ(ids(c.pick_agents(queue, set_of({alice, bob, carol, dave}))), r.chosen);
    }
    EXPECT_TRUE(logged("[ACD 70] User nobody not found"));
    // A random choice of two is two different agents of the set.
    set(col::acds::algorithm, "");
    set(col::acds::speed_limit, "2");
    for (int i = 0; i < 20; i++) {
        acd_call c(call, 0);
        const resultset chosen = c.pick_agents(queue, set_of({alice, bob, carol}));
        EXPECT_EQ(chosen.size(), 2);
        for (const int agent : chosen)
            EXPECT_TRUE(agent == alice || agent == bob || agent == carol);
    }
}

// The ringing stage's quick choice for "idle" and "list" asks agents only
// until it has enough, yet chooses what the full selection then the
// algorithm choose; the accounts it resolved from the lists follow a
// change of the lists and of the accounts.
TEST_F(acd_test, the_quick_choice_is_the_full_selections_choice)
{
    const int call = queued_call();
    // 41 has no registration, so it is never available.
    registration(alice, "<sip:40@192.0.2.5:5060>");
    registration(carol, "<sip:42@192.0.2.7:5060>");
    registration(dave, "<sip:43@192.0.2.8:5060>");
    struct row {
        const char* algorithm;
        const char* speed_limit;
        const char* usage;
        const char* all_agents;
        const char* chosen;
    } const rows[] = {
        // Never connected agents first (highest id first), then by usage.
        {"idle", "1", "", "40 41 42 43", "[24]"},
        {"idle", "2", "24 23", "40 41 42 43", "[20,24]"},
        {"idle", "1", "21 20 23 24", "40 41 42 43", "[20]"},
        {"idle", "5", "23", "41 42", "[23]"},
        {"idle", "3", "", "43 40 43 nobody", "[20,24]"},
        {"idle", "1", "", "41", "[]"},
        {"list", "1", "", "41 nobody 43 40", "[24]"},
        {"list", "2", "", "41 43 42 40", "[23,24]"},
        {"list", "1", "", "41", "[]"},
        // "*" and name patterns name the extensions they match, ascending.
        {"idle", "1", "", "4%", "[24]"},
        {"idle", "5", "", "*", "[20,23,24]"},
        {"list", "1", "", "4[23]", "[23]"},
        {"list", "2", "", "43 *", "[20,24]"},
        {"list", "1", "", "5%", "[]"},
    };
    const int domain_of_queue = get_account_domain(queue);
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.algorithm) + " " + r.speed_limit + " " + r.usage + " / " + r.all_agents);
        set(col::acds::algorithm, r.algorithm);
        set(col::acds::speed_limit, r.speed_limit);
        set(col::acds::usage, r.usage);
        set(col::acds::all_agents, r.all_agents);
        acd_containers().user_logged_into.clear();
        acd_call c(call, 0);
        const resultset available = acd_select_agents(call, queue, domain_of_queue);
        const resultset full = available.is_empty() ? resultset() : c.pick_agents(queue, available);
        const resultset quick = c.pick_first_available(queue, str(r.algorithm));
        EXPECT_EQ(ids(quick), ids(full));
        EXPECT_EQ(ids(quick), r.chosen);
    }
    EXPECT_TRUE(logged("[ACD 70] User nobody not found"));

    // 43 stops being an extension: the names are resolved again.
    set(col::acds::algorithm, "idle");
    set(col::acds::speed_limit, "1");
    set(col::acds::usage, "");
    set(col::acds::all_agents, "40 41 42 43");
    {
        acd_call c(call, 0);
        EXPECT_EQ(ids(c.pick_first_available(queue, str("idle"))), "[24]");
    }
    tbl_users.set(dave, col::users::type, str("hunts"), save::later);
    {
        acd_call c(call, 0);
        EXPECT_EQ(ids(c.pick_first_available(queue, str("idle"))), "[23]");
    }
    tbl_users.set(dave, col::users::type, str("extensions"), save::later);
}

TEST_F(acd_test, usage_list_and_agent_names)
{
    const int call = queued_call();
    set(col::acds::usage, "20 21 0 abc");
    acd_call(call, 0).move_agent_to_end(queue, alice);
    EXPECT_EQ(cell(tbl_acds, queue, col::acds::usage), "21 20");
    acd_call(call, 0).move_agent_to_end(queue, bob);
    EXPECT_EQ(cell(tbl_acds, queue, col::acds::usage), "20 21");
    // A list the moves wrote is checked again once the accounts change: an
    // agent who is no extension any more drops out.
    tbl_users.set(alice, col::users::type, str("hunts"), save::later);
    acd_call(call, 0).move_agent_to_end(queue, carol);
    EXPECT_EQ(cell(tbl_acds, queue, col::acds::usage), "21 " + std::to_string(carol));
    // A list changed by someone else is read as it stands.
    set(col::acds::usage, "abc 21");
    acd_call(call, 0).move_agent_to_end(queue, dave);
    EXPECT_EQ(cell(tbl_acds, queue, col::acds::usage), "21 " + std::to_string(dave));
    // The row's file follows within a second; the stop saves it at once.
    EXPECT_TRUE(tbl_acds.is_dirty(queue));
    acd_save_queue_rows();
    EXPECT_EQ(cell(tbl_acds, queue, col::acds::usage), "21 " + std::to_string(dave));
    EXPECT_EQ(text(acd_agent_names(resultset())), "");
    EXPECT_EQ(text(acd_agent_names(set_of({bob, alice}))), "40, 41");
}

TEST_F(acd_test, agent_lists)
{
    struct row {
        const char* list;
        const char* agents;
    } const rows[] = {
        {"*", "[20,21,23,24]"},
        {"4[01]", "[20,21]"},
        {"42  nobody", "[23]"},
        {"70 43", "[24]"},  // the queue itself is no extension
        {"", "[]"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.list);
        EXPECT_EQ(ids(acd_resolve_agent_list(domain, str(r.list))), r.agents);
    }
    set(col::acds::all_agents, "40");
    set(col::acds::pool1, "41");
    EXPECT_EQ(ids(acd_all_agents(domain, queue)), "[20]");  // pool 1 has no condition
    set(col::acds::cond1, "calls");
    EXPECT_EQ(ids(acd_all_agents(domain, queue)), "[20,21]");
    EXPECT_TRUE(acd_is_agent(bob, queue));
    EXPECT_FALSE(acd_is_agent(carol, queue));
}

TEST_F(acd_test, login_and_logout_rules)
{
    set(col::acds::all_agents, "40 41");
    EXPECT_TRUE(acd_agent_logged_in(alice, queue));  // a new agent is logged in
    EXPECT_TRUE(acd_agent_logged_in_any(alice));
    EXPECT_FALSE(acd_agent_logged_in(carol, queue));

    // Minimum staff: one other agent logged in is below 2.
    set(col::acds::minstaff, "2");
    EXPECT_FALSE(acd_agent_logout(alice, queue, true));
    EXPECT_TRUE(logged("Agent 40 attempted to to log out from 70, but the minimum number of 2 agents in the queue "
                       "does not allow that"));
    EXPECT_TRUE(acd_agent_logged_in(alice, queue));
    EXPECT_TRUE(acd_agent_logout(alice, queue, false));
    EXPECT_FALSE(acd_agent_logged_in(alice, queue));
    EXPECT_EQ(cell(tbl_extensions, alice, col::extensions::loggedout), "60");

    // The login record of the logout.
    const resultset rows = tbl_login.find_all(str("e"), str(alice, 0));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(text(tbl_login.get(*rows.begin(), str("g"))), "60");
    EXPECT_EQ(text(tbl_login.get(*rows.begin(), str("a"))), "false");
    EXPECT_EQ(text(tbl_login.get(*rows.begin(), str("r"))), "login");

    // A second queue and a limit of one queue per agent.
    account(61, "acds", "71");
    tbl_acds.set(61, col::acds::all_agents, str("40"), save::later);
    tbl_extensions.set(alice, col::extensions::num_acds, str("1"), save::later);
    acd_build_login_cache(alice);
    EXPECT_TRUE(acd_agent_logged_in(alice, 61));
    EXPECT_FALSE(acd_agent_login(alice, queue, true));
    EXPECT_TRUE(logged("Agent 40 is allowed to login to only 1 ACD but is already logged into 1 ACD"));
    tbl_extensions.set(alice, col::extensions::num_acds, str("0"), save::later);
    EXPECT_FALSE(acd_agent_login(alice, queue, true));
    tbl_extensions.set(alice, col::extensions::num_acds, str(), save::later);
    EXPECT_TRUE(acd_agent_login(alice, queue, true));
    EXPECT_EQ(cell(tbl_extensions, alice, col::extensions::loggedout), "");
    EXPECT_EQ(cell(tbl_users, alice, col::users::acdani), "60");
    EXPECT_EQ(ids(acd_agent_logged_in_acds(alice)), "[60,61]");

    // Jumping in: only a name the queue's patterns allow, added for good.
    EXPECT_FALSE(acd_agent_login(carol, queue, true));
    EXPECT_TRUE(logged("Agent 42 is not part of jump in-out setting of 70"));
    set(col::acds::jump, "4[2-3]");
    EXPECT_TRUE(acd_agent_login(carol, queue, true));
    EXPECT_EQ(cell(tbl_acds, queue, col::acds::all_agents), "40 41 42");
    EXPECT_TRUE(acd_agent_logged_in(carol, queue));
}

TEST_F(acd_test, login_keep_time_of_zero_keeps_the_new_row)
{
    set(col::acds::all_agents, "40");
    tbl_domains.set(domain, col::domains::login_keep, str("0"), save::later);
    acd_record_login(alice, queue, str("login"), true);
    acd_record_login(alice, queue, str("login"), false);
    EXPECT_EQ(tbl_login.find_all(str("e"), str(alice, 0)).size(), 2);
    // A keep time of one second drops the rows older than that, not the new.
    tbl_domains.set(domain, col::domains::login_keep, str("1s"), save::later);
    for (const int row : tbl_login.find_all(str("e"), str(alice, 0)))
        tbl_login.set(row, str("t"), str("1000.000"), true);
    acd_record_login(alice, queue, str("login"), true);
    EXPECT_EQ(tbl_login.find_all(str("e"), str(alice, 0)).size(), 1);
}

TEST_F(acd_test, availability_refusals)
{
    set(col::acds::all_agents, "40");
    registration(alice, "<sip:40@192.0.2.5:5060>");
    const int call = queued_call();
    EXPECT_TRUE(acd_agent_available(call, queue, str("40"), alice, 5));

    tbl_extensions.set(alice, col::extensions::dnd, str("true"), save::later);
    EXPECT_FALSE(acd_agent_available(call, queue, str("40"), alice, 5));
    EXPECT_TRUE(logged("Extension 40 is on DND"));
    tbl_extensions.set(alice, col::extensions::dnd, str(), save::later);

    // Wrap-up: 3.4 s ago is within 5 s, 4.6 s rounds to 5 and passes; an
    // end after now (written before a restart) is no wrap-up.
    const struct {
        int64_t ago_ms;
        bool available;
    } wraps[] = {{3400, false}, {4600, true}, {-60000, true}};
    for (const auto& w : wraps) {
        SCOPED_TRACE(w.ago_ms);
        tbl_extensions.set(alice, col::extensions::avail,
                           time_to_hex(time_ns(monotonic_now().value - w.ago_ms * 1000000)), save::later);
        EXPECT_EQ(acd_agent_available(call, queue, str("40"), alice, 5), w.available);
    }
    EXPECT_TRUE(logged("Extension 40 is in wrap-up time"));
    tbl_extensions.set(alice, col::extensions::avail, str(), save::later);

    // A leg of another call.
    const int other = new_call("attendant");
    new_leg(other, false, "900", alice);
    EXPECT_FALSE(acd_agent_available(call, queue, str("40"), alice, 5));
    EXPECT_TRUE(logged(text(format("Extension 40 has 1 more call (Call %d)", format_arg_int(other))).c_str()));
    new_leg(other, false, "901", alice);
    EXPECT_FALSE(acd_agent_available(call, queue, str("40"), alice, 5));
    EXPECT_TRUE(logged("Extension 40 has 2 more calls"));
}

TEST_F(acd_test, pool_conditions)
{
    const int call = queued_call();
    tbl_cobjs.set(call, col::cobjs::i7, format_seconds_ms(time_ms(time_ms::now().value - 31500)), save::later);
    struct row {
        const char* condition;
        const char* parameter;
        bool holds;
    } const rows[] = {
        {"wait", "30", true},    {"wait", "31", false},  {"ringing", "31", true}, {"ringing", "32", false},
        {"calls", "0", true},    {"calls", "1", false},  {"flag", "40", false},   {"flagn", "40", false},
        {"other", "1", false},   {"", "", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.condition) + " " + r.parameter);
        EXPECT_EQ(acd_pool_condition_met(domain, queue, call, str(r.condition), str(r.parameter)), r.holds);
    }
}

TEST_F(acd_test, waiting_time_estimate)
{
    const time_ms now = time_ms::now();
    auto ago = [&](int64_t seconds) { return text(format_seconds_ms(time_ms(now.value - seconds * 1000))); };
    struct row {
        std::string lastwait;
        int64_t estimate;
    } const rows[] = {
        {"40:" + ago(10) + " 70:" + ago(20) + " 100:" + ago(30), 70},
        {"40:" + ago(7200) + " 80:" + ago(7199), 80},
        {"50:" + ago(-100), 50},
        {"", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.lastwait);
        set(col::acds::lastwait, r.lastwait.c_str());
        EXPECT_EQ(acd_estimate_waiting_time(queue, now), r.estimate);
    }
    EXPECT_EQ(text(say_waiting_time(1, str())), "$a/pb_wait_time1.wav $a/bi_1.wav $a/pb_wait_time3.wav");
    EXPECT_EQ(text(say_waiting_time(2, str())), "$a/pb_wait_time1.wav $a/bi_2.wav $a/pb_wait_time2.wav");
    // The last four waits, oldest first.
    set(col::acds::lastwait, "");
    for (int i = 1; i <= 5; i++)
        acd_add_last_wait(queue, i, now);
    const std::string list = cell(tbl_acds, queue, col::acds::lastwait);
    EXPECT_EQ(list.rfind("2:", 0), 0u) << list;
    EXPECT_EQ(std::count(list.begin(), list.end(), ' '), 3);
}

TEST_F(acd_test, announcement_files)
{
    EXPECT_EQ(text(acd_announcement_path(412, str("0"))), "recordings/acd0_412.wav");
    EXPECT_EQ(text(acd_announcement_path_for_field(412, str("wavfile7"))), "recordings/acd7_412.wav");
    for (const char* field : {"wavfile", "wavfilex", "file7"})
        EXPECT_EQ(text(acd_announcement_path_for_field(412, str(field))), "") << field;
    struct row {
        const char* file;
        const char* played;
    } const rows[] = {
        {"recordings/acd2_60.wav", "recordings/acd2_60.wav"},
        {"welcome", "$a/welcome.wav"},
        {"welcome.wav", "$a/welcome.wav"},
        {"/etc/passwd", ""},
        {"../secret.wav", ""},
        {"recordings/acd2_61.wav", ""},
        {"", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        set(str("wavfile2"), r.file);
        EXPECT_EQ(text(acd_announcement_file(domain, queue, str("2"))), r.played);
    }
    EXPECT_TRUE(logged("wavfile2 \"/etc/passwd\" is neither its own recording nor a prompt name"));
    // A flag that names no account leaves the file on.
    set(str("wavfile2"), "welcome");
    set(str("flag2"), "noflag");
    EXPECT_EQ(text(acd_announcement_file(domain, queue, str("2"))), "$a/welcome.wav");
}

TEST_F(acd_test, failed_attempts_of_placed_calls)
{
    set(col::acds::cumt, "3");
    const int call = queued_call();
    const int entry = tbl_outbounds.new_row(false);
    struct row {
        const char* atts;
        const char* before;
        const char* status_letter;
        const char* after;
    } const rows[] = {
        {"2", "Trying", "P", ""},
        {"3", "Trying", "P", "Error"},
        {"1", "Trying", "U", "Trying"},
        // A served callback is not called again.
        {"1", "Ok", "P", "Ok"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.atts) + " " + r.before + " " + r.status_letter);
        tbl_outbounds.set(entry, str("atts"), str(r.atts), false);
        tbl_outbounds.set(entry, str("status"), str(r.before), true);
        acd_call c(call, 0);
        c.outbound_entry = entry;
        c.outbound_attempt_failed(str(r.status_letter));
        EXPECT_EQ(text(tbl_outbounds.get(entry, str("status"))), r.after);
    }
}

TEST_F(acd_test, next_waiting_call)
{
    const int older = queued_call();
    const int newer = queued_call();
    tbl_cobjs.set(older, col::cobjs::i7, str("1000.000"), save::later);
    tbl_cobjs.set(newer, col::cobjs::i7, str("2000.000"), save::later);
    EXPECT_EQ(acd_call(newer, 0).select_next_call(0), older);
    EXPECT_EQ(acd_call(newer, 0).select_next_call(older), newer);
    // While another call rings, nobody goes next unless calls ring in
    // parallel.
    const int ringing = queued_call("ringing");
    EXPECT_EQ(acd_call(newer, 0).select_next_call(0), 0);
    tbl_acds.set(queue, col::acds::parallel_ring, str("true"), save::later);
    EXPECT_EQ(acd_call(newer, 0).select_next_call(0), older);
    (void)ringing;
}

TEST_F(acd_test, entry_refusals_and_night_service)
{
    struct row {
        const char* maxcall;
        const char* action;
        const char* flag;
        const char* night;
        const char* state;
        const char* reason;
    } const rows[] = {
        {"0", "reject", "", "", "", "max"},
        {"0", "play_audio", "", "", "rejecting", "max"},
        {"", "", "", "", "next", ""},
        // Without an action the limit holds at every stage instead: the call
        // (connected at entry) is over it and waits.
        {"0", "", "", "", "waiting", ""},
        {"", "", "#t", "", "next", ""},   // a word without destination
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.maxcall) + " " + r.action + " " + r.flag);
        set(col::acds::maxcall, r.maxcall);
        set(col::acds::max_call_action, r.action);
        set(col::acds::flag, r.flag);
        set(col::acds::night, r.night);
        const int call = queued_call("");
        start_call_application(call, call_start{call_start_kind::queue, 0, 0, 0, false, str(), 0});
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), r.state);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::tr), r.reason);
        tbl_cobjs.delete_row(call);  // the next row starts with an empty queue
    }
    EXPECT_TRUE(logged("Maximum calls 0 reached, rejecting call"));
    EXPECT_TRUE(logged("Next stage in 70 has no agents available"));
}

TEST_F(acd_test, the_entry_list_names_welcome_waiting_time_callback_and_position)
{
    set(str("wavfile0"), "welcome");
    set(col::acds::readwait, "1");
    set(col::acds::offer_callback, "5");
    set(col::acds::readpos, "true");
    const time_ms now = time_ms::now();
    set(col::acds::lastwait, text(format("120:%s 100:%s", format_arg_str(format_seconds_ms(now)),
                                         format_arg_str(format_seconds_ms(now))))
                                 .c_str());
    const int ahead = queued_call("waiting");
    tbl_cobjs.set(ahead, col::cobjs::i7, str("1000.000"), save::later);
    const int call = queued_call("");
    take_posted_commands();
    start_call_application(call, call_start{call_start_kind::queue, 0, 0, 0, false, str(), 0});
    std::string played;
    for (const caller_dialog_command& c : dialog_commands())
        if (!c.list.empty() && played.empty())
            played = c.list;
    // The "$a/" items reach the server half in the call's language folder.
    EXPECT_EQ(played, "space10 audio_en/welcome.wav space10 audio_en/pb_wait_time1.wav audio_en/bi_2.wav "
                      "audio_en/pb_wait_time2.wav audio_en/mb_leave_callback_number.wav audio_en/bi_press_5.wav "
                      "space10 audio_en/pb_one_caller_ahead.wav");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "init");
}

TEST_F(acd_test, waiting_announcements_take_turns)
{
    set(str("wavfile2"), "second");
    set(str("wavfile5"), "fifth");
    set(col::acds::gap_time, "4");
    const int call = queued_call("waiting");
    std::vector<std::string> prompts;
    for (int i = 0; i < 5; i++) {
        acd_call c(call, 0);
        c.timeout(str("mute"), str());
        prompts.push_back(text(c.next_prompt));
    }
    EXPECT_EQ(prompts, (std::vector<std::string>{"$a/second.wav", "$a/fifth.wav", "$a/second.wav", "$a/fifth.wav",
                                                 "$a/second.wav"}));
    // Nothing to say: no prompt and nothing armed.
    set(str("wavfile2"), "");
    set(str("wavfile5"), "");
    acd_call quiet(call, 0);
    quiet.timeout(str("mute"), str());
    EXPECT_EQ(text(quiet.next_prompt), "");
    // The position is read when it changed, else the next announcement.
    set(col::acds::readpos, "true");
    set(str("wavfile3"), "third");
    const int first = queued_call("waiting");
    tbl_cobjs.set(first, col::cobjs::i7, str("1000.000"), save::later);
    tbl_cobjs.set(call, col::cobjs::i7, str("2000.000"), save::later);
    tbl_cobjs.set(call, col::cobjs::i1, str(), save::later);
    std::vector<std::string> spoken;
    for (int i = 0; i < 3; i++) {
        acd_call c(call, 0);
        c.timeout(str("mute"), str());
        spoken.push_back(text(c.next_prompt));
    }
    EXPECT_EQ(spoken, (std::vector<std::string>{"$a/pb_one_caller_ahead.wav", "$a/third.wav", "$a/third.wav"}));
}

TEST_F(acd_test, the_end_of_announcements_rearms_the_gap)
{
    set(col::acds::gap_time, "4");
    const int call = queued_call("waiting");
    acd_call(call, 0).playback_end();
    EXPECT_TRUE(has_call_callback(call, str("mute")));
}

TEST_F(acd_test, a_typed_callback_number_keeps_its_first_digits)
{
    const int call = queued_call("cbent");
    for (int i = 0; i < 40; i++)
        acd_call(call, 0).caller_dtmf(str("7"), 0);
    const json_value request(tbl_cobjs.get(call, col::cobjs::i2));
    EXPECT_EQ(json_get_string(request, str("number")).length(), 32);
    // "#" with nothing typed plays the invalid-number prompt.
    const int empty = queued_call("cbent");
    take_posted_commands();
    acd_call(empty, 0).caller_dtmf(str("#"), 0);
    bool invalid = false;
    for (const caller_dialog_command& c : dialog_commands())
        invalid |= c.list == "audio_en/aa_callback_invalid.wav audio_en/aa_callback_cancel.wav space50";
    EXPECT_TRUE(invalid);
    EXPECT_EQ(cell(tbl_cobjs, empty, col::cobjs::is), "cbent");
}

TEST_F(acd_test, watchers_calls_json_and_memory_report)
{
    // A watcher whose connection is gone is dropped at the next notice.
    acd_containers().acd_change_subs.clear();
    acd_watch_changes(queue, 987654321, true);
    EXPECT_EQ(text(acd_meminfo()), "{\"tried_outbound\":0,\"user_logged_into\":0,\"acd_change_subs\":1,\"acd_cache\":0}");
    acd_send_user_change(queue);
    EXPECT_TRUE(acd_containers().acd_change_subs.empty());

    const int shown = queued_call("waiting");
    tbl_cobjs.set(shown, col::cobjs::i8, str("red blue"), save::later);
    tbl_cobjs.set(shown, col::cobjs::missed, str("20 21"), save::later);
    tbl_cobjs.set(shown, col::cobjs::ia, str(bob, 0), save::later);
    const int hidden = queued_call("waiting");
    tbl_cobjs.set(hidden, col::cobjs::nolog, str("true"), save::later);
    const std::string json = text(acd_calls_json(queue));
    EXPECT_EQ(json.rfind("{\"name\":\"70\",\"now\":", 0), 0u) << json;
    EXPECT_NE(json.find(text(format("\"calls\":[{\"id\":%d,\"pickup\":", format_arg_int(shown)))), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"state\":\"waiting\",\"lang\":\"\",\"color\":\"red\",\"missed\":[\"40\",\"41\"],"
                        "\"extension\":\"41\"}]}"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.find(text(format("\"id\":%d,", format_arg_int(hidden)))), std::string::npos) << json;
}

TEST_F(acd_test, a_withheld_caller_types_a_callback_number_and_it_is_called_later)
{
    // Every number goes out through a trunk of the domain.
    tbl_dial_plan.clear();
    tbl_dial_plan_entry.clear();
    const int trunk = tbl_trunks.new_row(false);
    tbl_trunks.set(trunk, col::trunks::name, str("outside"), save::later);
    tbl_trunks.set(trunk, col::trunks::domain, str(domain, 0), save::later);
    tbl_trunks.set(trunk, str("type"), str("static"), save::later);
    const int plan = tbl_dial_plan.new_row(false);
    tbl_dial_plan.set(plan, col::dial_plan::name, str("outside"), save::later);
    tbl_dial_plan.set(plan, col::dial_plan::domain, str(domain, 0), save::later);
    const int entry = tbl_dial_plan_entry.new_row(false);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::id, str(plan, 0), save::later);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::preference, str("10"), save::later);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::trunk, str(trunk, 0), save::later);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::pattern, str("*"), save::later);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::replacement, str("*"), save::later);
    tbl_domains.set(domain, col::domains::default_dialplan, str(plan, 0), save::later);
    set(col::acds::offer_callback, "5");

    const int call = new_call("acd", "\"Anonymous\" <sip:anonymous@anonymous.invalid>", "<sip:70@calls.example.com>");
    tbl_cobjs.set(call, col::cobjs::iu, str(queue, 0), save::later);
    tbl_cobjs.set(call, col::cobjs::is, str("waiting"), save::later);
    tbl_cobjs.set(call, col::cobjs::i7, str("1234.500"), save::later);
    new_leg(call, true, "700");
    for (const char* key : {"5", "0", "3", "0", "1", "2", "#"})
        acd_call(call, 0).caller_dtmf(str(key), 0);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "cbreq");
    EXPECT_TRUE(logged("Check if 03012 can call back on dial plan outside"));
    acd_call(call, 0).caller_dtmf(str("1"), 0);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "cbcon");
    const int request = tbl_outbounds.find_first(str("user"), str(queue, 0));
    ASSERT_GT(request, 0);
    EXPECT_EQ(text(tbl_outbounds.get(request, str("number"))), "03012");
    EXPECT_EQ(text(tbl_outbounds.get(request, str("pos"))), "1234.500");
    EXPECT_EQ(text(tbl_outbounds.get(request, str("status"))), "");
    // Asked again for the same number: the request is reset, not doubled.
    const int again = queued_call("cbent");
    tbl_cobjs.set(again, col::cobjs::i2, str("{\"state\":\"waiting\",\"number\":\"03012\",\"name\":\"\",\"var2\":\"\"}"),
                  save::later);
    acd_call(again, 0).caller_dtmf(str("#"), 0);
    acd_call(again, 0).caller_dtmf(str("1"), 0);
    EXPECT_EQ(tbl_outbounds.find_all(str("user"), str(queue, 0)).size(), 1);
    tbl_cobjs.delete_row(again);
    tbl_cobjs.delete_row(call);

    // The keep-alive places it once an agent can take it, also with the
    // queue's lines not logged (the agents are then asked only when a
    // request waits).
    set(col::acds::all_agents, "40");
    registration(alice, "<sip:40@192.0.2.5:5060>");
    set_log_level(fac_app, str("4"));
    acd_place_callbacks(queue);
    set_log_level(fac_app, str("9"));
    EXPECT_EQ(text(tbl_outbounds.get(request, str("atts"))), "1");
    EXPECT_NE(text(tbl_outbounds.get(request, str("status"))), "");
    // With no request waiting, a tick still names the members that are no
    // extension while that line is logged.
    set(col::acds::all_agents, "40 nobody");
    acd_place_callbacks(queue);
    EXPECT_TRUE(logged("[ACD 70] Account nobody is not an extension"));
    EXPECT_EQ(text(tbl_outbounds.get(request, str("atts"))), "1");
}

TEST_F(acd_test, spam_is_dropped_or_sent_to_the_anonymous_destination)
{
    const int dropped = queued_call("");
    tbl_cobjs.set(dropped, col::cobjs::score, str("black"), save::later);
    start_call_application(dropped, call_start{call_start_kind::queue, 0, 0, 0, false, str(), 0});
    EXPECT_TRUE(logged("[ACD 70] Caller +12125550100 is on black list, dropping the call"));
    EXPECT_EQ(cell(tbl_cobjs, dropped, col::cobjs::is), "");

    set(col::acds::acd_anonymous_dest, "41");
    const int sent = queued_call("");
    tbl_cobjs.set(sent, col::cobjs::score, str("black"), save::later);
    start_call_application(sent, call_start{call_start_kind::queue, 0, 0, 0, false, str(), 0});
    EXPECT_TRUE(logged("[ACD 70] Call being redirected to 41 because of SPAM detection"));
    EXPECT_EQ(cell(tbl_cobjs, sent, col::cobjs::tr), "ra");
    EXPECT_NE(cell(tbl_cobjs, sent, col::cobjs::type), "acd");
}

TEST_F(acd_test, closing_redirects_the_waiting_calls_oldest_first)
{
    const int newer = queued_call("waiting");
    const int older = queued_call("next");
    const int ringing = queued_call("ringing");
    tbl_cobjs.set(newer, col::cobjs::i7, str("2000.000"), save::later);
    tbl_cobjs.set(older, col::cobjs::i7, str("1000.000"), save::later);
    acd_close_queue(queue, str("41"));
    EXPECT_TRUE(logged("Closing ACD"));
    for (const int call : {newer, older})
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::tr), "admin") << call;
    EXPECT_EQ(cell(tbl_cobjs, ringing, col::cobjs::tr), "");
}

TEST_F(acd_test, migration_moves_escalation_agents_into_a_free_pool)
{
    set(col::acds::escagents, "41 42");
    set(col::acds::esctime, "30");
    set(col::acds::cond1, "calls");
    acd_migrate(domain, queue);
    EXPECT_EQ(cell(tbl_acds, queue, col::acds::pool2), "41 42");
    EXPECT_EQ(cell(tbl_acds, queue, col::acds::cond2), "ringing");
    EXPECT_EQ(cell(tbl_acds, queue, col::acds::parm2), "30");
    EXPECT_EQ(cell(tbl_acds, queue, col::acds::escagents), "");
    EXPECT_EQ(cell(tbl_acds, queue, col::acds::esctime), "");
    // No free pool: the columns stay and the line says so.
    for (const char* cond : {"cond1", "cond2", "cond3", "cond4", "cond5"})
        set(str(cond), "calls");
    set(col::acds::escagents, "43");
    set(col::acds::esctime, "10");
    acd_migrate(domain, queue);
    EXPECT_EQ(cell(tbl_acds, queue, col::acds::escagents), "43");
    EXPECT_TRUE(logged("Could not update ACD 70 escalation agents"));
}

TEST_F(acd_test, a_campaign_tick_tries_each_pending_number_once)
{
    set(col::acds::callup, "true");
    set(col::acds::cuma, "0");
    set(col::acds::cumw, "5");
    set(col::acds::cumt, "3");
    std::vector<int> rows;
    for (const char* number : {"+12125550101", "+12125550102"}) {
        const int row = tbl_outbounds.new_row(false);
        tbl_outbounds.set(row, str("number"), str(number), false);
        tbl_outbounds.set(row, str("user"), str(queue, 0), true);
        rows.push_back(row);
    }
    // A callback request is not a campaign number.
    const int callback = tbl_outbounds.new_row(false);
    tbl_outbounds.set(callback, str("number"), str("+12125550103"), false);
    tbl_outbounds.set(callback, str("pos"), str("1000.000"), false);
    tbl_outbounds.set(callback, str("status"), str("Ok"), false);
    tbl_outbounds.set(callback, str("user"), str(queue, 0), true);
    acd_outbound_tick();
    EXPECT_TRUE(logged("ACD \"70\" <sip:70@calls.example.com>: Check calling up") || logged(": Check calling up"));
    for (const int row : rows)
        EXPECT_EQ(text(tbl_outbounds.get(row, str("atts"))), "1") << row;
    EXPECT_EQ(text(tbl_outbounds.get(callback, str("atts"))), "");
    // Suspended: nothing more is tried.
    set(col::acds::cudis, "true");
    for (const int row : rows)
        tbl_outbounds.set(row, str("status"), str(), true);
    acd_outbound_tick();
    for (const int row : rows)
        EXPECT_EQ(text(tbl_outbounds.get(row, str("atts"))), "1") << row;
}

TEST_F(acd_test, colours_states_and_missed_agents)
{
    const int call = queued_call("ringing");
    // Resuming after a hold: a two-word colour keeps its second word, one
    // word is cleared.
    {
        acd_call c(call, 0);
        c.color = str("red blue");
        c.hold(false, false);
        EXPECT_EQ(text(c.color), "blue blue");
        c.color = str("red");
        c.hold(false, false);
        EXPECT_EQ(text(c.color), "");
    }
    // The same state again changes nothing and logs nothing.
    {
        acd_call c(call, 0);
        c.set_state(str("ringing"));
        EXPECT_FALSE(logged("Go from state ringing to state ringing"));
    }
    // A wait colour rule is armed on entering "waiting"; a ringing colour
    // timer that fires after the ringing has stopped changes nothing.
    set(col::acds::cond1, "wait");
    set(col::acds::parm1, "30");
    set(col::acds::color1, "orange");
    {
        acd_call c(call, 0);
        c.set_state(str("waiting"));
        EXPECT_TRUE(has_call_callback(call, str("wait 30")));
        c.timeout(str("ringing 10"), str("green green"));
        EXPECT_EQ(text(c.color), "");
        c.timeout(str("wait 30"), str("orange orange"));
        EXPECT_EQ(text(c.color), "orange orange");
        c.timeout(str("holding"), str("grey orange"));
        EXPECT_EQ(text(c.color), "grey orange");
    }
    // An agent who rang exactly the threshold has not missed the call; one
    // millisecond more has, and is listed once.
    tbl_cobjs.set(call, col::cobjs::is, str("ringing"), save::later);
    const int leg = new_leg(call, false, "800", bob);
    const time_ms now = time_ms::now();
    tbl_legs.set(leg, col::legs::ring, format_seconds_ms(time_ms(now.value - 2000)), save::later);
    {
        acd_call c(call, 0);
        c.record_missed(leg, now, str());
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::missed), "");
        c.record_missed(leg, time_ms(now.value + 1), str());
        c.record_missed(leg, time_ms(now.value + 5), str());
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::missed), std::to_string(bob));
    }
}

// A colour rule recolours the call only when its condition is set, is not
// one of the timed ones, names a colour other than the call's, and is met.
TEST_F(acd_test, colour_rules_apply_when_set_met_and_new)
{
    const int call = queued_call();
    struct rule_case {
        const char* cond;
        const char* parm;
        const char* colour;
        const char* before;
        const char* after;
    };
    const rule_case cases[] = {
        {"", "-1", "blue", "red", "red"},             // no condition
        {"wait", "-1", "blue", "red", "red"},         // timed: armed elsewhere
        {"ringing", "-1", "blue", "red", "red"},      // timed: armed elsewhere
        {"calls", "-1", "", "red", "red"},            // no colour
        {"calls", "-1", "blue", "blue", "blue"},      // the call's colour already
        {"calls", "1000", "blue", "red", "red"},      // not met
        {"calls", "-1", "blue", "red", "blue"},       // met
        {"flagn", "nosuchflag", "blue", "", ""},      // an unknown flag is not met
    };
    for (const rule_case& c : cases) {
        for (int n = 1; n <= 5; n++) {
            set(acd_rule(n).cond, "");
            set(acd_rule(n).color, "");
        }
        // The rule's place in the list does not matter.
        for (int n : {1, 5}) {
            set(acd_rule(n).cond, c.cond);
            set(acd_rule(n).parm, c.parm);
            set(acd_rule(n).color, c.colour);
            acd_call queued(call, 0);
            queued.color = str(c.before);
            queued.update_color();
            EXPECT_EQ(text(queued.color), c.after) << c.cond << " " << c.parm << " " << c.colour << " rule " << n;
            set(acd_rule(n).cond, "");
            set(acd_rule(n).color, "");
        }
    }
}

// The call's columns are written back as their texts; an event that
// changed nothing leaves the row as it was, its change stamp included.
TEST_F(acd_test, the_call_row_is_written_back_only_where_a_field_changed)
{
    const int call = queued_call();
    tbl_cobjs.set(call, col::cobjs::i4, str("007"), save::later);
    {
        acd_call c(call, 0);
        EXPECT_EQ(c.caller_contact, 7);
        c.caller_contact = 7;
        c.outbound_entry = -12;
        c.confirm_pending = true;
        c.queued_at = time_ms(uint64_t(1734400000) * 1000 + 5);
        c.color = str("red");
    }
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i4), "7");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i5), "-12");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i6), "true");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i7), "1734400000.005");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i7), text(format_seconds_ms(time_ms(uint64_t(1734400000) * 1000 + 5))));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i8), "red");
    const uint64_t stamp = tbl_cobjs.row_stamp(call);
    { acd_call unchanged(call, 0); }
    EXPECT_EQ(tbl_cobjs.row_stamp(call), stamp);
    {
        acd_call c(call, 0);
        c.confirm_pending = false;
        c.queued_at = time_ms(999);
    }
    EXPECT_NE(tbl_cobjs.row_stamp(call), stamp);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i6), "false");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i7), "0.999");
}

// The list of the last waits keeps three of the blank-separated items
// before the new one, however the blanks fell.
TEST_F(acd_test, the_last_waits_keep_three_items_and_add_the_new_one)
{
    const time_ms now(uint64_t(1734400000) * 1000 + 250);
    struct row {
        const char* before;
        const char* after;
    } const rows[] = {
        {"", "9:1734400000.250"},
        {"a", "a 9:1734400000.250"},
        {"  a   b ", "a b 9:1734400000.250"},
        {"a b c", "a b c 9:1734400000.250"},
        {" a  b c d  e ", "c d e 9:1734400000.250"},
        {"   ", "9:1734400000.250"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.before);
        set(col::acds::lastwait, r.before);
        acd_add_last_wait(queue, 9, now);
        EXPECT_EQ(cell(tbl_acds, queue, col::acds::lastwait), r.after);
    }
}

// A connected agent is mailed only when the queue mails its agents, has a
// template and the agent has an address.
TEST_F(acd_test, an_agents_answer_stops_the_callers_music_once_and_connects_the_call)
{
    const int call = queued_call("ringing");
    const std::string caller_port = std::to_string(call);
    const int leg = new_leg(call, false, ("8" + caller_port).c_str(), bob);
    take_posted_commands();
    respond(leg, 200, "OK");
    // The music commands to the caller's port, as "[source] level step":
    // the answer fades the music out once, then joining the two legs gives
    // the port its full level.
    std::vector<std::string> music;
    for (const recorded_message& m : take_posted_commands())
        if (m.tag == cmd_set_mohfile && text(tlv_element(m.value, tlv_port_number)) == caller_port)
            music.push_back("[" + text(tlv_element(m.value, 82)) + "] " + text(tlv_element(m.value, 81)) + " " +
                            text(tlv_element(m.value, 80)));
    EXPECT_EQ(music, (std::vector<std::string>{"[] 0 -512", "[] 65536 0"}));
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "connected");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::ia), std::to_string(bob));
}

// The music commands to the caller's port when the greeting is over and
// the call enters the queue, as "level step": with an agent free the call
// rings at once and the music stays off, with none it starts once.
TEST_F(acd_test, entering_the_queue_starts_the_music_only_when_no_agent_rings_at_once)
{
    registration(alice, "<sip:40@192.0.2.5:5060>");
    struct row {
        const char* agents;
        const char* state;
        std::vector<std::string> music;
    } const rows[] = {
        {"", "next", {"65536 4"}},
        {"40", "ringing", {"0 -512"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.agents);
        set(col::acds::all_agents, r.agents);
        const int call = queued_call("init");
        const std::string caller_port = std::to_string(call);
        take_posted_commands();
        acd_call(call, 0).playback_end();
        std::vector<std::string> music;
        for (const recorded_message& m : take_posted_commands())
            if (m.tag == cmd_set_mohfile && text(tlv_element(m.value, tlv_port_number)) == caller_port)
                music.push_back(text(tlv_element(m.value, 81)) + " " + text(tlv_element(m.value, 80)));
        EXPECT_EQ(music, r.music);
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), r.state);
        for (const int leg : tbl_legs.find_all(col::legs::ref, str(call, 0)))
            tbl_legs.delete_row(leg);
        tbl_cobjs.delete_row(call);
    }
}

// Moving agents through a list the moves wrote keeps every other agent in
// its place, wherever the one moved stood.
TEST_F(acd_test, moves_through_a_written_usage_list)
{
    const int call = queued_call();
    const std::string a = std::to_string(alice), b = std::to_string(bob), c = std::to_string(carol),
                      d = std::to_string(dave);
    set(col::acds::usage, (a + " " + b + " " + c).c_str());
    const struct {
        int agent;
        std::string usage;
    } moves[] = {
        {alice, b + " " + c + " " + a},            // first, read from the text
        {dave, b + " " + c + " " + a + " " + d},   // not named yet
        {carol, b + " " + a + " " + d + " " + c},  // in the middle
        {bob, a + " " + d + " " + c + " " + b},    // first
        {bob, a + " " + d + " " + c + " " + b},    // already last
        {alice, d + " " + c + " " + b + " " + a},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.agent);
        acd_call(call, 0).move_agent_to_end(queue, m.agent);
        EXPECT_EQ(cell(tbl_acds, queue, col::acds::usage), m.usage);
    }
    // A list naming an agent twice is written anew, with the agent once.
    set(col::acds::usage, (a + " " + b + " " + a).c_str());
    acd_call(call, 0).move_agent_to_end(queue, bob);
    acd_call(call, 0).move_agent_to_end(queue, alice);
    EXPECT_EQ(cell(tbl_acds, queue, col::acds::usage), b + " " + a);
}

TEST_F(acd_test, the_connect_mail_needs_the_queue_switch_a_template_and_an_address)
{
    struct row {
        const char* ecf;
        const char* ecc;
        const char* address;
        bool mailed;
    } const rows[] = {
        {"true", "Call from $from", "bob@example.com", true},
        {"false", "Call from $from", "bob@example.com", false},
        {"true", "", "bob@example.com", false},
        {"true", "Call from $from", "", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.ecf) + " [" + r.ecc + "] " + r.address);
        set(col::acds::ecf, r.ecf);
        set(col::acds::ecc, r.ecc);
        set_account_setting(bob, col::extensions::email_address, str(r.address));
        const int call = queued_call("ringing");
        const int leg = new_leg(call, false, ("8" + std::to_string(call)).c_str(), bob);
        hold_queued_mails();
        acd_call(call, 0).connect_agent(leg);
        ASSERT_EQ(queued_mails().size(), r.mailed ? 1u : 0u);
        if (r.mailed) {
            EXPECT_EQ(text(queued_mails()[0].to), "<bob@example.com>");
        }
        tbl_cobjs.delete_row(call);
    }
}

}  // namespace
