// Hunt groups through the whole program: a caller dials the group's
// number, the stages ring the members' sipp phones one after the other,
// members that leave with their stage are cancelled, and the first member
// to answer talks with the caller; a hunt that nobody answers ends busy.
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class hunt_program : public sipp_road_test {
protected:
    // Extensions 40 (the caller), 41, 42 and 43 (the members) and the hunt
    // group "60" with the cells given. Returns the group's account.
    int prepare(const std::map<std::string, std::string>& cells,
                const std::map<std::string, std::string>& domain_settings = {})
    {
        domain = prepare_call_tables(
            "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}, {"43", "secret-43", ""}},
            {}, domain_settings);
        if (domain <= 0)
            return 0;
        const int group = add_account("60", "hunts", tbl_hunts, cells);
        for (const char* name : {"40", "41", "42", "43"})
            set_extension(name, "mb_enable", "false");
        return group;
    }
    int add_account(const char* number, const char* type, table& rows,
                    const std::map<std::string, std::string>& cells)
    {
        return add_typed_account(domain, number, type, rows, cells);
    }
    // The account of the extension.
    int account_of(const char* name)
    {
        ctrl_run_mutex.lock("hunt_program", 3);
        const int account = find_account(domain, str(name));
        ctrl_run_mutex.unlock("hunt_program", 4);
        return account;
    }
    // Sets a cell of the extension's own row (its settings).
    void set_extension(const char* name, const char* column, const char* value)
    {
        ctrl_run_mutex.lock("hunt_program", 5);
        tbl_extensions.set(tbl_users.get(account_of(name), col::users::id).to_int(), str(column), str(value),
                           save::now);
        ctrl_run_mutex.unlock("hunt_program", 6);
    }
    // Starts the program and registers the caller 40 from a free port.
    void start_with_caller(served_pbx& server)
    {
        ASSERT_NO_FATAL_FAILURE(start(server));
        register_phone("40", free_udp_port());
    }
    // Starts the program with its web service on a free port, given back
    // in http_port.
    void start_with_http(served_pbx& server, int& http_port)
    {
        http_port = free_tcp_port();
        ASSERT_NO_FATAL_FAILURE(
            start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    }
    // Registers the extension from a free port; returns the port.
    int registered(const char* name)
    {
        const int port = free_udp_port();
        register_phone(name, port);
        return port;
    }
    // A phone that answers on its port and echoes the media, its log in
    // <name>.log and its messages traced to <name>.msg.
    std::unique_ptr<sipp_run> traced_phone(int port, const std::string& name)
    {
        return phone("phone_answer.xml", port, free_udp_port(), name + ".log",
                     " -rtp_echo -trace_msg -message_file " + name + ".msg");
    }
    // Waits until the phone's scenario is over and checks that it ran as
    // written; a failure shows its output, its log and the program's log.
    static void expect_passed(sipp_run& run, const std::string& log)
    {
        run.join();
        EXPECT_TRUE(run.passed()) << run.output << read_whole(log) << output();
    }
    // The curl command of a click to hunt of the group 60 for the
    // destination, as the user given: it prints the HTTP status and writes
    // the body to body.txt.
    static std::string click_to_hunt(int http_port, const std::string& destination,
                                     const std::string& credentials = "admin:")
    {
        return "curl -s -o body.txt -w '%{http_code}' --max-time 30 -u '" + credentials + "' 'http://127.0.0.1:" +
               std::to_string(http_port) + "/rest/hunt/60@example.com/dial/" + destination + "'";
    }
    // The "state" of the table's last row as the program keeps it (a
    // group's round-robin memory, a service flag's state).
    static std::string last_state(served_pbx& server, const char* table)
    {
        std::string state;
        for (const auto& row : server.records(table))
            state = cell(row, "state");
        return state;
    }
    struct outcome {
        int final_code = 0;
        bool hung_up = false;
        std::string output;
    };
    // 40 calls the group from a media port; the caller plays its recorded
    // stream and hangs up.
    outcome call(const std::string& number, int media_port, const std::string& scenario = "phone_call.xml")
    {
        const std::string log = "caller-" + std::to_string(++calls) + ".log";
        outcome o;
        o.output = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                               scenario + " -s " + number + " -key to_user " + number +
                               " -key from 40 -key from_host example.com -key to_host example.com -key extra "
                               "'Subject: hunt' -au 40 -ap secret-40 -auth_uri " + number +
                               "@example.com -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " +
                               std::to_string(media_port) +
                               " -recv_timeout 60000 -timeout 120s -aa -nostdin -trace_logs -log_file " + log +
                               " 2>&1; echo \"exit=$?\"");
        const std::string text = read_whole(log);
        const size_t at = text.find("final=");
        if (at != std::string::npos)
            o.final_code = std::stoi(text.substr(at + 6));
        o.hung_up = text.find("hung up") != std::string::npos;
        o.output += "\n--- log:\n" + text;
        return o;
    }
    // 41 forwards every call to 43; the group 60 rings 41, following the
    // forwarding when follow is set.
    void forwarding_member(bool follow)
    {
        const int group = prepare({{"st1_ext", "41"}, {"st1_dur", "20"}, {"fra", follow ? "true" : ""}});
        ASSERT_GT(group, 0);
        set_extension("41", "cfa", "43");
        served_pbx server([] {});
        ASSERT_NO_FATAL_FAILURE(start_with_caller(server));
        registered("41");
        const int phone_43 = registered("43");
        std::unique_ptr<sipp_run> target;
        if (follow)
            target = phone("phone_answer.xml", phone_43, free_udp_port(), "target-43.log");
        const outcome o = call("60", free_udp_port());
        EXPECT_EQ(o.final_code, follow ? 200 : 486) << o.output << output();
        if (target)
            expect_passed(*target, "target-43.log");
        EXPECT_TRUE(calls_cleared(server)) << output();
    }
    int domain = 0;
    int calls = 0;
};

}  // namespace

