// Forwarding and cell phones through the whole program: extension 40 calls
// 41, whose forwarding rules send the call on to extension 42 or to an
// outside number behind a sipp trunk; 41's cell phone behind the trunk
// rings after its delay. The call handler serves the calls as registered.
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "key_capture_fixture.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "support/missing_tool.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

const char* const trunk_address = "127.0.0.6";

class call_forwarding : public sipp_road_test {
protected:
    struct outcome {
        int final_code = 0;  // the INVITE's final answer, 0 when none came
        bool passed = false; // the scenario ran to its end
        std::string output;
    };

    // Extensions 40, 41 and 42, the trunk "carrier" at trunk_port that
    // takes every outside number, and 41's settings (written as the pages
    // write them). False on failure.
    bool prepare(int trunk_port, const std::map<std::string, std::string>& settings,
                 const std::map<std::string, std::string>& domain_cells = {})
    {
        const std::string peer = std::string(trunk_address) + ":" + std::to_string(trunk_port);
        domain = prepare_call_tables(
            "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}},
            {{"carrier", trunk_address, "", "<outbound_proxy>sip:" + peer + "</outbound_proxy>"}}, domain_cells);
        if (domain <= 0)
            return false;
        ctrl_run_mutex.lock("call_forwarding", 1);
        route_every_number_to(domain, tbl_trunks.first());
        for (const char* name : {"40", "41", "42"})
            set_account_setting(find_account(domain, str(name)), str("mb_enable"), str("false"));
        b_account = find_account(domain, str("41"));
        for (const auto& [column, value] : settings)
            set_account_setting(b_account, str(column.c_str()), str(value.c_str()));
        ctrl_run_mutex.unlock("call_forwarding", 2);
        return true;
    }

