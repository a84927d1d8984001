// Pickup and dialog watching through the whole program with sipp phones:
// while B rings for A, C dials the pickup code and B's number and takes the
// call, and B's ringing phone is cancelled; a watcher's subscription to B's
// dialog state is served and A's call changes that state, each change one
// NOTIFY.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unistd.h>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "system/threads.h"
#include "db/schema.h"
#include "db/table.h"
#include "call_taking_fixture.h"
#include "key_capture_fixture.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sip_digest_answer.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

namespace {

// Milliseconds since 1970 of a "seconds.milliseconds" stamp.
int64_t stamp_ms(const std::string& text)
{
    const size_t dot = text.find('.');
    if (text.empty() || dot == std::string::npos)
        return 0;
    return std::stoll(text.substr(0, dot)) * 1000 + std::stoll(text.substr(dot + 1));
}

// How often the text occurs in the whole.
int occurrences(const std::string& whole, const std::string& text)
{
    int n = 0;
    for (size_t at = whole.find(text); at != std::string::npos; at = whole.find(text, at + text.size()))
        n++;
    return n;
}

// The version attribute of a dialog-info document, -1 without one.
long document_version(const std::string& body)
{
    const size_t at = body.find(" version=\"", body.find("<dialog-info"));
    return at == std::string::npos ? -1 : std::strtol(body.c_str() + at + 10, nullptr, 10);
}

int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class pickup_road : public call_taking_test {
protected:
    // A's call to B has rung for more than a second: a younger call is not
    // taken from a ringing extension.
    static void wait_until_rung_long_enough(served_pbx& server)
    {
        ASSERT_TRUE(wait_until(
            [&] {
                const auto calls = server.records("cobjs");
                return calls.size() == 1 && server.row_count("legs") == 2 &&
                       stamp_ms(cell(calls[0], "ss")) > 0 && now_ms() - stamp_ms(cell(calls[0], "ss")) > 1500;
            },
            60000))
            << read_whole("a.log") << read_whole("output.txt");
    }
    // C took A's call (Call-ID call_a, from phone_a) from B: B's ringing
    // phone is cancelled (whether the program acknowledges its 487 in time
    // is the transaction layer's), C and A talk until A hangs up, which the
    // program passes on to C, and nothing of the call is left.
    void expect_taken_from_b(served_pbx& server, sipp_run& a, sipp_run& b, sipp_run& c, int phone_a,
                             const std::string& call_a)
    {
        EXPECT_TRUE(wait_until([&] { return read_whole("b.log").find("cancelled") != std::string::npos; }, 60000))
            << b.output << read_whole("b.log") << read_whole("output.txt");
        EXPECT_TRUE(wait_until(
            [&] {
                return read_whole("a.log").find("answered") != std::string::npos &&
                       read_whole("c.log").find("answered") != std::string::npos;
            },
            60000))
            << read_whole("a.log") << read_whole("c.log") << output();
        nudge(phone_a, call_a);
        a.join();
        c.join();
        EXPECT_NE(read_whole("a.log").find("hung up"), std::string::npos) << read_whole("a.log");
        EXPECT_NE(read_whole("c.log").find("ended by the program"), std::string::npos) << read_whole("c.log");
        b.join();
        EXPECT_TRUE(
            wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    }
};

// A key of user that watches the dialog state of watched (a user or a
// feature code); its files and its dialog's Call-ID are named after the
// user.
struct lamp {
    std::string user, watched;
    int port = 0;
    std::unique_ptr<sipp_run> run = nullptr;
    std::string log() const { return "lamp-" + user + ".log"; }
    std::string trace() const { return "lamp-" + user + ".msg"; }
    std::string call_id() const { return "lamp-" + user + "@test"; }
};

class dialog_watch_road : public pickup_road {
protected:
    // 40 (phone_a) calls 41 (phone_b), which answers; once the call is up,
    // 40 hangs up, and the program keeps no call or leg.
    void call_answered_and_hung_up(served_pbx& server, int phone_a, int phone_b, const std::string& call_id)
    {
        auto b = phone("phone_answer.xml", phone_b, free_udp_port(), "b.log");
        auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, call_id, "a.log");
        // The caller is told to hang up only once the call is answered: it
        // expects nothing else before its 200.
        const auto both_connected = [&] {
            int connected = 0;
            for (const auto& leg : server.records("legs"))
                connected += leg.count("state") && leg.at("state") == "connected";
            return connected == 2;
        };
        ASSERT_TRUE(wait_until(both_connected, 60000)) << read_whole("output.txt");
        // The legs are connected once the program has sent the caller its
        // 200; the caller takes the nudge only after it has read that 200.
        ASSERT_TRUE(wait_until([] { return read_whole("a.log").find("answered to-tag=") != std::string::npos; },
                               60000))
            << read_whole("a.log");
        nudge(phone_a, call_id);
        a->join();
        b->join();
        EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    }
    // Each lamp's key watches from a free port; started once each was told
    // the current state.
    void start_lamps(std::span<lamp> lamps)
    {
        for (lamp& l : lamps) {
            l.port = free_udp_port();
            ASSERT_NO_FATAL_FAILURE(start_watcher(l.run, l.user, l.watched, l.port, l.call_id(), l.log(), l.trace()));
        }
    }
    // Each lamp's key leaves its dialog, and its scenario ended well.
    static void end_lamps(std::span<lamp> lamps)
    {
        for (lamp& l : lamps) {
            SCOPED_TRACE(l.user);
            end_watcher(*l.run, l.port, l.call_id(), l.trace());
        }
    }
    // Each NOTIFY of the trace carried the next version, from 1: a
    // calculation that found that nothing changed sent none.
    static void expect_each_notify_a_new_version(const std::string& trace)
    {
        const std::vector<std::string> bodies = dialog_bodies(trace);
        for (size_t i = 0; i < bodies.size(); i++)
            EXPECT_EQ(document_version(bodies[i]), long(i + 1)) << bodies[i];
    }
};

// With the control half's tables held: the extension row of the domain's
// account.
int extension_of(int domain, const char* name)
{
    return tbl_users.get(find_account(domain, str(name)), col::users::id).to_int();
}

// With the control half's tables held: a group of the domain (its scope
// "specific" or "public") whose one member, user, it grants the right.
void grant_by_group(int domain, const char* scope, const char* user, const char* right)
{
    const int group = tbl_groups.new_row(true);
    tbl_groups.set(group, str("domain"), str(domain, 0), save::now);
    tbl_groups.set(group, str("scope"), str(scope), save::now);
    const int member = tbl_group_members.new_row(true);
    tbl_group_members.set(member, str("ref"), str(group, 0), save::now);
    tbl_group_members.set(member, str("user"), str(find_account(domain, str(user)), 0), save::now);
    const int permission = tbl_group_permissions.new_row(true);
    tbl_group_permissions.set(permission, str("ref"), str(group, 0), save::now);
    tbl_group_permissions.set(permission, str("name"), str(right), save::now);
}

// With the control half's tables held: the queue account of the domain
// with its settings; its account row.
int add_queue(int domain, const char* name, std::initializer_list<std::pair<const char*, const char*>> settings)
{
    const int queue = create_user(domain, 0, {str(name)}, str("acds"), true, false).to_int();
    const int row = tbl_acds.new_row(true);
    for (const auto& [setting, value] : settings)
        tbl_acds.set(row, str(setting), str(value), save::now);
    tbl_users.set(queue, col::users::id, str(row, 0), save::now);
    return queue;
}

}  // namespace