// Stage 1 rings 41 and 42 for 3 seconds, stage 2 rings 42 and 43: when the
// stage changes 41 is cancelled, 42 rings on and 43 starts; 43 answers, 42
// is cancelled, the media flows both ways and the call leaves one record.
TEST_F(hunt_program, the_stages_ring_on_and_the_first_answer_takes_the_call)
{
    const bool capture_media = !run_command("command -v tshark").empty();
    const int group = prepare({{"st1_ext", "41 42"}, {"st1_dur", "3"}, {"st2_ext", "42 43"}, {"st2_dur", "20"}});
    ASSERT_GT(group, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_caller(server));
    const int phone_41 = registered("41"), phone_42 = registered("42"), phone_43 = registered("43");

    const int media_caller = free_udp_port(), media_43 = free_udp_port();
    std::unique_ptr<loopback_capture> capture;
    if (capture_media) {
        capture = std::make_unique<loopback_capture>("hunt.pcapng", "udp port " + std::to_string(media_caller) +
                                                                        " or udp port " + std::to_string(media_43));
        ASSERT_TRUE(capture->ready) << read_whole("capture.txt");
    }
    auto member_41 = phone("phone_cancelled.xml", phone_41, free_udp_port(), "member-41.log");
    auto member_42 = phone("phone_cancelled.xml", phone_42, free_udp_port(), "member-42.log");
    auto member_43 = phone("phone_answer.xml", phone_43, media_43, "member-43.log");

    const size_t records_before = server.records("cdr").size();
    const outcome o = call("60", media_caller);
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    EXPECT_TRUE(o.hung_up) << o.output;
    expect_passed(*member_41, "member-41.log");
    expect_passed(*member_42, "member-42.log");
    expect_passed(*member_43, "member-43.log");
    const std::string log = output();
    EXPECT_NE(log.find("Hunt 60: started 2 calls"), std::string::npos) << log;
    EXPECT_NE(log.find("Hunt 60: started 1 calls"), std::string::npos) << log;
    ASSERT_TRUE(calls_cleared(server)) << output();
    EXPECT_EQ(server.records("cdr").size(), records_before + 1) << output();
    if (capture) {
        capture->stop();
        const std::vector<rtp_stream> streams = rtp_streams("hunt.pcapng", {media_caller, media_43});
        const port_streams caller = streams_of_port(streams, media_caller), member = streams_of_port(streams, media_43);
        EXPECT_EQ(caller.from, 1) << describe_streams(streams);
        EXPECT_EQ(caller.to, 1) << describe_streams(streams);
        EXPECT_EQ(member.from, 1) << describe_streams(streams);
        EXPECT_EQ(member.to, 1) << describe_streams(streams);
    }
}