    // 40 calls the number; an answered call plays its stream and hangs up.
    // (phone_call_out.xml: the program's INFOs, such as the identity of
    // the party that answered, are answered, and "answered" counts as 200.)
    outcome call(const std::string& number, const std::string& scenario = "phone_call_out.xml")
    {
        return call_from("40", "127.0.0.1", number, scenario);
    }
    // The caller's number from the address: 40 from loopback, an outside
    // number from the trunk's address.
    outcome call_from(const std::string& caller, const std::string& address, const std::string& number,
                      const std::string& scenario = "phone_call_out.xml")
    {
        const std::string log = "caller-" + std::to_string(++calls) + ".log";
        outcome o;
        o.output = run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + scenario + " -s " + number +
            " -key to_user " + number + " -key from " + caller + " -key from_host example.com -key to_host example.com"
            " -key extra 'Subject: call' -au " + caller + " -ap secret-" + caller + " -auth_uri " + number +
            "@example.com -m 1 -t u1 -i " + address + " -p 0 -mi " + address + " -mp " + std::to_string(free_udp_port()) +
            " -recv_timeout 90000 -timeout 150s -nostdin -trace_logs -log_file " + log + " 2>&1; echo \"exit=$?\"");
        o.passed = o.output.find("exit=0") != std::string::npos;
        const std::string text = read_whole(log);
        const size_t at = text.find("final=");
        if (at != std::string::npos)
            o.final_code = std::stoi(text.substr(at + 6));
        else if (text.find("answered") != std::string::npos)
            o.final_code = 200;
        o.output += "\n--- log:\n" + text;
        return o;
    }

    void expect_nothing_left(served_pbx& server)
    {
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; },
                               60000))
            << "cobjs " << server.row_count("cobjs") << " legs " << server.row_count("legs") << output();
    }

    // The user's phone registered from a free port and waiting there for
    // the call (scenario), its trace in log.
    std::unique_ptr<sipp_run> registered_phone(const std::string& user, const std::string& scenario,
                                               const std::string& log)
    {
        const int port = free_udp_port();
        register_phone(user, port);
        return phone(scenario, port, free_udp_port(), log);
    }

    // The trunk's far end at trunk_port taking one call (scenario), its
    // trace in "trunk.log".
    std::unique_ptr<sipp_run> trunk_peer(int trunk_port, const std::string& scenario = "trunk_answer_uas.xml")
    {
        return sipp_trunk_peer(scenario, trunk_address, trunk_port, 1, "trunk.log", 90, 150);
    }

    // A call that rang two phones, both done with it.
    struct rung {
        outcome o;
        std::unique_ptr<sipp_run> b, other;
    };
    // 40's call to 41 while 41's phone (b_scenario, "phone-b.log") and
    // the other (42's phone or the trunk's far end) ring.
    rung call_41_ringing(std::unique_ptr<sipp_run> other, const std::string& b_scenario = "phone_cancelled.xml")
    {
        rung r;
        r.b = registered_phone("41", b_scenario, "phone-b.log");
        r.other = std::move(other);
        r.o = call("41");
        r.b->join();
        r.other->join();
        return r;
    }

    // Whether the peer ran its scenario to its end; if not, its output, its
    // trace (log) and the program's log.
    ::testing::AssertionResult ran_through(const sipp_run& peer, const std::string& log)
    {
        if (peer.passed())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << peer.output << read_whole(log) << output();
    }

    // Whether the trunk's first INVITE ("trunk.log") asks for the number
    // and, unless from is empty, has a From line that begins with from;
    // if not, each part missing and the INVITE.
    ::testing::AssertionResult trunk_invite_is(const std::string& number, const std::string& from = "")
    {
        const std::string invite = first_invite(read_whole("trunk.log"));
        std::string missing;
        if (invite.find("INVITE sip:" + number + "@") == std::string::npos)
            missing += "no request for " + number + "\n";
        if (!from.empty() && invite.find("\nFrom: " + from) == std::string::npos)
            missing += "no From: " + from + "\n";
        if (missing.empty())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << missing << invite;
    }

    // The trunk passes the call's Diversion on as it stands ("{rfc}").
    static bool tell_the_carrier_of_forwardings()
    {
        ctrl_run_mutex.lock("call_forwarding", 9);
        const int trunk = tbl_trunks.first();
        if (trunk > 0)
            tbl_trunks.set(trunk, col::trunks::hd, str("{rfc}"), save::now);
        ctrl_run_mutex.unlock("call_forwarding", 10);
        return trunk > 0;
    }

    // Whether the trunk's first INVITE has the header line; if not, the
    // INVITE.
    static ::testing::AssertionResult trunk_invite_has(const std::string& line)
    {
        const std::string invite = first_invite(read_whole("trunk.log"));
        if (invite.find("\n" + line + "\r\n") != std::string::npos || invite.find("\n" + line + "\n") != std::string::npos)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no " << line << "\n" << invite;
    }

    int domain = 0;
    int b_account = 0;
    int calls = 0;
};

}  // namespace

// 41 rings and does not answer: after its no-answer time the ringing
// phone is cancelled and 42 rings and answers.
TEST_F(call_forwarding, no_answer_forwarding_rings_the_target_after_the_time)
{
    ASSERT_TRUE(prepare(free_udp_port(), {{"cfn", "42"}, {"cfn_timeout", "3"}}));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const rung r = call_41_ringing(registered_phone("42", "phone_answer.xml", "phone-c.log"));
    EXPECT_EQ(r.o.final_code, 200) << r.o.output << output();
    EXPECT_TRUE(ran_through(*r.b, "phone-b.log"));
    EXPECT_TRUE(ran_through(*r.other, "phone-c.log"));
    expect_nothing_left(server);
}

// 41 forwards on no answer to an outside number: after the time the trunk
// is called with that number and the caller is connected to it.
TEST_F(call_forwarding, no_answer_forwarding_to_an_outside_number_goes_through_the_trunk)
{
    const int trunk_port = free_udp_port();
    ASSERT_TRUE(prepare(trunk_port, {{"cfn", "2125550199"}, {"cfn_timeout", "3"}}));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const rung r = call_41_ringing(trunk_peer(trunk_port));
    EXPECT_EQ(r.o.final_code, 200) << r.o.output << output();
    EXPECT_TRUE(ran_through(*r.b, "phone-b.log"));
    EXPECT_TRUE(ran_through(*r.other, "trunk.log"));
    EXPECT_TRUE(trunk_invite_is("2125550199", "\"40\" <sip:40@"));
    expect_nothing_left(server);
}