TEST_F(pickup_road, the_pickup_code_takes_a_ringing_call_and_cancels_the_ringing_phone)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {},
        {{"code_pickup", "*87"}});
    ASSERT_GT(domain, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port(), phone_c = free_udp_port();
    register_phones({{"40", phone_a}, {"41", phone_b}, {"42", phone_c}});
    auto b = phone("phone_cancelled.xml", phone_b, free_udp_port(), "b.log");
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, "picked@test", "a.log");
    ASSERT_NO_FATAL_FAILURE(wait_until_rung_long_enough(server));
    auto c = nudged_caller("phone_call_talk.xml", "42", "*8741", phone_c, "picking@test", "c.log");
    EXPECT_TRUE(served_pbx::output_has("Call pickup candidate", 60000)) << read_whole("output.txt");
    expect_taken_from_b(server, *a, *b, *c, phone_a, "picked@test");
    // The call's record names the phone that took it by its address, as it
    // names the caller's.
    std::map<std::string, std::string> addresses;
    ctrl_run_mutex.lock("pickup_road", 1);
    const std::string picker = std::to_string(find_account(domain, str("42")));
    const std::string caller = std::to_string(find_account(domain, str("40")));
    ctrl_run_mutex.unlock("pickup_road", 2);
    for (const auto& leg : server.records("cdre"))
        addresses[cell(leg, "u")] = cell(leg, "p");
    EXPECT_EQ(addresses[picker], "udp:127.0.0.1:" + std::to_string(phone_c)) << output();
    EXPECT_EQ(addresses[caller], "udp:127.0.0.1:" + std::to_string(phone_a)) << output();
}