// Nobody answers and no final destination is set: the hunt ends busy.
TEST_F(hunt_program, an_unanswered_hunt_without_final_destination_ends_busy)
{
    const int group = prepare({{"st1_ext", "41"}, {"st1_dur", "2"}, {"st4_ext", ""}});
    ASSERT_GT(group, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_caller(server));
    auto member_41 = phone("phone_cancelled.xml", registered("41"), free_udp_port(), "member-41.log");

    const outcome o = call("60", free_udp_port());
    EXPECT_EQ(o.final_code, 486) << o.output << output();
    expect_passed(*member_41, "member-41.log");
    EXPECT_NE(output().find("Hunt: Last stage, no destination"), std::string::npos) << output();
    EXPECT_TRUE(calls_cleared(server)) << output();
}

// A linear hunt that overflows: stage 1 rings 41 for 2 seconds, stage 2
// holds only 42, who is in do-not-disturb and is passed over at once, and
// the final destination 43 answers the caller.
TEST_F(hunt_program, an_unanswered_linear_hunt_passes_a_busy_member_and_ends_at_its_final_destination)
{
    const int group = prepare({{"st1_ext", "41"}, {"st1_dur", "2"}, {"st2_ext", "42"}, {"st2_dur", "20"},
                               {"st4_ext", "43 44"}});
    ASSERT_GT(group, 0);
    set_extension("42", "dnd", "true");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_caller(server));
    const int phone_41 = registered("41");
    registered("42");
    const int phone_43 = registered("43");
    auto member_41 = phone("phone_cancelled.xml", phone_41, free_udp_port(), "member-41.log");
    auto final_43 = phone("phone_answer.xml", phone_43, free_udp_port(), "final-43.log");

    const outcome o = call("60", free_udp_port());
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    EXPECT_TRUE(o.hung_up) << o.output;
    expect_passed(*member_41, "member-41.log");
    expect_passed(*final_43, "final-43.log");
    const std::string log = output();
    EXPECT_NE(log.find("Hunt 60: started 1 calls"), std::string::npos) << log;
    EXPECT_NE(log.find("Hunt 60: started 0 calls"), std::string::npos) << log;
    EXPECT_TRUE(calls_cleared(server)) << output();
}