// The carrier is told on whose behalf and why a forwarded call comes
// ("{rfc}" Diversion): 41's address with the reason of the rule that
// forwarded it.
TEST_F(call_forwarding, the_carrier_is_told_that_41_forwarded_every_call)
{
    const int trunk_port = free_udp_port();
    ASSERT_TRUE(prepare(trunk_port, {{"cfa", "2125550199"}}));
    ASSERT_TRUE(tell_the_carrier_of_forwardings());
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("41", free_udp_port());
    auto far_end = trunk_peer(trunk_port);
    const outcome o = call("41");
    far_end->join();
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    EXPECT_TRUE(ran_through(*far_end, "trunk.log"));
    EXPECT_TRUE(trunk_invite_is("2125550199", "\"40\" <sip:40@"));
    EXPECT_TRUE(trunk_invite_has("Diversion: <sip:41@example.com>;reason=\"unconditional\""));
    expect_nothing_left(server);
}

TEST_F(call_forwarding, the_carrier_is_told_that_41_did_not_answer)
{
    const int trunk_port = free_udp_port();
    ASSERT_TRUE(prepare(trunk_port, {{"cfn", "2125550199"}, {"cfn_timeout", "2"}}));
    ASSERT_TRUE(tell_the_carrier_of_forwardings());
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const rung r = call_41_ringing(trunk_peer(trunk_port));
    EXPECT_EQ(r.o.final_code, 200) << r.o.output << output();
    EXPECT_TRUE(ran_through(*r.other, "trunk.log"));
    EXPECT_TRUE(trunk_invite_has("Diversion: <sip:41@example.com>;reason=\"no-answer\""));
    expect_nothing_left(server);
}

// 41's phone refuses the call as busy, and the busy forwarding sends it to
// the carrier, which learns why.
TEST_F(call_forwarding, the_carrier_is_told_that_41_was_busy)
{
    const int trunk_port = free_udp_port();
    ASSERT_TRUE(prepare(trunk_port, {{"cfb", "2125550199"}}));
    ASSERT_TRUE(tell_the_carrier_of_forwardings());
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const rung r = call_41_ringing(trunk_peer(trunk_port), "extcall_trunk_486_uas.xml");
    EXPECT_EQ(r.o.final_code, 200) << r.o.output << output();
    EXPECT_TRUE(ran_through(*r.other, "trunk.log"));
    EXPECT_TRUE(trunk_invite_has("Diversion: <sip:41@example.com>;reason=\"user-busy\""));
    expect_nothing_left(server);
}