// Two watchers subscribe to B's "dialog" event and stay: 42 may pick up
// B's calls, 43 only sees the lamp (a group grants it "pickup" towards no
// one). A calls B, B answers, A hangs up. 42's NOTIFYs show the call early
// with the pickup code as the remote target, then confirmed, then
// terminated in exactly one body; 43's never show early or a target. Every
// body is a valid RFC 4235 document, and every NOTIFY carries the next
// version: a calculation that logs that nothing changed sends none.
TEST_F(dialog_watch_road, watchers_see_a_call_early_confirmed_and_terminated_as_their_right_allows)
{
    const int domain = prepare_call_tables("example.com",
                                           {{"40", "secret-40", ""},
                                            {"41", "secret-41", ""},
                                            {"42", "secret-42", ""},
                                            {"43", "secret-43", ""}},
                                           {}, {{"code_pickup", "*87"}});
    ASSERT_GT(domain, 0);
    {
        ctrl_run_mutex.lock("dialog_watch_road", 1);
        grant_by_group(domain, "specific", "43", "pickup");
        ctrl_run_mutex.unlock("dialog_watch_road", 2);
    }
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phones({{"40", phone_a}, {"41", phone_b}});

    // The current state comes at once.
    lamp watchers[] = {{"42", "41"}, {"43", "41"}};
    ASSERT_NO_FATAL_FAILURE(start_lamps(watchers));
    ASSERT_NO_FATAL_FAILURE(call_answered_and_hung_up(server, phone_a, phone_b, "watched@test"));
    EXPECT_TRUE(served_pbx::output_has("Dialog state for user 41 has not changed", 60000)) << output();

    for (lamp& w : watchers) {
        SCOPED_TRACE(w.user);
        // 43's group grants it "pickup" towards no one.
        const bool may_pick_up = w.user == "42";
        // The end of the call has reached the watcher before it is told to
        // leave.
        EXPECT_TRUE(body_comes(w.trace(), "<state>terminated</state>")) << read_whole(w.trace());
        end_watcher(*w.run, w.port, w.call_id(), w.trace());
        expect_each_notify_a_new_version(w.trace());
        const std::vector<std::string> bodies = dialog_bodies(w.trace());
        int early = -1, confirmed = -1, terminated = -1, terminated_count = 0, targets = 0;
        for (size_t i = 0; i < bodies.size(); i++) {
            const std::string file = "body-" + w.user + "-" + std::to_string(i) + ".xml";
            write_whole(file, bodies[i]);
            const std::string checked =
                run_command("xmllint --noout --schema " + std::string(PBX_TEST_DATA) + "/pbx/dialog-info.xsd " + file + " 2>&1; echo \"exit=$?\"");
            EXPECT_NE(checked.find("exit=0"), std::string::npos) << checked << bodies[i];
            const int at = int(i);
            if (bodies[i].find("<state>early</state>") != std::string::npos && early < 0)
                early = at;
            if (bodies[i].find("<state>confirmed</state>") != std::string::npos && confirmed < 0)
                confirmed = at;
            if (bodies[i].find("<state>terminated</state>") != std::string::npos) {
                terminated_count++;
                terminated = at;
            }
            targets += occurrences(bodies[i], "<target ");
        }
        EXPECT_EQ(terminated_count, 1) << read_whole(w.trace());
        EXPECT_GT(confirmed, 0) << read_whole(w.trace());
        EXPECT_GT(terminated, confirmed) << read_whole(w.trace());
        if (may_pick_up) {
            EXPECT_GT(early, 0) << read_whole(w.trace());
            EXPECT_LT(early, confirmed) << read_whole(w.trace());
            EXPECT_NE(bodies[size_t(std::max(early, 0))].find("<target uri=\"sip:*8741@"), std::string::npos)
                << bodies[size_t(std::max(early, 0))];
        } else {
            EXPECT_EQ(early, -1) << read_whole(w.trace());
            EXPECT_EQ(targets, 0) << read_whole(w.trace());
        }
    }
}