// Night service by a service flag that a phone switches: 40 calls the flag
// 70 and hears it switched on; calls to the group then go to 43, and the
// member 41 is not rung. Calling the flag again switches it off, and the
// group's member rings again.
TEST_F(hunt_program, a_night_flag_switched_by_phone_sends_the_group_calls_to_the_night_destination)
{
    const int group = prepare({{"st1_ext", "41"}, {"st1_dur", "20"}, {"flag", "70"}, {"night", "43"}});
    ASSERT_GT(group, 0);
    ASSERT_GT(add_account("70", "srvflags", tbl_srvflags, {{"allow_ext", "40"}, {"state", "false"}}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_caller(server));
    const int phone_41 = registered("41"), phone_43 = registered("43");

    const outcome on = call("70", free_udp_port(), "phone_call_until_bye.xml");
    EXPECT_EQ(on.final_code, 200) << on.output << output();
    EXPECT_EQ(last_state(server, "srvflags"), "true");
    auto night_43 = phone("phone_answer.xml", phone_43, free_udp_port(), "night-43.log");
    const outcome night = call("60", free_udp_port());
    EXPECT_EQ(night.final_code, 200) << night.output << output();
    expect_passed(*night_43, "night-43.log");
    EXPECT_NE(output().find("Hunt group: Night service"), std::string::npos) << output();
    ASSERT_TRUE(calls_cleared(server)) << output();

    const outcome off = call("70", free_udp_port(), "phone_call_until_bye.xml");
    EXPECT_EQ(off.final_code, 200) << off.output << output();
    EXPECT_EQ(last_state(server, "srvflags"), "false");
    auto member_41 = phone("phone_answer.xml", phone_41, free_udp_port(), "member-41.log");
    const outcome day = call("60", free_udp_port());
    EXPECT_EQ(day.final_code, 200) << day.output << output();
    expect_passed(*member_41, "member-41.log");
    EXPECT_TRUE(calls_cleared(server)) << output();
}

// A group that announces its calls over the paging group 80: while the
// member 41 is rung, the paging member 42 is called with the announcement,
// which ends once played; 41 answers the caller.
TEST_F(hunt_program, a_group_call_is_announced_over_its_paging_group)
{
    const int group = prepare({{"st1_ext", "41"}, {"st1_dur", "20"}, {"announce", "80"}});
    ASSERT_GT(group, 0);
    ASSERT_GT(add_account("80", "hoots", tbl_hoots, {{"ext", "42"}}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_caller(server));
    const int phone_41 = registered("41"), phone_42 = registered("42");
    auto member_41 = phone("phone_answer.xml", phone_41, free_udp_port(), "member-41.log");
    auto pager_42 = phone("phone_answer.xml", phone_42, free_udp_port(), "pager-42.log");

    const outcome o = call("60", free_udp_port());
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    expect_passed(*member_41, "member-41.log");
    expect_passed(*pager_42, "pager-42.log");
    EXPECT_NE(output().find("Call annoucement for 60"), std::string::npos) << output();
    EXPECT_TRUE(calls_cleared(server)) << output();
}

// A group call that ends busy at once, its only member in do-not-disturb
// and no final destination, is not announced: the paging group's member
// would be called for a caller who is already gone.
TEST_F(hunt_program, a_group_call_that_ends_at_once_is_not_announced)
{
    const int group = prepare({{"st1_ext", "41"}, {"st1_dur", "20"}, {"announce", "80"}});
    ASSERT_GT(group, 0);
    ASSERT_GT(add_account("80", "hoots", tbl_hoots, {{"ext", "42"}}), 0);
    set_extension("41", "dnd", "true");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_caller(server));
    registered("41");
    registered("42");

    const outcome o = call("60", free_udp_port());
    EXPECT_EQ(o.final_code, 486) << o.output << output();
    EXPECT_TRUE(calls_cleared(server)) << output();
    // The announcement would have been asked for in the event that ended
    // the call, before the caller heard the busy answer.
    const std::string log = output();
    EXPECT_NE(log.find("Hunt: Last stage, no destination"), std::string::npos) << log;
    EXPECT_EQ(log.find("Call annoucement for 60"), std::string::npos) << log;
    EXPECT_EQ(log.find("Hoot 80: Request received"), std::string::npos) << log;
}

// A member who rejects the call as busy ends its stage at once: stage 1
// rings only 41, who answers 486, and stage 2's 42 answers the caller long
// before stage 1's 60 seconds are over.
TEST_F(hunt_program, a_busy_answer_of_the_last_ringing_member_moves_to_the_next_stage)
{
    const int group = prepare({{"st1_ext", "41"}, {"st1_dur", "60"}, {"st2_ext", "42"}, {"st2_dur", "20"}});
    ASSERT_GT(group, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_caller(server));
    const int phone_41 = registered("41"), phone_42 = registered("42");
    auto member_41 = phone("extcall_trunk_486_uas.xml", phone_41, free_udp_port(), "member-41.log", "");
    auto member_42 = phone("phone_answer.xml", phone_42, free_udp_port(), "member-42.log");

    const outcome o = call("60", free_udp_port());
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    expect_passed(*member_41, "member-41.log");
    expect_passed(*member_42, "member-42.log");
    EXPECT_NE(output().find("Hunt member returns error code (2 members)"), std::string::npos) << output();
    EXPECT_EQ(output().find("Timeout type=hunt arg1=next_hunt"), std::string::npos) << output();
    EXPECT_TRUE(calls_cleared(server)) << output();
}

// A member whose phone has gone away without unregistering (its address
// takes the INVITE and never answers) holds a leg that lingers after its
// stage, cancelled but unconfirmed: it rings no more. Stage 2's only member
// 42 rejects the call as busy, and the hunt moves on to stage 3 at once
// (stage 2 has no time limit), where 43 answers the caller.
TEST_F(hunt_program, a_busy_answer_moves_on_past_a_member_that_never_answered_its_cancel)
{
    const int group = prepare({{"st1_ext", "41"}, {"st1_dur", "2"}, {"st2_ext", "42"}, {"st2_dur", ""},
                               {"st3_ext", "43"}, {"st3_dur", "20"}});
    ASSERT_GT(group, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_caller(server));
    const int phone_41 = registered("41"), phone_42 = registered("42"), phone_43 = registered("43");
    const int gone_41 = bound_udp_socket(phone_41);
    ASSERT_GE(gone_41, 0);
    auto member_42 = phone("extcall_trunk_486_uas.xml", phone_42, free_udp_port(), "member-42.log", "");
    auto member_43 = phone("phone_answer.xml", phone_43, free_udp_port(), "member-43.log");

    const outcome o = call("60", free_udp_port());
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    expect_passed(*member_42, "member-42.log");
    expect_passed(*member_43, "member-43.log");
    EXPECT_NE(output().find("Hunt member returns error code (3 members)"), std::string::npos) << output();
    // 41's leg ends once its INVITE times out.
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 120000))
        << output();
    close(gone_41);
}