// Click to dial from the desk tool for 40, whose click-to-dial calls ring
// its cell phone too ("cell_c2d"): the desk phone and the cell phone behind
// the trunk ring, the cell phone answers and the desk phone is cancelled,
// and 41 is called and connected to the cell phone.
TEST_F(call_forwarding, click_to_dial_rings_the_cell_phone_beside_the_desk_phone)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int trunk_port = free_udp_port();
    ASSERT_TRUE(prepare(trunk_port, {}));
    ctrl_run_mutex.lock("call_forwarding", 11);
    const int a_account = find_account(domain, str("40"));
    for (const auto& [name, value] : {std::pair{"cell_c2d", "true"}, {"cell_dis", "2125550141"}, {"web_pass", "webpw-40"}})
        set_account_setting(a_account, str(name), str(value));
    ctrl_run_mutex.unlock("call_forwarding", 12);
    served_pbx server([] {});
    const int http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    auto desk = registered_phone("40", "phone_cancelled.xml", "phone-a.log");
    const int c_port = free_udp_port();
    register_phone("41", c_port);
    auto c = phone("phone_answer_hangs_up.xml", c_port, free_udp_port(), "phone-c.log");
    auto far_end = trunk_peer(trunk_port, "phone_answer_reinvited.xml");

    const std::string base = "'http://127.0.0.1:" + std::to_string(http_port);
    ASSERT_TRUE(wait_until([&] {
        return run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + base + "/img/none.png'") == "404";
    }, 60000)) << output();
    const std::string status = run_command("curl -s -o page.txt -w '%{http_code}' --max-time 30 " + base +
                                           "/remote_call.htm?user=40@example.com&password=webpw-40&dest=41&connect=true'");
    // The page itself is not installed here: the call is placed all the same.
    EXPECT_NE(status, "401") << read_whole("page.txt");
    std::string c_call;
    ASSERT_TRUE(wait_until([&] { return !(c_call = logged_call_id("phone-c.log")).empty(); }, 90000))
        << read_whole("phone-c.log") << read_whole("trunk.log") << output();
    nudge(c_port, c_call);
    c->join();
    far_end->join();
    desk->join();
    EXPECT_TRUE(ran_through(*c, "phone-c.log"));
    EXPECT_TRUE(ran_through(*far_end, "trunk.log"));
    EXPECT_TRUE(ran_through(*desk, "phone-a.log"));
    EXPECT_TRUE(trunk_invite_is("2125550141"));
    expect_nothing_left(server);
}

// 41's cell phone calls in and 41 wants to be called back ("cell_callback"):
// it hears the hang-up prompt, hangs up, and is called back through the
// trunk; answering, it is connected to its callback destination, 42.
TEST_F(call_forwarding, a_cell_phone_that_calls_in_is_called_back_and_reaches_its_destination)
{
    const int trunk_port = free_udp_port();
    ASSERT_TRUE(prepare(trunk_port,
                        {{"cell_dis", "+4930555"}, {"cell_callback", "true"}, {"mb_pin", "1234"},
                         {"cell_callback_dest", "42"}},
                        {{"code_cm", "*88"}, {"trust_callerid", "true"}}));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int c_port = free_udp_port();
    register_phone("42", c_port);
    auto c = phone("phone_answer_hangs_up.xml", c_port, free_udp_port(), "phone-c.log");
    const int media = free_udp_port();
    const int socket = bound_udp_socket(media);
    ASSERT_GE(socket, 0);
    const int caller_port = free_udp_port();
    auto caller = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "trunk_call_ringing.xml -s 41" +
        " -key domain example.com -key rtp_port " + std::to_string(media) + " -cid_str cell-in@test" +
        " -m 1 -t u1 -i " + trunk_address + " -p " + std::to_string(caller_port) +
        " -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file caller.log");
    EXPECT_TRUE(wait_until([] { return read_whole("caller.log").find("ringing code=") != std::string::npos; }, 60000))
        << read_whole("caller.log") << output();
    // The cell phone takes the callback and stays on the line (the
    // program re-INVITEs it once 42 answers).
    auto far_end = trunk_peer(trunk_port, "phone_answer_reinvited.xml");
    nudge(caller_port, "cell-in@test", trunk_address);
    caller->join();
    close(socket);
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("caller.log");
    std::string c_call;
    ASSERT_TRUE(wait_until([&] { return !(c_call = logged_call_id("phone-c.log")).empty(); }, 90000))
        << read_whole("phone-c.log") << read_whole("trunk.log") << output();
    nudge(c_port, c_call);
    c->join();
    far_end->join();
    EXPECT_TRUE(ran_through(*far_end, "trunk.log"));
    EXPECT_TRUE(ran_through(*c, "phone-c.log"));
    EXPECT_TRUE(trunk_invite_is("004930555"));
    expect_nothing_left(server);
}