// The lamps a phone keeps on its own feature codes subscribe to the bare
// code: 42's group pickup key watches "*87" (its pickup group names 41),
// 43's do-not-disturb key watches "*606" while its DND is on, 44's agent
// log-in key watches "*605". All are accepted and told their state at
// once: 43's lamp is lit, 44's dark, and 42's later shows A's call ringing
// at 41 as early with the pickup code as the remote target. A log-in lamp
// of one agent group ("*605" and the group) is told the agent's log-in to
// that group at once too: 45, logged into 70, lit; 46, logged out of 71,
// dark.
TEST_F(dialog_watch_road, the_lamps_on_a_phones_own_feature_codes_light)
{
    const int domain = prepare_call_tables("example.com",
                                           {{"40", "secret-40", ""},
                                            {"41", "secret-41", ""},
                                            {"42", "secret-42", ""},
                                            {"43", "secret-43", ""},
                                            {"44", "secret-44", ""},
                                            {"45", "secret-45", ""},
                                            {"46", "secret-46", ""}},
                                           {}, {{"code_pickup", "*87"}, {"code_dndt", "*606"}, {"code_agent_toggle", "*605"}});
    ASSERT_GT(domain, 0);
    {
        ctrl_run_mutex.lock("dialog_watch_road", 3);
        tbl_extensions.set(extension_of(domain, "42"), str("pickups"), str("41"), save::now);
        tbl_extensions.set(extension_of(domain, "43"), str("dnd"), str("true"), save::now);
        for (const auto& [name, agents] : {std::pair<const char*, const char*>{"70", "45"}, {"71", "46"}}) {
            const int acd = add_queue(domain, name, {{"all_agents", agents}});
            if (std::string(name) == "71")
                tbl_extensions.set(extension_of(domain, "46"), str("loggedout"), str(acd, 0), save::now);
        }
        ctrl_run_mutex.unlock("dialog_watch_road", 4);
    }
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phones({{"40", phone_a}, {"41", phone_b}});

    lamp lamps[] = {{"42", "*87"}, {"43", "*606"}, {"44", "*605"}, {"45", "*60570"}, {"46", "*60571"}};
    ASSERT_NO_FATAL_FAILURE(start_lamps(lamps));
    // 43's DND lamp is lit from the start.
    const std::vector<std::string> dnd = dialog_bodies(lamps[1].trace());
    ASSERT_FALSE(dnd.empty());
    EXPECT_NE(dnd[0].find("entity=\"sip:*606@example.com\""), std::string::npos) << dnd[0];
    EXPECT_NE(dnd[0].find("<dialog id=\"1\">"), std::string::npos) << dnd[0];
    EXPECT_NE(dnd[0].find("<state>confirmed</state>"), std::string::npos) << dnd[0];
    // 44's agent log-in lamp is dark: it is in no agent group.
    const std::vector<std::string> login = dialog_bodies(lamps[2].trace());
    ASSERT_FALSE(login.empty());
    EXPECT_NE(login[0].find("entity=\"sip:*605@example.com\""), std::string::npos) << login[0];
    EXPECT_EQ(login[0].find("<dialog "), std::string::npos) << login[0];
    const std::vector<std::string> group_in = dialog_bodies(lamps[3].trace());
    ASSERT_FALSE(group_in.empty());
    EXPECT_NE(group_in[0].find("entity=\"sip:*60570@example.com\""), std::string::npos) << group_in[0];
    EXPECT_NE(group_in[0].find("<state>confirmed</state>"), std::string::npos) << group_in[0];
    const std::vector<std::string> group_out = dialog_bodies(lamps[4].trace());
    ASSERT_FALSE(group_out.empty());
    EXPECT_NE(group_out[0].find("entity=\"sip:*60571@example.com\""), std::string::npos) << group_out[0];
    EXPECT_EQ(group_out[0].find("<dialog "), std::string::npos) << group_out[0];

    ASSERT_NO_FATAL_FAILURE(call_answered_and_hung_up(server, phone_a, phone_b, "lamp-call@test"));

    // 42's group pickup lamp saw the call ring at 41, with the bare pickup
    // code to take it.
    EXPECT_TRUE(body_comes(lamps[0].trace(), "<state>early</state>")) << read_whole(lamps[0].trace());
    for (const std::string& body : dialog_bodies(lamps[0].trace())) {
        EXPECT_NE(body.find("entity=\"sip:*87@example.com\""), std::string::npos) << body;
        if (body.find("<state>early</state>") != std::string::npos) {
            EXPECT_NE(body.find("<target uri=\"sip:*87@example.com\"/>"), std::string::npos) << body;
        }
    }
    end_lamps(lamps);
}

// Group pickup: 42's pickup group names 41. While B (41) rings for A, C
// (42) dials the bare pickup code and takes the call; B is cancelled.
TEST_F(pickup_road, the_bare_pickup_code_takes_a_call_ringing_in_the_users_group)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {},
        {{"code_pickup", "*87"}});
    ASSERT_GT(domain, 0);
    {
        ctrl_run_mutex.lock("pickup_road", 1);
        tbl_extensions.set(extension_of(domain, "42"), str("pickups"), str("41"), save::now);
        ctrl_run_mutex.unlock("pickup_road", 2);
    }
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port(), phone_c = free_udp_port();
    register_phones({{"40", phone_a}, {"41", phone_b}, {"42", phone_c}});
    auto b = phone("phone_cancelled.xml", phone_b, free_udp_port(), "b.log");
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, "group-picked@test", "a.log");
    ASSERT_NO_FATAL_FAILURE(wait_until_rung_long_enough(server));
    auto c = nudged_caller("phone_call_talk.xml", "42", "*87", phone_c, "group-picking@test", "c.log");
    expect_taken_from_b(server, *a, *b, *c, phone_a, "group-picked@test");
}