// An IVR node among the members takes the call alone: stage 1 lists 41 and
// the node 70, whose rule for the caller 40 sends the call on to 42; 41,
// rung first, is cancelled, and 42 answers the caller.
TEST_F(hunt_program, an_ivr_node_member_takes_the_call_and_routes_it_on)
{
    const int group = prepare({{"st1_ext", "41 70"}, {"st1_dur", "20"}});
    ASSERT_GT(group, 0);
    ASSERT_GT(add_account("70", "ivrnodes", tbl_ivrnodes, {{"match_from", "/^40$/42/"}}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_caller(server));
    const int phone_41 = registered("41"), phone_42 = registered("42");
    auto member_41 = phone("phone_cancelled.xml", phone_41, free_udp_port(), "member-41.log");
    auto routed_42 = phone("phone_answer.xml", phone_42, free_udp_port(), "routed-42.log");

    const outcome o = call("60", free_udp_port());
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    expect_passed(*member_41, "member-41.log");
    expect_passed(*routed_42, "routed-42.log");
    EXPECT_NE(output().find("IVR Node: Go to 42 because of initial match"), std::string::npos) << output();
    EXPECT_TRUE(calls_cleared(server)) << output();
}

// Round robin: each call rings one member, in turn; the group remembers
// whom it chose last, most recent first.
TEST_F(hunt_program, round_robin_rings_the_members_in_turn)
{
    const int group = prepare({{"st1_ext", "41 42"}, {"st1_dur", "20"}, {"algo", "roundrobin"}});
    ASSERT_GT(group, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_caller(server));
    const int phone_41 = registered("41"), phone_42 = registered("42");
    const int id_41 = account_of("41"), id_42 = account_of("42");
    for (const auto& [name, port, expected] :
         {std::tuple{"41", phone_41, std::to_string(id_41)},
          std::tuple{"42", phone_42, std::to_string(id_42) + " " + std::to_string(id_41)},
          std::tuple{"41", phone_41, std::to_string(id_41) + " " + std::to_string(id_42)}}) {
        const std::string log = std::string("member-") + name + "-" + std::to_string(calls) + ".log";
        auto member = phone("phone_answer.xml", port, free_udp_port(), log);
        const outcome o = call("60", free_udp_port());
        EXPECT_EQ(o.final_code, 200) << name << o.output << output();
        expect_passed(*member, log);
        ASSERT_TRUE(calls_cleared(server)) << output();
        EXPECT_EQ(last_state(server, "hunts"), expected) << name;
    }
}

// Round robin over stages that name the same members: each stage rings the
// next member in turn. Stage 1 chooses 41, who rings for 2 seconds and is
// cancelled; stage 2 chooses 42, who has not rung yet and must be rung now
// (a name of the earlier stage's list only keeps ringing where its leg
// does), and 42 answers the caller.
TEST_F(hunt_program, round_robin_stages_over_the_same_members_ring_the_next_member)
{
    const int group = prepare({{"st1_ext", "41 42"}, {"st1_dur", "2"}, {"st2_ext", "41 42"}, {"st2_dur", "20"},
                               {"algo", "roundrobin"}});
    ASSERT_GT(group, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_caller(server));
    const int phone_41 = registered("41"), phone_42 = registered("42");
    const int id_41 = account_of("41"), id_42 = account_of("42");
    auto member_41 = phone("phone_cancelled.xml", phone_41, free_udp_port(), "member-41.log");
    auto member_42 = phone("phone_answer.xml", phone_42, free_udp_port(), "member-42.log");

    const outcome o = call("60", free_udp_port());
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    expect_passed(*member_41, "member-41.log");
    expect_passed(*member_42, "member-42.log");
    EXPECT_TRUE(calls_cleared(server)) << output();
    EXPECT_EQ(last_state(server, "hunts"), std::to_string(id_42) + " " + std::to_string(id_41));
}

// A member whose calls are all forwarded to 43: with the group's "fra" set
// the forward target is rung in the member's place and answers; without it
// the member is passed over and the hunt ends busy.
TEST_F(hunt_program, a_forwarding_member_is_replaced_by_its_target_when_the_group_allows_it)
{
    forwarding_member(true);
}

TEST_F(hunt_program, a_forwarding_member_is_passed_over_when_the_group_does_not_allow_it)
{
    forwarding_member(false);
}

// A domain administrator's application starts a hunt over REST: the group
// rings its member for the destination, nobody answers and the hunt ends.
// Another method is unsupported, and a user who is no administrator of the
// domain is refused.
TEST_F(hunt_program, a_rest_request_starts_a_hunt_for_a_destination)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int group = prepare({{"st1_ext", "41"}, {"st1_dur", "2"}, {"st4_ext", ""}});
    ASSERT_GT(group, 0);
    served_pbx server([] {});
    int http_port = 0;
    ASSERT_NO_FATAL_FAILURE(start_with_http(server, http_port));
    const auto curl = [&](const std::string& credentials, const std::string& method) {
        return run_command(click_to_hunt(http_port, "40", credentials) + " -X " + method);
    };
    auto member_41 = phone("phone_cancelled.xml", registered("41"), free_udp_port(), "member-41.log");

    ASSERT_TRUE(wait_until([&] { return curl("admin:", "GET") != "000"; }, 60000));
    EXPECT_EQ(read_whole("body.txt"), "true");
    expect_passed(*member_41, "member-41.log");
    EXPECT_NE(output().find("Hunt: Click to hunt 40"), std::string::npos) << output();
    EXPECT_TRUE(calls_cleared(server)) << output();

    EXPECT_EQ(curl("admin:", "POST"), "404");
    EXPECT_EQ(curl("41@example.com:wrong", "GET"), "403");
    EXPECT_EQ(server.row_count("cobjs"), 0);
}