// Every call of 41 forwarded to an outside number: the trunk is called at
// once.
TEST_F(call_forwarding, unconditional_forwarding_to_an_outside_number_goes_through_the_trunk)
{
    const int trunk_port = free_udp_port();
    ASSERT_TRUE(prepare(trunk_port, {{"cfa", "2125550199"}}));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("41", free_udp_port());
    auto far_end = trunk_peer(trunk_port);
    const outcome o = call("41");
    far_end->join();
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    EXPECT_TRUE(ran_through(*far_end, "trunk.log"));
    EXPECT_TRUE(trunk_invite_is("2125550199", "\"40\" <sip:40@"));
    expect_nothing_left(server);
}

// 41's cell phone rings after "cell_time" seconds beside its desk phone
// and answers: the desk phone is cancelled.
TEST_F(call_forwarding, the_cell_phone_rings_after_its_delay_and_answers)
{
    const int trunk_port = free_udp_port();
    ASSERT_TRUE(prepare(trunk_port, {{"cell_dis", "2125550141"}, {"cell_time", "2"}, {"cfn_timeout", "30"}}));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const rung r = call_41_ringing(trunk_peer(trunk_port));
    EXPECT_EQ(r.o.final_code, 200) << r.o.output << output();
    EXPECT_TRUE(ran_through(*r.b, "phone-b.log"));
    EXPECT_TRUE(ran_through(*r.other, "trunk.log"));
    EXPECT_TRUE(trunk_invite_is("2125550141", "\"40\" <sip:40@"));
    expect_nothing_left(server);
}

// 41 has no phone registered: its forwarding when not registered sends
// the call to 42.
TEST_F(call_forwarding, forwarding_when_not_registered_rings_the_target)
{
    ASSERT_TRUE(prepare(free_udp_port(), {{"cfd", "42"}}));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    auto c = registered_phone("42", "phone_answer.xml", "phone-c.log");
    const outcome o = call("41");
    c->join();
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    EXPECT_TRUE(ran_through(*c, "phone-c.log"));
    expect_nothing_left(server);
}

// 41 and 42 forward to each other, first when not registered (neither
// phone is), then every call (both are): each loop ends with 482 and
// leaves nothing behind.
TEST_F(call_forwarding, forwarding_in_a_circle_ends_as_a_loop)
{
    ASSERT_TRUE(prepare(free_udp_port(), {{"cfd", "42"}}));
    ctrl_run_mutex.lock("call_forwarding", 3);
    const int c_account = find_account(domain, str("42"));
    set_account_setting(c_account, str("cfd"), str("41"));
    const int b_row = tbl_users.get(b_account, col::users::id).to_int();
    const int c_row = tbl_users.get(c_account, col::users::id).to_int();
    ctrl_run_mutex.unlock("call_forwarding", 4);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    {
        const outcome o = call("41", "phone_call.xml");
        EXPECT_EQ(o.final_code, 482) << o.output << output();
        expect_nothing_left(server);
    }
    ASSERT_TRUE(server.set_cell("extensions", b_row, "cfa", "42"));
    ASSERT_TRUE(server.set_cell("extensions", c_row, "cfa", "41"));
    register_phone("41", free_udp_port());
    register_phone("42", free_udp_port());
    {
        const outcome o = call("41", "phone_call.xml");
        EXPECT_EQ(o.final_code, 482) << o.output << output();
        expect_nothing_left(server);
    }
}

// 41 has a mailbox and forwards on no answer to 42, both after the same
// time: the forwarding is what 41 asked for, so 42 rings.
TEST_F(call_forwarding, no_answer_forwarding_wins_over_the_mailbox_of_the_same_time)
{
    ASSERT_TRUE(prepare(free_udp_port(), {{"cfn", "42"}, {"cfn_timeout", "3"}, {"mb_timeout", "3"}}));
    ctrl_run_mutex.lock("call_forwarding", 5);
    set_account_setting(find_account(domain, str("41")), str("mb_enable"), str(""));
    ctrl_run_mutex.unlock("call_forwarding", 6);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const rung r = call_41_ringing(registered_phone("42", "phone_answer.xml", "phone-c.log"));
    EXPECT_EQ(r.o.final_code, 200) << r.o.output << output();
    EXPECT_TRUE(ran_through(*r.other, "phone-c.log"));
    expect_nothing_left(server);
}