// A caller from the carrier waits in queue 70, whose only agent 41 is not
// there. 42, who may work the queue ("acd" right), dials the connect code
// and the caller's leg, as the call list offers it, and talks to the
// caller.
TEST_F(pickup_road, the_connect_code_takes_a_waiting_outside_caller_out_of_the_queue)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}},
        {{"carrier", "127.0.0.5", "", ""}}, {{"code_connect", "*601"}});
    ASSERT_GT(domain, 0);
    int queue = 0;
    {
        ctrl_run_mutex.lock("pickup_road", 5);
        queue = add_queue(domain, "70", {{"all_agents", "41"}, {"gap_time", "60"}, {"readpos", "true"}});
        grant_by_group(domain, "public", "42", "acd");
        ctrl_run_mutex.unlock("pickup_road", 6);
    }
    ASSERT_GT(queue, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_TRUE(served_pbx::output_has("Trunk 1 (carrier) is associated with the following addresses: 127.0.0.5",
                                       60000))
        << read_whole("output.txt");
    const int phone_a = free_udp_port(), phone_c = free_udp_port();
    register_phone("42", phone_c);
    const std::string call_a = "queued-outside@test";
    key_capture("", 5, 0).write("caller-keys-1.pcap");
    key_capture("", 5, 0).write("caller-keys-2.pcap");
    auto a = nudged_caller("attendant_caller_keys.xml", "+4930555", "70", phone_a, call_a, "a.log", "127.0.0.5");
    std::string caller_leg;
    ASSERT_TRUE(wait_until(
        [&] {
            const auto calls = server.records("cobjs");
            const auto legs = server.records("legs");
            if (calls.size() != 1 || legs.size() != 1 || cell(calls[0], "type") != "acd" ||
                (cell(calls[0], "is") != "waiting" && cell(calls[0], "is") != "next"))
                return false;
            caller_leg = cell(legs[0], "row");
            return !caller_leg.empty();
        },
        60000))
        << read_whole("a.log") << read_whole("output.txt");
    const std::string call_c = "connecting@test";
    auto c = nudged_caller("phone_call_talk.xml", "42", "*601" + caller_leg, phone_c, call_c, "c.log");
    EXPECT_TRUE(wait_until([&] { return one_call_of_two_legs(server); }, 60000))
        << read_whole("c.log") << read_whole("output.txt");
    EXPECT_TRUE(wait_until([&] { return read_whole("c.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("c.log");
    nudge(phone_c, call_c);
    c->join();
    a->join();
    EXPECT_TRUE(c->passed()) << c->output << read_whole("c.log");
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_NE(read_whole("a.log").find("ended by the program"), std::string::npos) << read_whole("a.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// The lamps of a hunt group and of its ringing member: hunt group 60
// rings 41 and lets its calls be taken from a ringing member
// ("ext_blink"). 43 watches the group, 44 watches 41. While A's call to
// the group rings 41, both lamps show it early with the pickup code and
// the watched name as the target, the caller as the remote party; 42
// dials the pickup code and the group's name (the group's lamp offers
// it) and takes the call, and 41 is cancelled.
TEST_F(dialog_watch_road, a_hunt_groups_ringing_call_lights_its_lamp_and_the_members_and_is_taken_from_it)
{
    const int domain = prepare_call_tables("example.com",
                                           {{"40", "secret-40", ""},
                                            {"41", "secret-41", ""},
                                            {"42", "secret-42", ""},
                                            {"43", "secret-43", ""},
                                            {"44", "secret-44", ""}},
                                           {}, {{"code_pickup", "*87"}});
    ASSERT_GT(domain, 0);
    {
        ctrl_run_mutex.lock("dialog_watch_road", 5);
        const int group = create_user(domain, 0, {str("60")}, str("hunts"), true, false).to_int();
        const int row = tbl_hunts.new_row(true);
        tbl_hunts.set(row, str("st1_ext"), str("41"), save::now);
        tbl_hunts.set(row, str("st1_dur"), str("60"), save::now);
        tbl_hunts.set(row, str("ext_blink"), str("true"), save::now);
        tbl_users.set(group, col::users::id, str(row, 0), save::now);
        for (const char* name : {"40", "41", "42"})
            tbl_extensions.set(extension_of(domain, name), str("mb_enable"), str("false"), save::now);
        ctrl_run_mutex.unlock("dialog_watch_road", 6);
    }
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port(), phone_c = free_udp_port();
    register_phones({{"40", phone_a}, {"41", phone_b}, {"42", phone_c}});

    lamp lamps[] = {{"43", "60"}, {"44", "41"}};
    ASSERT_NO_FATAL_FAILURE(start_lamps(lamps));
    auto b = phone("phone_cancelled.xml", phone_b, free_udp_port(), "b.log");
    const std::string call_a = "hunted@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "60", phone_a, call_a, "a.log");
    // Both lamps show the ringing call, with the code to take it.
    for (lamp& l : lamps) {
        SCOPED_TRACE(l.user);
        const std::string target = "<target uri=\"sip:*87" + l.watched + "@example.com\"/>";
        std::string early;
        EXPECT_TRUE(body_comes(l.trace(), "<state>early</state>", &early)) << read_whole(l.trace()) << output();
        EXPECT_NE(early.find("entity=\"sip:" + l.watched + "@example.com\""), std::string::npos) << early;
        EXPECT_NE(early.find("direction=\"recipient\""), std::string::npos) << early;
        EXPECT_NE(early.find(target), std::string::npos) << early;
        EXPECT_NE(early.find("<remote><identity display-name=\"40\">sip:40@example.com</identity>" + target + "</remote>"),
                  std::string::npos)
            << early;
    }
    auto c = nudged_caller("phone_call_talk.xml", "42", "*8760", phone_c, "hunt-picking@test", "c.log");
    expect_taken_from_b(server, *a, *b, *c, phone_a, call_a);
    // The group's lamp goes dark again: its last document lists no call
    // but the one that ended.
    EXPECT_TRUE(wait_until(
        [&] {
            const std::vector<std::string> bodies = dialog_bodies(lamps[0].trace());
            return !bodies.empty() && bodies.back().find("<state>early</state>") == std::string::npos &&
                   bodies.back().find("<state>confirmed</state>") == std::string::npos;
        },
        60000))
        << read_whole(lamps[0].trace());
    end_lamps(lamps);
}

// The lamp of a phone that places a call and holds it: 42 watches 40. 40's
// call to 41 shows as 40's own ("initiator", the Call-ID of 40's dialog);
// while 40 holds it the dialog stays confirmed and tells that 40 renders
// no media (its own URI as the local target with "+sip.rendering" "no");
// resumed, the local target is gone; hung up, the call shows terminated
// once.
TEST_F(dialog_watch_road, a_held_call_shows_on_the_holders_lamp_as_not_rendering)
{
    ASSERT_GT(prepare_call_tables("example.com",
                                  {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {},
                                  {}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int watch_port = free_udp_port();
    std::unique_ptr<sipp_run> watch;
    ASSERT_NO_FATAL_FAILURE(start_watcher(watch, "42", "40", watch_port, "held-watch@test", "watch.log", "watch.msg"));
    hold_phones phones;
    ASSERT_NO_FATAL_FAILURE(start_hold_phones(phones));
    const std::string call_id = "held-lamp@test";
    auto a = nudged_caller("phone_call_hold.xml", "40", "41", phones.phone_a, call_id, "a.log");
    std::string talking;
    ASSERT_TRUE(body_comes("watch.msg", "<state>confirmed</state>", &talking)) << read_whole("watch.msg") << output();
    EXPECT_NE(talking.find("call-id=\"" + call_id + "\""), std::string::npos) << talking;
    EXPECT_NE(talking.find("direction=\"initiator\""), std::string::npos) << talking;
    EXPECT_EQ(talking.find("<target "), std::string::npos) << talking;
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("answered to-tag=") != std::string::npos; }, 60000))
        << read_whole("a.log");

    nudge(phones.phone_a, call_id);
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("held") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    std::string held;
    EXPECT_TRUE(body_comes("watch.msg", "pname=\"+sip.rendering\" pval=\"no\"", &held))
        << read_whole("watch.msg") << output();
    EXPECT_NE(held.find("<state>confirmed</state>"), std::string::npos) << held;
    const size_t local = held.find("<local>");
    ASSERT_NE(local, std::string::npos) << held;
    EXPECT_EQ(held.find("<target uri=\"sip:41@example.com\"><param pname=\"+sip.rendering\" pval=\"no\"/></target>",
                        local),
              held.find("<target ", local))
        << held;
    const size_t held_count = dialog_bodies("watch.msg").size();

    nudge(phones.phone_a, call_id);
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("resumed") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    EXPECT_TRUE(wait_until(
        [&] {
            const std::vector<std::string> bodies = dialog_bodies("watch.msg");
            return bodies.size() > held_count && bodies.back().find("<state>confirmed</state>") != std::string::npos &&
                   bodies.back().find("+sip.rendering") == std::string::npos;
        },
        60000))
        << read_whole("watch.msg") << output();

    nudge(phones.phone_a, call_id);
    a->join();
    phones.b->join();
    close(phones.b_socket);
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    EXPECT_TRUE(wait_until(
        [&] { return dialog_bodies("watch.msg").back().find("<state>terminated</state>") != std::string::npos; },
        60000))
        << read_whole("watch.msg");
    end_watcher(*watch, watch_port, "held-watch@test", "watch.msg");
    expect_each_notify_a_new_version("watch.msg");
}

// The lamp of a queue: 42 watches queue 70, whose only agent 41 is not
// there. A's call waits in the queue: the lamp shows it confirmed with
// its Call-ID, A as the remote party and the queue as the local one; A
// hangs up, and the lamp shows the call terminated once.
TEST_F(dialog_watch_road, a_call_waiting_in_a_queue_shows_on_its_lamp_until_the_caller_hangs_up)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    {
        ctrl_run_mutex.lock("dialog_watch_road", 7);
        add_queue(domain, "70", {{"all_agents", "41"}, {"gap_time", "60"}});
        ctrl_run_mutex.unlock("dialog_watch_road", 8);
    }
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int watch_port = free_udp_port(), phone_a = free_udp_port();
    std::unique_ptr<sipp_run> watch;
    ASSERT_NO_FATAL_FAILURE(start_watcher(watch, "42", "70", watch_port, "queue-watch@test", "watch.log", "watch.msg"));
    register_phone("40", phone_a);
    const std::string call_a = "queued@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "70", phone_a, call_a, "a.log");
    std::string waiting;
    EXPECT_TRUE(body_comes("watch.msg", "<state>confirmed</state>", &waiting)) << read_whole("watch.msg") << output();
    EXPECT_NE(waiting.find("direction=\"recipient\""), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("call-id=\"" + call_a + "\""), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("<local><identity>sip:70@example.com</identity>"), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("<remote><identity display-name=\"40\">sip:40@example.com</identity></remote>"),
              std::string::npos)
        << waiting;
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("answered to-tag=") != std::string::npos; }, 60000))
        << read_whole("a.log");
    nudge(phone_a, call_a);
    a->join();
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    EXPECT_TRUE(wait_until(
        [&] {
            int terminated = 0;
            for (const std::string& body : dialog_bodies("watch.msg"))
                terminated += occurrences(body, "<state>terminated</state>");
            return terminated == 1;
        },
        60000))
        << read_whole("watch.msg");
    end_watcher(*watch, watch_port, "queue-watch@test", "watch.msg");
    expect_each_notify_a_new_version("watch.msg");
}

// A caller that withholds its identity ("Privacy: id") reaches the phone
// it calls as "Anonymous", and the lamp of that phone shows it the same
// way: 42, watching 41, sees the call ringing, answered and ended without
// ever learning that 40 placed it, while the ringing call still offers
// the code to take it.
TEST_F(dialog_watch_road, a_caller_that_withholds_its_identity_is_anonymous_on_the_lamps_too)
{
    ASSERT_GT(prepare_call_tables("example.com",
                                  {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {},
                                  {}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int watch_port = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", free_udp_port());
    register_phone("41", phone_b);
    std::unique_ptr<sipp_run> watch;
    ASSERT_NO_FATAL_FAILURE(start_watcher(watch, "42", "41", watch_port, "p-watch@test", "watch.log", "watch.msg"));
    auto b = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_answer.xml -m 1 -t u1 -i 127.0.0.1 -p " +
                                        std::to_string(phone_b) + " -mp " + std::to_string(free_udp_port()) +
                                        " -rtp_echo -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file b.log -trace_msg -message_file b.msg");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(phone_b); }, 60000));
    const std::string out = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                               "phone_call.xml -s 41 -key to_user 41 -key from 40 -key from_host example.com -key to_host example.com -key extra "
                               "'Privacy: id' -au 40 -ap secret-40 -auth_uri 41@example.com -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " +
                               std::to_string(free_udp_port()) +
                               " -recv_timeout 60000 -timeout 120s -aa -nostdin -trace_logs -log_file a.log 2>&1");
    b->join();
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    EXPECT_NE(read_whole("a.log").find("final=200"), std::string::npos) << out << read_whole("a.log");
    const std::string invite = read_whole("b.msg");
    const size_t at = invite.find("INVITE sip:");
    ASSERT_NE(at, std::string::npos) << invite;
    EXPECT_NE(sip_header(invite.substr(at), "From").find("sip:anonymous@anonymous.invalid"), std::string::npos)
        << invite;
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    EXPECT_TRUE(body_comes("watch.msg", "<state>terminated</state>")) << read_whole("watch.msg");
    end_watcher(*watch, watch_port, "p-watch@test", "watch.msg");
    int early = 0, calls = 0;
    for (const std::string& body : dialog_bodies("watch.msg")) {
        EXPECT_EQ(body.find("sip:40@"), std::string::npos) << body;
        EXPECT_EQ(body.find("display-name=\"40\""), std::string::npos) << body;
        if (body.find("<dialog ") == std::string::npos)
            continue;
        calls++;
        EXPECT_NE(body.find("<remote><identity display-name=\"Anonymous\">sip:anonymous@anonymous.invalid</identity>"),
                  std::string::npos)
            << body;
        if (body.find("<state>early</state>") != std::string::npos) {
            early++;
            EXPECT_NE(body.find("<target uri=\"sip:*8741@example.com\"/>"), std::string::npos) << body;
        }
    }
    EXPECT_GE(calls, 3) << read_whole("watch.msg");
    EXPECT_EQ(early, 1) << read_whole("watch.msg");
}