// An administrator's click to hunt over REST: the group's member rings
// first and, once it answers, the destination 42 rings.
TEST_F(hunt_program, a_click_to_hunt_rings_the_member_then_the_destination)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int group = prepare({{"st1_ext", "41"}, {"st1_dur", "30"}});
    ASSERT_GT(group, 0);
    served_pbx server([] {});
    int http_port = 0;
    ASSERT_NO_FATAL_FAILURE(start_with_http(server, http_port));
    const int phone_41 = registered("41"), phone_42 = registered("42");
    auto member_41 = traced_phone(phone_41, "member-41");
    auto phone_of_42 = traced_phone(phone_42, "phone-42");
    const std::string base = click_to_hunt(http_port, "42");
    ASSERT_TRUE(wait_until([&] { return run_command(base + " -X OPTIONS") != "000"; }, 60000)) << output();
    EXPECT_EQ(run_command(base + " -X POST"), "404");
    EXPECT_EQ(run_command(base), "200");
    EXPECT_EQ(read_whole("body.txt"), "true");
    EXPECT_TRUE(wait_until([] { return read_whole("phone-42.msg").find("INVITE sip:") != std::string::npos; }, 60000))
        << read_whole("member-41.msg") << output();
    const std::string first = read_whole("member-41.msg");
    EXPECT_NE(first.find("INVITE sip:"), std::string::npos) << first;
    EXPECT_NE(first.find("SIP/2.0 200 OK"), std::string::npos) << first;
    EXPECT_NE(output().find("Hunt: Click to hunt 42"), std::string::npos) << output();
    server.stop_with(SIGTERM, 60000);
}