// 41 takes no second call ("cw" false) and rings for another call: 40's
// call is forwarded on busy to an outside number through the trunk.
TEST_F(call_forwarding, busy_forwarding_to_an_outside_number_goes_through_the_trunk)
{
    const int trunk_port = free_udp_port();
    ASSERT_TRUE(prepare(trunk_port, {{"cfb", "2125550177"}, {"cw", "false"}}));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    auto ringing = registered_phone("41", "phone_cancelled.xml", "ringing.log");
    const int held_caller = free_udp_port();
    auto held = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call_held.xml -s 41 -key from 42 -key domain example.com -au 42 -ap secret-42 -auth_uri "
        "41@example.com -cid_str ringing-call@test -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(held_caller) +
        " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file held.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("held.log").find("to-tag=") != std::string::npos; }, 60000))
        << read_whole("held.log") << output();
    auto far_end = trunk_peer(trunk_port);
    const outcome o = call("41");
    far_end->join();
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    EXPECT_TRUE(ran_through(*far_end, "trunk.log"));
    EXPECT_TRUE(trunk_invite_is("2125550177"));
    nudge(held_caller, "ringing-call@test");
    held->join();
    ringing->join();
    expect_nothing_left(server);
    // The trunk leg's record names 41, on whose behalf it was placed.
    bool recorded = false;
    for (const auto& r : server.records("cdrt"))
        recorded |= cell(r, "r") == "2125550177" && cell(r, "x") == std::to_string(b_account);
    EXPECT_TRUE(recorded) << output();
}

// A call from the trunk to 41, whose calls all go to an outside number:
// the forwarded call leaves through the trunk with the outside caller's
// number as its From.
TEST_F(call_forwarding, a_call_from_outside_forwarded_out_keeps_the_callers_number)
{
    const int trunk_port = free_udp_port();
    ASSERT_TRUE(prepare(trunk_port, {{"cfa", "2125550199"}}));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("41", free_udp_port());
    auto far_end = trunk_peer(trunk_port);
    const std::string said = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "trunk_call_answered_uac.xml -s 41 -key domain example.com -m 1 -t u1 -i " + trunk_address + " -p 0 -mi " +
        trunk_address + " -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 90s -nostdin -trace_logs -log_file caller.log 2>&1; echo \"exit=$?\"");
    far_end->join();
    EXPECT_NE(read_whole("caller.log").find("answered"), std::string::npos) << said << read_whole("caller.log") << output();
    EXPECT_TRUE(ran_through(*far_end, "trunk.log"));
    EXPECT_TRUE(trunk_invite_is("2125550199", "\"+4930555\" <sip:004930555@"));
    expect_nothing_left(server);
}

// 41 forwards on no answer to 40, and 40 calls 41: the forwarding to
// the caller itself is ignored, so 40's call gets 41's no-answer outcome
// after the time (no mailbox: 408) instead of ringing on.
TEST_F(call_forwarding, no_answer_forwarding_to_the_caller_ends_in_the_no_answer_outcome)
{
    ASSERT_TRUE(prepare(free_udp_port(), {{"cfn", "40"}, {"cfn_timeout", "3"}}, {{"camp_enabled", "false"}}));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    auto b = registered_phone("41", "phone_cancelled.xml", "phone-b.log");
    const auto began = std::chrono::steady_clock::now();
    const outcome o = call("41", "phone_call.xml");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    b->join();
    EXPECT_EQ(o.final_code, 408) << o.output << output();
    EXPECT_LT(seconds, 60) << o.output;
    EXPECT_TRUE(ran_through(*b, "phone-b.log"));
    expect_nothing_left(server);
}