// Intercom lamps of 40 ("*90" and 40): 42's key comes while 40 is idle,
// 43's while 40 talks to 41. Each is told at once what 40's calls are then
// and follows them from there in one run of versions: 43's first document
// shows the call (not the idle state that 42's key found), and both end
// with the call terminated.
TEST_F(dialog_watch_road, an_intercom_lamp_that_comes_during_a_call_shows_the_call)
{
    ASSERT_GT(prepare_call_tables("example.com",
                                  {{"40", "secret-40", ""},
                                   {"41", "secret-41", ""},
                                   {"42", "secret-42", ""},
                                   {"43", "secret-43", ""}},
                                  {}, {{"code_intercom", "*90"}}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phones({{"40", phone_a}, {"41", phone_b}});

    lamp idle_key{"42", "*9040"};
    idle_key.port = free_udp_port();
    ASSERT_NO_FATAL_FAILURE(start_watcher(idle_key.run, idle_key.user, idle_key.watched, idle_key.port,
                                          idle_key.call_id(), idle_key.log(), idle_key.trace()));
    EXPECT_EQ(dialog_bodies(idle_key.trace()).front().find("<dialog "), std::string::npos)
        << read_whole(idle_key.trace());

    auto b = phone("phone_answer.xml", phone_b, free_udp_port(), "b.log");
    const std::string call_id = "intercom-lamp@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, call_id, "a.log");
    ASSERT_TRUE(wait_until([] { return read_whole("a.log").find("answered to-tag=") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    ASSERT_TRUE(body_comes(idle_key.trace(), "<state>confirmed</state>")) << read_whole(idle_key.trace());

    lamp busy_key{"43", "*9040"};
    busy_key.port = free_udp_port();
    ASSERT_NO_FATAL_FAILURE(start_watcher(busy_key.run, busy_key.user, busy_key.watched, busy_key.port,
                                          busy_key.call_id(), busy_key.log(), busy_key.trace()));
    const std::string first = dialog_bodies(busy_key.trace()).front();
    EXPECT_NE(first.find("entity=\"sip:*9040@example.com\""), std::string::npos) << first;
    EXPECT_NE(first.find("<state>confirmed</state>"), std::string::npos) << first;
    EXPECT_NE(first.find("call-id=\"" + call_id + "\""), std::string::npos) << first;

    nudge(phone_a, call_id);
    a->join();
    b->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    for (lamp* l : {&idle_key, &busy_key}) {
        SCOPED_TRACE(l->user);
        EXPECT_TRUE(wait_until(
            [&] { return dialog_bodies(l->trace()).back().find("<state>terminated</state>") != std::string::npos; },
            60000))
            << read_whole(l->trace());
        // Each document carries a higher version than the one before.
        const std::vector<std::string> bodies = dialog_bodies(l->trace());
        for (size_t i = 1; i < bodies.size(); i++)
            EXPECT_GT(document_version(bodies[i]), document_version(bodies[i - 1])) << bodies[i];
        end_watcher(*l->run, l->port, l->call_id(), l->trace());
    }
}

// The cell phone lamp of 41 ("*608" and 41) lights while 41 talks through
// its cell phone, which the trunk reaches, and goes dark when that call
// ends: the key is told each change, not only the state that 41 had when
// the key subscribed.
TEST_F(dialog_watch_road, a_cell_phone_lamp_follows_the_extensions_call_on_its_cell_phone)
{
    const char* const trunk_address = "127.0.0.6";
    const int trunk_port = free_udp_port();
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}},
        {{"carrier", trunk_address, "",
          "<outbound_proxy>sip:" + std::string(trunk_address) + ":" + std::to_string(trunk_port) +
              "</outbound_proxy>"}},
        {{"code_c3", "*608"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("dialog_watch_road", 9);
    route_every_number_to(domain, tbl_trunks.first());
    for (const char* name : {"40", "41", "42"})
        set_account_setting(find_account(domain, str(name)), str("mb_enable"), str("false"));
    const int b = find_account(domain, str("41"));
    set_account_setting(b, str("cell_dis"), str("2125550141"));
    set_account_setting(b, str("cell_time"), str("0"));
    ctrl_run_mutex.unlock("dialog_watch_road", 10);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port();
    register_phones({{"40", phone_a}});

    lamp cell_key{"42", "*60841"};
    cell_key.port = free_udp_port();
    ASSERT_NO_FATAL_FAILURE(start_watcher(cell_key.run, cell_key.user, cell_key.watched, cell_key.port,
                                          cell_key.call_id(), cell_key.log(), cell_key.trace()));
    EXPECT_EQ(dialog_bodies(cell_key.trace()).front().find("<dialog "), std::string::npos)
        << read_whole(cell_key.trace());

    auto far_end = sipp_trunk_peer("trunk_answer_uas.xml", trunk_address, trunk_port, 1, "trunk.log", 90, 150);
    const std::string call_id = "cell-lamp@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, call_id, "a.log");
    ASSERT_TRUE(wait_until([] { return read_whole("a.log").find("answered to-tag=") != std::string::npos; }, 60000))
        << read_whole("a.log") << read_whole("trunk.log") << output();
    std::string lit;
    EXPECT_TRUE(body_comes(cell_key.trace(), "<dialog id=\"1\">", &lit)) << read_whole(cell_key.trace()) << output();
    EXPECT_NE(lit.find("<state>confirmed</state>"), std::string::npos) << lit;

    nudge(phone_a, call_id);
    a->join();
    far_end->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    EXPECT_TRUE(wait_until(
        [&] {
            const std::vector<std::string> bodies = dialog_bodies(cell_key.trace());
            return bodies.size() > 1 && bodies.back().find("<dialog ") == std::string::npos;
        },
        60000))
        << read_whole(cell_key.trace());
    end_watcher(*cell_key.run, cell_key.port, cell_key.call_id(), cell_key.trace());
}