// A click to hunt whose only ringing member rejects the call: the group has
// no caller leg yet, and the rejection alone ends the stage, which has no
// time limit; stage 2's 42 rings, and the hunt ends without destination.
TEST_F(hunt_program, a_rejection_of_the_only_ringing_member_of_a_click_to_hunt_moves_to_the_next_stage)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int group = prepare({{"st1_ext", "41"}, {"st1_dur", ""}, {"st2_ext", "42"}, {"st2_dur", "2"}});
    ASSERT_GT(group, 0);
    served_pbx server([] {});
    int http_port = 0;
    ASSERT_NO_FATAL_FAILURE(start_with_http(server, http_port));
    const int phone_41 = registered("41"), phone_42 = registered("42");
    auto member_41 = phone("extcall_trunk_486_uas.xml", phone_41, free_udp_port(), "member-41.log", "");
    auto member_42 = phone("phone_cancelled.xml", phone_42, free_udp_port(), "member-42.log");
    const std::string base = click_to_hunt(http_port, "43");
    ASSERT_TRUE(wait_until([&] { return run_command(base + " -X OPTIONS") != "000"; }, 60000)) << output();
    EXPECT_EQ(run_command(base), "200");
    expect_passed(*member_41, "member-41.log");
    expect_passed(*member_42, "member-42.log");
    EXPECT_TRUE(calls_cleared(server)) << output();
    const std::string log = output();
    EXPECT_NE(log.find("Hunt member returns error code (1 members)"), std::string::npos) << log;
    EXPECT_NE(log.find("Hunt: Last stage, no destination"), std::string::npos) << log;
}

// The From a member's phone shows, by the group's display mode: the group
// names itself "Sales", and the caller is extension 40.
struct display_case {
    const char* name;  // of the test
    const char* mode;  // the group's "from_header"
    const char* from;  // the From of the member's INVITE, without its tag
};

void PrintTo(const display_case& shown_as, std::ostream* out) { *out << shown_as.name; }

class hunt_display_program : public hunt_program, public testing::WithParamInterface<display_case> {
};