// 41's phone refuses the call as busy (its own do-not-disturb key): the
// call takes 41's busy outcome, its forwarding on busy, and 42 answers.
TEST_F(call_forwarding, a_phone_refusing_the_call_as_busy_gives_the_busy_forwarding)
{
    ASSERT_TRUE(prepare(free_udp_port(), {{"cfb", "42"}}));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    {
        const rung r = call_41_ringing(registered_phone("42", "phone_answer.xml", "phone-c.log"),
                                      "extcall_trunk_486_uas.xml");
        EXPECT_EQ(r.o.final_code, 200) << r.o.output << output();
        EXPECT_TRUE(ran_through(*r.other, "phone-c.log"));
    }
    expect_nothing_left(server);
}

namespace {

// The cell phone's keys come from a packet capture that sipp plays.
class cell_confirmation : public call_forwarding {
protected:
    void SetUp() override
    {
        call_forwarding::SetUp();
        if (IsSkipped())
            return;
        if (run_command("sipp -v 2>&1").find("PCAP") == std::string::npos || geteuid() != 0)
            GTEST_SKIP() << "this sipp cannot play packet captures here (needs its PCAP build and root)";
    }
};

}  // namespace

// 41's cell phone rings with its desk phone and must confirm ("cell_conn"):
// it answers, hears the caller announced and presses 1; the desk phone is
// cancelled and the caller is connected to the cell phone.
TEST_F(cell_confirmation, the_cell_phone_that_confirms_with_1_takes_the_call)
{
    const int trunk_port = free_udp_port();
    ASSERT_TRUE(prepare(trunk_port, {{"cell_dis", "2125550141"}, {"cell_time", "0"}, {"cell_conn", "true"},
                                     {"cfn_timeout", "60"}}));
    key_capture("1", 25, 10).write("callee-keys.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const rung r = call_41_ringing(trunk_peer(trunk_port, "attendant_callee_keys.xml"));
    EXPECT_EQ(r.o.final_code, 200) << r.o.output << output();
    EXPECT_TRUE(ran_through(*r.b, "phone-b.log"));
    EXPECT_TRUE(ran_through(*r.other, "trunk.log"));
    EXPECT_TRUE(trunk_invite_is("2125550141"));
    expect_nothing_left(server);
}

// 41's hunt list names 42: both ring, 42 answers and 41's phone is
// cancelled.
TEST_F(call_forwarding, the_hunt_list_rings_along_and_its_member_takes_the_call)
{
    ASSERT_TRUE(prepare(free_udp_port(), {{"hunt", "42"}}));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const rung r = call_41_ringing(registered_phone("42", "phone_answer.xml", "phone-c.log"));
    EXPECT_EQ(r.o.final_code, 200) << r.o.output << output();
    EXPECT_TRUE(ran_through(*r.b, "phone-b.log"));
    EXPECT_TRUE(ran_through(*r.other, "phone-c.log"));
    expect_nothing_left(server);
}

// 41 forwards every call to itself (the pages take it): the forwarding
// cannot be followed, and the call takes 41's unavailable outcome once,
// its mailbox, instead of trying the same forwarding again until the
// redirection limit ends it with 482.
TEST_F(call_forwarding, forwarding_to_oneself_gives_the_unavailable_outcome)
{
    ASSERT_TRUE(prepare(free_udp_port(), {{"cfa", "41"}}));
    ctrl_run_mutex.lock("call_forwarding", 7);
    set_account_setting(b_account, str("mb_enable"), str(""));
    ctrl_run_mutex.unlock("call_forwarding", 8);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_TRUE(server.set_cell("domains", domain, "max_mb_duration", "1"));
    register_phone("41", free_udp_port());
    const outcome o = call("41", "phone_call_until_bye.xml");
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    EXPECT_NE(o.output.find("ended by the server"), std::string::npos) << o.output;
    const std::string log = output();
    size_t tries = 0;
    for (size_t at = log.find("Cannot redirect to myself"); at != std::string::npos;
         at = log.find("Cannot redirect to myself", at + 1))
        tries++;
    EXPECT_EQ(tries, 1u) << log;
    EXPECT_EQ(log.find("Too many redirections"), std::string::npos) << log;
    expect_nothing_left(server);
}