TEST_P(hunt_display_program, a_member_sees_the_caller_as_the_group_shows_it)
{
    const display_case& shown_as = GetParam();
    const int group = prepare({{"st1_ext", "41"}, {"st1_dur", "20"}, {"from_header", shown_as.mode}, {"display", "Sales"}});
    ASSERT_GT(group, 0);
    // The build's program data file beside the program: the words of the
    // display come from its dictionary.
    const std::string binary = PBX_BINARY;
    ASSERT_EQ(run_command("cp " + binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat meltrix.dat && echo copied"),
              "copied\n");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_caller(server));
    auto member_41 = traced_phone(registered("41"), "member-41");
    const outcome o = call("60", free_udp_port());
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    expect_passed(*member_41, "member-41.log");
    const std::string invite = first_invite(read_whole("member-41.msg"));
    const size_t at = invite.find("\nFrom: ");
    ASSERT_NE(at, std::string::npos) << invite;
    const std::string shown = invite.substr(at + 7, invite.find(';', at) - at - 7);
    EXPECT_EQ(shown, shown_as.from) << invite << output();
    EXPECT_TRUE(calls_cleared(server)) << output();
}

INSTANTIATE_TEST_SUITE_P(modes, hunt_display_program,
                         testing::Values(display_case{"as_is", "", "\"40\" <sip:40@example.com>"},
                                         display_case{"display", "display", "\"Sales (40)\" <sip:40@example.com>"},
                                         display_case{"name", "name", "\"Sales\" <sip:40@example.com>"},
                                         display_case{"anonymous", "anonymous",
                                                      "\"Anonymous\" <sip:anonymous@example.com>"},
                                         display_case{"template", "$g: $f", "\"Sales: 40\" <sip:40@example.com>"}),
                         [](const testing::TestParamInfo<display_case>& info) { return info.param.name; });

// Automatic recording of the calls a group answers: the group's own "rec"
// decides when it says "true" or "false", else the domain's "rec_hunt". The
// group's row is not the row of its account (the extensions come first),
// so the setting must be read from the group's own row.
struct recording_case {
    const char* name;      // of the test
    const char* rec;       // the group's "rec"
    const char* rec_hunt;  // the domain's
    bool recorded;
};

void PrintTo(const recording_case& recording, std::ostream* out) { *out << recording.name; }

class hunt_recording_program : public hunt_program, public testing::WithParamInterface<recording_case> {
};

TEST_P(hunt_recording_program, an_answered_group_call_is_recorded_as_the_group_says)
{
    const recording_case& recording = GetParam();
    const int group =
        prepare({{"st1_ext", "41"}, {"st1_dur", "20"}, {"rec", recording.rec}}, {{"rec_hunt", recording.rec_hunt}});
    ASSERT_GT(group, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_caller(server));
    auto member_41 = phone("phone_answer.xml", registered("41"), free_udp_port(), "member-41.log");
    const outcome o = call("60", free_udp_port());
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    expect_passed(*member_41, "member-41.log");
    ASSERT_TRUE(calls_cleared(server)) << output();
    // The call's record is written after its recording rows.
    ASSERT_TRUE(wait_until([&] { return server.records("cdr").size() == 1; }, 60000)) << output();
    const std::vector<std::map<std::string, std::string>> recs = server.records("recs");
    EXPECT_EQ(output().find("is being recorded at recordings/example.com/60/") != std::string::npos,
              recording.recorded)
        << output();
    ASSERT_EQ(recs.size(), recording.recorded ? 1u : 0u) << output();
    if (recording.recorded) {
        EXPECT_EQ(cell(recs[0], "a"), std::to_string(group));
        EXPECT_EQ(cell(recs[0], "e"), std::to_string(account_of("41")));
    }
}

INSTANTIATE_TEST_SUITE_P(settings, hunt_recording_program,
                         testing::Values(recording_case{"group_on", "true", "", true},
                                         recording_case{"group_off_domain_on", "false", "true", false},
                                         recording_case{"domain_on", "", "true", true},
                                         recording_case{"neither", "", "", false}),
                         [](const testing::TestParamInfo<recording_case>& info) { return info.param.name; });
