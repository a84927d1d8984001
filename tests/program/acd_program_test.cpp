// Agent queues through the whole program: a caller dials the queue's
// number, the queue rings the agent who was connected least recently, the
// agent's sipp phone answers and the media flows both ways; the next call
// goes to the other agent.
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ctime>

#include "core/json.h"
#include "core/mutex.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "key_capture_fixture.h"
#include "system/program_runner.h"
#include "system/smtp_peer.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

void declare_large_table(large_table& t, const char* name);

class acd_program : public sipp_road_test {
protected:
    // Extensions 40 (the caller), 41 and 42 (the agents) and the queue "70"
    // with the cells given. Returns the queue's account.
    int prepare(const std::map<std::string, std::string>& cells) { return prepare_queues({{"70", cells}})[0]; }
    // The queues named, with their cells; their accounts in the same order
    // (0 for one that could not be made).
    std::vector<int> prepare_queues(const std::vector<std::pair<std::string, std::map<std::string, std::string>>>& queues)
    {
        std::vector<int> made(queues.size(), 0);
        domain = prepare_call_tables("example.com",
                                     {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {},
                                     {});
        if (domain <= 0)
            return made;
        ctrl_run_mutex.lock("acd_program", 1);
        for (size_t i = 0; i < queues.size(); i++) {
            const str id = create_user(domain, 0, {str(queues[i].first.c_str())}, str("acds"), true, false);
            if (!id.is_integer()) {
                ADD_FAILURE() << "queue " << queues[i].first << ": " << std::string(id.data(), size_t(id.length()));
                continue;
            }
            made[i] = id.to_int();
            const int row = tbl_acds.new_row(true);
            for (const auto& [column, value] : queues[i].second)
                tbl_acds.set(row, str(column.c_str()), str(value.c_str()), save::now);
            tbl_users.set(made[i], col::users::id, str(row, 0), save::now);
        }
        for (const char* name : {"40", "41", "42"}) {
            const int account = find_account(domain, str(name));
            tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), str("mb_enable"), str("false"),
                               save::now);
            agents[name] = account;
        }
        ctrl_run_mutex.unlock("acd_program", 2);
        return made;
    }
    struct outcome {
        int final_code = 0;
        bool hung_up = false;
        std::string output;
    };
    // 40 (or the extension given) calls the number from a media port; the
    // caller plays its recorded stream and hangs up.
    outcome call(const std::string& number, int media_port, const std::string& from = "40")
    {
        const std::string log = "caller-" + std::to_string(++calls) + ".log";
        outcome o;
        o.output = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                               "phone_call.xml -s " + number + " -key to_user " + number + " -key from " + from +
                               " -key from_host example.com -key to_host example.com -key extra "
                               "'Subject: queue' -au " + from + " -ap secret-" + from + " -auth_uri " + number +
                               "@example.com -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " +
                               std::to_string(media_port) +
                               " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file " + log +
                               " 2>&1; echo \"exit=$?\"");
        const std::string text = read_whole(log);
        const size_t at = text.find("final=");
        if (at != std::string::npos)
            o.final_code = std::stoi(text.substr(at + 6));
        o.hung_up = text.find("hung up") != std::string::npos;
        o.output += "\n--- log:\n" + text;
        return o;
    }
    // 40 (or the extension given) calls the number and stays until the
    // program ends the call.
    std::unique_ptr<sipp_run> staying_call(const std::string& number, const std::string& log,
                                           const std::string& from = "40")
    {
        return std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_call_until_bye.xml -s " +
            number + " -key to_user " + number + " -key from " + from +
            " -key from_host example.com -key to_host example.com -key extra 'Subject: queue' -au " + from +
            " -ap secret-" + from + " -auth_uri " + number +
            "@example.com -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " +
            std::to_string(free_udp_port()) + " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file " +
            log);
    }
    // A callback request of the queue for 42, written into the folder
    // before the start as a caller who asked half a minute ago left it;
    // 41 logged out of the queue. Starts the program, 42's answering phone
    // (called_back, with the scenario given) and 41's phone (agent_phone,
    // from the function), then
    // logs 41 in over REST, after which the program may call 42 back.
    template <typename agent_phone_start>
    void place_callback(served_pbx& server, int queue, int& http_port, int& phone_41,
                        std::unique_ptr<sipp_run>& called_back, agent_phone_start start_agent_phone,
                        const std::string& called_scenario = "phone_answer.xml")
    {
        ctrl_run_mutex.lock("acd_program", 9);
        tbl_extensions.set(tbl_users.get(agents["41"], col::users::id).to_int(), str("loggedout"), str(queue, 0),
                           save::now);
        ctrl_run_mutex.unlock("acd_program", 10);
        {
            large_table outbounds;
            declare_large_table(outbounds, "outbounds");
            outbounds.open("outbounds");
            const int row = outbounds.new_row(false);
            const std::map<std::string, std::string> cells{{"number", "42"},
                                                           {"name", "Back Caller"},
                                                           {"user", std::to_string(queue)},
                                                           {"pos", std::to_string(time(nullptr) - 30) + ".000"}};
            for (const auto& [column, value] : cells)
                outbounds.set(row, str(column.c_str()), str(value.c_str()), false);
            outbounds.save_row(row);
            outbounds.flush();
        }
        http_port = free_tcp_port();
        ASSERT_NO_FATAL_FAILURE(
            start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
        phone_41 = free_udp_port();
        const int phone_42 = free_udp_port();
        register_phone("41", phone_41);
        register_phone("42", phone_42);
        called_back = phone(called_scenario, phone_42, free_udp_port(), "callback-42.log");
        agent_phone = start_agent_phone();
        ASSERT_TRUE(wait_until(
            [&] {
                return run_command("curl -s -o body.txt -w '%{http_code}' --max-time 30 -u 'admin:' -X POST "
                                   "--data-binary '{\"login\":true}' 'http://127.0.0.1:" + std::to_string(http_port) +
                                   "/rest/domain/example.com/account/41/acd_login?group=70'") == "200";
            },
            60000));
    }
    // Waits until the program holds no call and no leg any more.
    bool calls_ended(served_pbx& server)
    {
        return wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000);
    }
    // Waits until one of the program's calls is in one of the states given.
    bool a_call_is(served_pbx& server, std::initializer_list<const char*> states)
    {
        return wait_until(
            [&] {
                for (const auto& c : server.records("cobjs"))
                    for (const char* state : states)
                        if (cell(c, "is") == state)
                            return true;
                return false;
            },
            60000);
    }
    // Reads the wallboard of the queue (its number) as the administrator,
    // over the HTTP port given, into body.txt; the HTTP status.
    std::string wallboard(int http_port, const std::string& queue)
    {
        return run_command("curl -s -o body.txt -w '%{http_code}' --max-time 30 -u 'admin:' 'http://127.0.0.1:" +
                           std::to_string(http_port) + "/rest/acd/" + queue + "@example.com/wallboard'");
    }
    // Waits until the sipp phone writing the log has answered its call.
    bool answered(const std::string& log)
    {
        return wait_until([&] { return read_whole(log).find("answered") != std::string::npos; }, 60000);
    }
    int domain = 0;
    int calls = 0;
    std::map<std::string, int> agents;
    std::unique_ptr<sipp_run> agent_phone;
};

}  // namespace

// With "idle" and one agent per stage, the first call rings the agent never
// connected (the higher account first), the second the other one; each
// call is answered, its media goes both ways without loss, and the record
// of its talk names the queue and the agent.
TEST_F(acd_program, the_least_recently_connected_agent_takes_the_next_call)
{
    const bool capture_media = !run_command("command -v tshark").empty();
    const int queue = prepare({{"all_agents", "41 42"}, {"algorithm", "idle"}, {"speed_limit", "1"}});
    ASSERT_GT(queue, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("41", phone_41);
    register_phone("42", phone_42);

    const int media_caller = free_udp_port(), media_41 = free_udp_port(), media_42 = free_udp_port();
    std::unique_ptr<loopback_capture> capture;
    if (capture_media) {
        capture = std::make_unique<loopback_capture>("queue.pcapng", "udp port " + std::to_string(media_caller) +
                                                                         " or udp port " + std::to_string(media_42));
        ASSERT_TRUE(capture->ready) << read_whole("capture.txt");
    }
    auto agent_41 = phone("phone_answer.xml", phone_41, media_41, "agent-41.log");
    auto agent_42 = phone("phone_answer.xml", phone_42, media_42, "agent-42.log");

    const outcome first = call("70", media_caller);
    EXPECT_EQ(first.final_code, 200) << first.output << output();
    EXPECT_TRUE(first.hung_up) << first.output;
    agent_42->join();
    EXPECT_TRUE(agent_42->passed()) << agent_42->output << read_whole("agent-42.log") << output();
    EXPECT_NE(output().find("[ACD 70] Ringing 1 agents"), std::string::npos) << output();
    EXPECT_NE(output().find("[ACD 70] Connected agent 42"), std::string::npos) << output();
    ASSERT_TRUE(calls_ended(server)) << output();
    if (capture) {
        capture->stop();
        const std::vector<rtp_stream> streams = rtp_streams("queue.pcapng", {media_caller, media_42});
        for (const rtp_stream& s : streams)
            EXPECT_EQ(s.lost, 0) << describe_streams(streams);
        const port_streams caller = streams_of_port(streams, media_caller), agent = streams_of_port(streams, media_42);
        EXPECT_EQ(caller.from, 1) << describe_streams(streams);
        EXPECT_EQ(caller.to, 1) << describe_streams(streams);
        EXPECT_EQ(agent.from, 1) << describe_streams(streams);
        EXPECT_EQ(agent.to, 1) << describe_streams(streams);
    }

    // The talk's record: the queue owns it, the agent answered it.
    bool talk_recorded = false;
    for (const auto& r : server.records("cdri"))
        talk_recorded |= cell(r, "u") == std::to_string(queue) && cell(r, "e") == std::to_string(agents["42"]);
    EXPECT_TRUE(talk_recorded) << output();

    const outcome second = call("70", free_udp_port());
    EXPECT_EQ(second.final_code, 200) << second.output << output();
    agent_41->join();
    EXPECT_TRUE(agent_41->passed()) << agent_41->output << read_whole("agent-41.log") << output();
    EXPECT_NE(output().find("[ACD 70] Connected agent 41"), std::string::npos) << output();
    EXPECT_TRUE(calls_ended(server)) << output();
}

// The idle time of an agent's talk is the gap since the end of the
// agent's previous connected call: none before the first call, the time
// between the two talks (as their records give it) before the second;
// never the agent's leg of the same call, which is recorded first.
TEST_F(acd_program, an_agents_idle_time_is_the_gap_since_its_previous_call)
{
    // A wrap-up of one second: the second caller, who hangs up after four
    // seconds, is served.
    const int queue = prepare({{"all_agents", "41"}, {"recover_time", "1"}});
    ASSERT_GT(queue, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port();
    register_phone("41", phone_41);
    const auto talks = [&] {
        std::vector<std::map<std::string, std::string>> found;
        for (const auto& r : server.records("cdri"))
            if (cell(r, "u") == std::to_string(queue) && cell(r, "e") == std::to_string(agents["41"]))
                found.push_back(r);
        return found;
    };
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        auto agent = phone("phone_answer.xml", phone_41, free_udp_port(), "agent-41-" + std::to_string(round) + ".log");
        const outcome o = call("70", free_udp_port());
        EXPECT_EQ(o.final_code, 200) << o.output << output();
        agent->join();
        EXPECT_TRUE(agent->passed()) << agent->output << output();
        ASSERT_TRUE(calls_ended(server)) << output();
        ASSERT_TRUE(wait_until([&] { return int(talks().size()) == round; }, 60000)) << output();
    }
    const auto records = talks();
    ASSERT_EQ(records.size(), 2u);
    const auto ms = [](const std::string& text) { return text.empty() ? int64_t(0) : int64_t(std::stoll(text)); };
    const auto at_ms = [](const std::string& seconds) { return int64_t(std::stod(seconds) * 1000.0 + 0.5); };
    const auto& first = records[0];
    const auto& second = records[1];
    EXPECT_EQ(cell(first, "dl"), "") << "the agent had no call before";
    ASSERT_FALSE(cell(second, "dl").empty());
    const int64_t first_ended = at_ms(cell(first, "s")) + ms(cell(first, "di")) + ms(cell(first, "dr")) +
                                ms(cell(first, "dt")) + ms(cell(first, "dh"));
    const int64_t second_talked = at_ms(cell(second, "s")) + ms(cell(second, "di")) + ms(cell(second, "dr"));
    ASSERT_GT(second_talked, first_ended);
    // The agent's leg ends with its answer to the BYE, at most a little
    // after the call's record closes.
    const int64_t idle = ms(cell(second, "dl"));
    EXPECT_GT(idle, 0);
    EXPECT_LE(idle, second_talked - first_ended + 1000)
        << "idle " << idle << " ms, the records give " << second_talked - first_ended << " ms";
}

// The entry rules as the caller meets them: a full queue that rejects, the
// night service that always holds, a caller who waited too long (its queue
// pushing each event to a web service as JSON), and an agent who let the
// call ring past the queue's time-out and is logged out.
TEST_F(acd_program, entry_rules_redirects_events_and_the_logout_of_an_agent_who_did_not_answer)
{
    const std::string receiver_port_file = "events-port";
    auto receiver = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                               "/acd/event_receiver.py " + receiver_port_file + " events.txt 2");
    struct receiver_stop {
        ~receiver_stop() { write_whole("events-port-stop", ""); }
    } stop_receiver;
    ASSERT_TRUE(wait_until([&] { return !read_whole(receiver_port_file).empty(); }, 60000)) << receiver->output;
    const std::string events_url = "json://127.0.0.1:" + read_whole(receiver_port_file) + "/events";
    const std::vector<int> queues = prepare_queues({
        {"70", {{"maxcall", "0"}, {"max_call_action", "reject"}}},
        {"71", {{"flag", "#T"}, {"night", "41"}}},
        {"72", {{"wait_time", "2"}, {"wait_dest", "41"}, {"soap_welcome", events_url}}},
        {"73", {{"all_agents", "42"}, {"timeout", "1"}}},
    });
    for (const int queue : queues)
        ASSERT_GT(queue, 0);
    served_pbx server([] { serve_request_files({"acd-hangup"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("41", phone_41);
    register_phone("42", phone_42);

    const outcome full = call("70", free_udp_port());
    EXPECT_EQ(full.final_code, 486) << full.output << output();
    EXPECT_NE(output().find("[ACD 70] Maximum calls 0 reached, rejecting call"), std::string::npos) << output();

    auto night_phone = phone("phone_answer.xml", phone_41, free_udp_port(), "night-41.log");
    const outcome night = call("71", free_udp_port());
    night_phone->join();
    EXPECT_EQ(night.final_code, 200) << night.output << output();
    EXPECT_TRUE(night_phone->passed()) << night_phone->output << read_whole("night-41.log") << output();
    EXPECT_NE(output().find("[ACD 71] Night service always is set. Send calls to 41"), std::string::npos) << output();

    // The caller stays: after two seconds the queue sends it to 41, whose
    // port (a socket of the test now) receives the INVITE.
    const int socket_41 = bound_udp_socket(phone_41);
    ASSERT_GE(socket_41, 0);
    auto waited = staying_call("72", "wait-40.log");
    std::string invite;
    ASSERT_TRUE(wait_until(
        [&] {
            char buffer[4096];
            const ssize_t n = recv(socket_41, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                invite.append(buffer, size_t(n));
            return invite.find("INVITE sip:41@") != std::string::npos;
        },
        60000))
        << read_whole("wait-40.log") << output();
    close(socket_41);
    EXPECT_NE(output().find("[ACD 72] Caller waited too long, redirecting to 41"), std::string::npos) << output();
    write_whole("acd-hangup", "");
    waited->join();
    ASSERT_TRUE(calls_ended(server)) << output();
    // The web service heard the entry and the redirect, keys in order.
    receiver->join();
    const std::string events = read_whole("events.txt");
    EXPECT_NE(events.find("type application/json\n{\"acd\":\"72\",\"callid\":"), std::string::npos) << events;
    EXPECT_NE(events.find("\"state\":\"waiting\",\"extension\":\"\",\"agent\":\"\",\"reason\":\"\"}"),
              std::string::npos)
        << events;
    EXPECT_NE(events.find("\"reason\":\"rw\"}"), std::string::npos) << events;

    // 42 lets the call ring past the queue's second: logged out.
    auto ringing_phone = phone("phone_cancelled.xml", phone_42, free_udp_port(), "ring-42.log");
    auto unanswered = staying_call("73", "ring-40.log");
    ASSERT_TRUE(served_pbx::output_has("[ACD 73] Logout agent 42 who did not answer the call", 60000)) << output();
    write_whole("acd-hangup", "");
    unanswered->join();
    ringing_phone->join();
    EXPECT_TRUE(unanswered->passed()) << unanswered->output << read_whole("ring-40.log") << output();
    EXPECT_TRUE(ringing_phone->passed()) << ringing_phone->output << read_whole("ring-42.log") << output();
    bool logged_out = false;
    for (const auto& r : server.records("login"))
        logged_out |= cell(r, "e") == std::to_string(agents["42"]) && cell(r, "g") == std::to_string(queues[3]) &&
                      cell(r, "a") == "false";
    EXPECT_TRUE(logged_out) << output();
    EXPECT_TRUE(calls_ended(server)) << output();
}

// A caller that waits hears the entry list (here the welcome), then every
// "gap_time" the next waiting announcement in turn: 2, 5, 2, 5.
TEST_F(acd_program, waiting_announcements_take_turns_at_the_gap)
{
    ASSERT_GT(prepare({{"wavfile0", "welcome"}, {"wavfile2", "second"}, {"wavfile5", "fifth"}, {"gap_time", "4"}}), 0);
    served_pbx server([] { serve_request_files({"acd-hangup"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    auto caller = staying_call("70", "waiting-40.log");
    // The order in which the announcements were played.
    auto played = [] {
        std::string order;
        const std::string all = read_whole("output.txt");
        for (size_t at = 0; (at = all.find("Play ", at)) != std::string::npos; at += 5) {
            const size_t end = all.find('\n', at);
            const std::string line = all.substr(at, end - at);
            if (line.find("/second.wav") != std::string::npos)
                order += "2";
            else if (line.find("/fifth.wav") != std::string::npos)
                order += "5";
        }
        return order;
    };
    ASSERT_TRUE(wait_until([&] { return played().size() >= 4; }, 90000)) << played() << output();
    EXPECT_EQ(played().substr(0, 4), "2525") << output();
    EXPECT_NE(output().find("Play space10 audio_en/welcome.wav"), std::string::npos) << output();
    write_whole("acd-hangup", "");
    caller->join();
    EXPECT_TRUE(calls_ended(server)) << output();
}

// With "list" the first listed agent who can take a call rings (41, where
// "idle" would take the higher account first); right after that call 41 is
// in its wrap-up time and the next call goes to 42.
TEST_F(acd_program, the_list_algorithm_rings_the_first_listed_agent_out_of_wrap_up)
{
    ASSERT_GT(prepare({{"all_agents", "41 42"}, {"algorithm", "list"}, {"speed_limit", "1"}, {"recover_time", "60"}}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("41", phone_41);
    register_phone("42", phone_42);
    const struct {
        int port;
        const char* log;
    } agents_in_turn[] = {{phone_41, "agent-41.log"}, {phone_42, "agent-42.log"}};
    for (const auto& a : agents_in_turn) {
        SCOPED_TRACE(a.log);
        auto agent = phone("phone_answer.xml", a.port, free_udp_port(), a.log);
        const outcome o = call("70", free_udp_port());
        agent->join();
        EXPECT_EQ(o.final_code, 200) << o.output << output();
        EXPECT_TRUE(agent->passed()) << agent->output << read_whole(a.log) << output();
        ASSERT_TRUE(calls_ended(server)) << output();
    }
    const std::string all = output();
    const size_t first = all.find("[ACD 70] Connected agent 41"), second = all.find("[ACD 70] Connected agent 42");
    EXPECT_NE(first, std::string::npos) << all;
    EXPECT_NE(second, std::string::npos) << all;
    EXPECT_LT(first, second) << all;
    EXPECT_NE(all.find("Extension 41 is in wrap-up time"), std::string::npos) << all;
}

// Two queues share agent 41; 71 has the higher priority (the smaller
// number). While 41's phone is not registered both callers wait, 70's
// caller first; once the phone registers, the call of 71 rings it, and the
// stages of 70 leave 41 to 71.
TEST_F(acd_program, a_free_agent_takes_the_call_of_the_higher_priority_queue_first)
{
    const std::vector<int> queues = prepare_queues({{"70", {{"all_agents", "41"}, {"prio", "2"}, {"delay", "1"}}},
                                                    {"71", {{"all_agents", "41"}, {"prio", "1"}, {"delay", "1"}}}});
    ASSERT_GT(queues[0], 0);
    ASSERT_GT(queues[1], 0);
    served_pbx server([] { serve_request_files({"acd-hangup"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    auto waits_in = [&](int queue) {
        for (const auto& c : server.records("cobjs"))
            if (cell(c, "iu") == std::to_string(queue) && (cell(c, "is") == "waiting" || cell(c, "is") == "next"))
                return true;
        return false;
    };
    auto first = staying_call("70", "first-40.log");
    ASSERT_TRUE(wait_until([&] { return waits_in(queues[0]); }, 60000)) << read_whole("first-40.log") << output();
    auto second = staying_call("71", "second-40.log");
    ASSERT_TRUE(wait_until([&] { return waits_in(queues[1]); }, 60000)) << read_whole("second-40.log") << output();

    const int phone_41 = free_udp_port();
    register_phone("41", phone_41);
    auto agent = phone("phone_answer.xml", phone_41, free_udp_port(), "agent-41.log");
    ASSERT_TRUE(answered("agent-41.log")) << read_whole("agent-41.log") << output();
    EXPECT_TRUE(served_pbx::output_has("[ACD 71] Connected agent 41", 60000)) << output();
    EXPECT_EQ(output().find("[ACD 70] Connected agent 41"), std::string::npos) << output();
    EXPECT_TRUE(waits_in(queues[0])) << output();
    EXPECT_TRUE(served_pbx::output_has(
        "Free agent 41 is not selected because a higher priority ACD has calls waiting for it", 60000))
        << output();

    write_whole("acd-hangup", "");
    first->join();
    second->join();
    agent->join();
    EXPECT_TRUE(first->passed()) << first->output << read_whole("first-40.log") << output();
    EXPECT_TRUE(second->passed()) << second->output << read_whole("second-40.log") << output();
    EXPECT_TRUE(agent->passed()) << agent->output << read_whole("agent-41.log") << output();
    EXPECT_TRUE(calls_ended(server)) << output();
}

// Agent 41 has a desk phone and a second phone registered: the queue's
// call rings both, the second phone answers and talks to the caller, and
// the desk phone's ringing is cancelled.
TEST_F(acd_program, an_agent_with_two_phones_answers_on_either_and_the_other_stops_ringing)
{
    ASSERT_GT(prepare({{"all_agents", "41"}}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int desk = free_udp_port(), second = free_udp_port();
    register_phone("41", desk);
    register_phone("41", second);
    auto ringing = phone("phone_cancelled.xml", desk, free_udp_port(), "desk-41.log");
    auto answering = phone("phone_answer.xml", second, free_udp_port(), "second-41.log");
    const outcome o = call("70", free_udp_port());
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    EXPECT_TRUE(o.hung_up) << o.output;
    answering->join();
    ringing->join();
    EXPECT_TRUE(answering->passed()) << answering->output << read_whole("second-41.log") << output();
    EXPECT_TRUE(ringing->passed()) << ringing->output << read_whole("desk-41.log") << output();
    EXPECT_TRUE(served_pbx::output_has("[ACD 70] Connected agent 41", 60000)) << output();
    EXPECT_TRUE(calls_ended(server)) << output();
}

// With "readpos" the entry list tells each caller the callers ahead: none
// for the first (below "posthres"), one for the second, two for the third.
TEST_F(acd_program, each_waiting_caller_is_told_the_callers_ahead)
{
    const int queue = prepare({{"all_agents", "41"}, {"readpos", "true"}, {"posthres", "1"}, {"gap_time", "60"}});
    ASSERT_GT(queue, 0);
    served_pbx server([] { serve_request_files({"acd-hangup"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    auto waiting = [&] {
        int n = 0;
        for (const auto& c : server.records("cobjs"))
            n += cell(c, "iu") == std::to_string(queue) && (cell(c, "is") == "waiting" || cell(c, "is") == "next");
        return n;
    };
    std::vector<std::unique_ptr<sipp_run>> callers;
    for (int i = 1; i <= 3; i++) {
        callers.push_back(staying_call("70", "waiting-" + std::to_string(i) + ".log"));
        ASSERT_TRUE(wait_until([&] { return waiting() == i; }, 60000)) << output();
    }
    const std::string all = output();
    const size_t one = all.find("Play space10 audio_en/pb_one_caller_ahead.wav");
    const size_t two = all.find("Play space10 audio_en/pb_there_are.wav");
    // The first caller was told nothing: the two positions are the only
    // ones played.
    size_t positions = 0;
    for (size_t at = all.find("Play space10 audio_en/pb_"); at != std::string::npos;
         at = all.find("Play space10 audio_en/pb_", at + 1))
        positions++;
    EXPECT_EQ(positions, 2u) << all;
    ASSERT_NE(one, std::string::npos) << all;
    ASSERT_NE(two, std::string::npos) << all;
    EXPECT_LT(one, two) << all;
    const std::string line = all.substr(two, all.find('\n', two) - two);
    EXPECT_NE(line.find("2.wav"), std::string::npos) << line;
    EXPECT_NE(line.find("pb_callers_ahead.wav"), std::string::npos) << line;

    write_whole("acd-hangup", "");
    for (auto& c : callers) {
        c->join();
        EXPECT_TRUE(c->passed()) << c->output;
    }
    EXPECT_TRUE(calls_ended(server)) << output();
}

// Overflow: 70's agent 41 lets the call ring past the queue's time-out, its
// ringing is cancelled and the call goes to the queue 70 redirects to,
// whose agent 42 answers; 41 stays logged in, as "autologout" asks.
TEST_F(acd_program, a_call_its_agents_let_ring_overflows_to_the_next_queue)
{
    const std::vector<int> queues = prepare_queues({
        {"70", {{"all_agents", "41"}, {"timeout", "2"}, {"redirect", "71"}, {"autologout", "false"}}},
        {"71", {{"all_agents", "42"}}},
    });
    ASSERT_GT(queues[0], 0);
    ASSERT_GT(queues[1], 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("41", phone_41);
    register_phone("42", phone_42);
    auto ringing = phone("phone_cancelled.xml", phone_41, free_udp_port(), "agent-41.log");
    auto answering = phone("phone_answer.xml", phone_42, free_udp_port(), "agent-42.log");
    // The caller answers the INFO that names the queue it is sent on to.
    const int caller_port = free_udp_port();
    auto caller = nudged_caller("phone_call_talk.xml", "40", "70", caller_port, "overflow@test", "caller.log");
    ASSERT_TRUE(answered("agent-42.log"))
        << read_whole("agent-42.log") << read_whole("agent-41.log") << read_whole("caller.log") << output();
    EXPECT_TRUE(served_pbx::output_has("[ACD 71] Connected agent 42", 60000)) << output();
    nudge(caller_port, "overflow@test");
    caller->join();
    ringing->join();
    answering->join();
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("caller.log") << output();
    EXPECT_TRUE(ringing->passed()) << ringing->output << read_whole("agent-41.log") << output();
    EXPECT_TRUE(answering->passed()) << answering->output << read_whole("agent-42.log") << output();
    EXPECT_EQ(output().find("Logout agent 41"), std::string::npos) << output();
    EXPECT_TRUE(calls_ended(server)) << output();
}

// The domain's administrator reads an agent's state and history over REST
// and logs the agent out of and into a named queue (curl); an "extension"
// that the path account has no right to act for leaves the path account
// itself to be logged in or out.
TEST_F(acd_program, an_agent_is_logged_out_and_in_over_rest)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_GT(prepare({{"all_agents", "41 42"}}), 0);
    ctrl_run_mutex.lock("acd_program", 5);
    for (const char* name : {"41", "42"})
        set_account_setting(agents[name], str("web_pass"), str("Web-") + str(name) + str("-pw!"));
    ctrl_run_mutex.unlock("acd_program", 6);
    served_pbx server([] {});
    const int http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    auto curl_as = [&](const std::string& credentials, const std::string& method, const std::string& path,
                       const std::string& body) {
        write_whole("request.json", body);
        return run_command("curl -s -o body.txt -w '%{http_code}' --max-time 30 -u '" + credentials + "' -X " + method +
                           (body.empty() ? "" : " --data-binary @request.json") + " 'http://127.0.0.1:" +
                           std::to_string(http_port) + "/rest/domain/example.com/account/" + path + "'");
    };
    auto curl = [&](const std::string& method, const std::string& path, const std::string& body) {
        return curl_as("admin:", method, path, body);
    };
    ASSERT_TRUE(wait_until([&] { return curl("GET", "41/acd_login?group=70", "") == "200"; }, 60000));
    EXPECT_NE(read_whole("body.txt").find("\"account\":\"41\""), std::string::npos) << read_whole("body.txt");

    struct step {
        const char* method;
        const char* path;
        const char* body;
        const char* status;
        const char* answer;
    };
    const step steps[] = {
        {"POST", "41/acd_login?group=70", "{\"login\":false}", "200", "true"},
        {"GET", "41/acd_login?group=70", "", "200", "{\"loggedin\":false,"},
        {"PUT", "41/acd_login?group=70", "{\"login\":true}", "200", "true"},
        {"GET", "41/acd_login?group=70", "", "200", "{\"loggedin\":true,"},
        {"POST", "41/acd_login?group=70", "{\"login\":\"yes\"}", "200", "false"},
        // 41 may not act for 42: 41 itself is logged out, 42 stays in.
        {"POST", "41/acd_login?group=70", "{\"login\":false,\"extension\":\"42\"}", "200", "true"},
        {"GET", "41/acd_login?group=70", "", "200", "{\"loggedin\":false,"},
        {"GET", "42/acd_login?group=70", "", "200", "{\"loggedin\":true,"},
        {"PUT", "41/acd_login", "{\"login\":true,\"extension\":\"42\"}", "200", "true"},
        {"GET", "41/acd_login?group=70", "", "200", "{\"loggedin\":true,"},
        {"POST", "41/acd_login", "{\"login\":false,\"extension\":\"nobody\"}", "200", "true"},
        {"GET", "41/acd_login", "", "200", "{\"loggedin\":false,"},
        {"GET", "42/acd_login", "", "200", "{\"loggedin\":true,"},
        {"PUT", "41/acd_login?group=70", "{\"login\":true}", "200", "true"},
        {"POST", "70/acd_login?group=70", "{\"login\":false}", "200", "false"},
        {"DELETE", "41/acd_login?group=70", "", "404", ""},
    };
    for (const step& s : steps) {
        EXPECT_EQ(curl(s.method, s.path, s.body), s.status) << s.method << " " << s.path << " " << s.body;
        EXPECT_EQ(read_whole("body.txt").rfind(s.answer, 0), 0u)
            << s.method << " " << s.path << " " << s.body << ": " << read_whole("body.txt");
    }
    EXPECT_EQ(curl("GET", "41/acd_login?group=70", ""), "200");
    const std::string state = read_whole("body.txt");
    EXPECT_NE(state.find("\"active\":\"false\",\"acd\":\"70\",\"reason\":\"login\"}"), std::string::npos) << state;
    EXPECT_NE(state.find("\"active\":\"true\",\"acd\":\"70\",\"reason\":\"login\"}"), std::string::npos) << state;
    EXPECT_EQ(curl("GET", "42/acd_login", ""), "200");
    EXPECT_NE(read_whole("body.txt").find("\"loggedin\":true,"), std::string::npos) << read_whole("body.txt");

    // An agent with its own web password, as any REST client sends it:
    // its own state and its own login, never another agent's.
    struct agent_step {
        const char* credentials;
        const char* method;
        const char* path;
        const char* body;
        const char* status;
        const char* answer;
    };
    const agent_step agent_steps[] = {
        {"41@example.com:Web-41-pw!", "GET", "41/acd_login?group=70", "", "200", "{\"loggedin\":true,\"account\":\"41\""},
        {"41:Web-41-pw!", "POST", "41/acd_login?group=70", "{\"login\":false}", "200", "true"},
        {"41:Web-41-pw!", "GET", "41/acd_login?group=70", "", "200", "{\"loggedin\":false,"},
        {"41:Web-41-pw!", "PUT", "41/acd_login", "{\"login\":true}", "200", "true"},
        {"41:Web-41-pw!", "GET", "41/acd_login?group=70", "", "200", "{\"loggedin\":true,"},
        {"41:Web-41-pw!", "GET", "42/acd_login?group=70", "", "403", ""},
        {"41:Web-41-pw!", "POST", "42/acd_login?group=70", "{\"login\":false}", "403", ""},
        {"41:wrong", "GET", "41/acd_login?group=70", "", "403", ""},
        {"42:Web-41-pw!", "GET", "41/acd_login?group=70", "", "403", ""},
    };
    for (const agent_step& s : agent_steps) {
        EXPECT_EQ(curl_as(s.credentials, s.method, s.path, s.body), s.status)
            << s.credentials << " " << s.method << " " << s.path << " " << s.body << ": " << read_whole("body.txt");
        EXPECT_EQ(read_whole("body.txt").rfind(s.answer, 0), 0u)
            << s.credentials << " " << s.method << " " << s.path << ": " << read_whole("body.txt");
    }
    EXPECT_EQ(curl("GET", "42/acd_login?group=70", ""), "200");
    EXPECT_NE(read_whole("body.txt").find("\"loggedin\":true,"), std::string::npos) << read_whole("body.txt");
}

namespace {

// How often the queue's change notice is in the text.
int change_notices(const std::string& text, const std::string& queue)
{
    const std::string notice = "{\"action\":\"user-change\",\"acds\":\"" + queue + "\"}";
    int n = 0;
    for (size_t at = text.find(notice); at != std::string::npos; at = text.find(notice, at + 1))
        n++;
    return n;
}

}  // namespace

// A web page of an agent that watches the queue ("user-calls") gets the
// change notice as its call moves from state to state; once the page has
// closed, the next change finds its connection gone and drops it from the
// queue's watchers.
TEST_F(acd_program, a_watching_page_hears_each_change_and_a_closed_page_is_dropped)
{
    const int queue = prepare({{"all_agents", "41 42"}, {"algorithm", "idle"}, {"speed_limit", "1"}});
    ASSERT_GT(queue, 0);
    ctrl_run_mutex.lock("acd_program", 3);
    set_account_setting(agents["41"], str("web_pass"), str("wp41"));
    ctrl_run_mutex.unlock("acd_program", 4);
    const int http_port = free_tcp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("41", phone_41);
    register_phone("42", phone_42);

    sipp_run page("/usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/websocket_client.py " +
                  std::to_string(http_port) +
                  " watch 41 wp41 '{\"action\":\"user-calls\",\"user\":\"70\",\"subscribe\":true}' frames.txt "
                  "page-done");
    struct page_stop {
        ~page_stop() { write_whole("page-done", ""); }
    } stop_page;
    ASSERT_TRUE(wait_until([] { return read_whole("frames.txt").find("subscribed") != std::string::npos; }, 60000))
        << page.output << output();
    EXPECT_TRUE(wait_until([&] { return server.memory_report().find("\"acd_change_subs\":1") != std::string::npos; },
                           30000))
        << output();

    auto agent_42 = phone("phone_answer.xml", phone_42, free_udp_port(), "agent-42.log");
    const outcome first = call("70", free_udp_port());
    EXPECT_EQ(first.final_code, 200) << first.output << output();
    agent_42->join();
    ASSERT_TRUE(calls_ended(server)) << output();
    // Entry, ringing and the connected talk are each a change of the call.
    EXPECT_TRUE(wait_until([] { return change_notices(read_whole("frames.txt"), "70") >= 3; }, 30000))
        << read_whole("frames.txt");

    write_whole("page-done", "");
    page.join();
    EXPECT_NE(page.output.find("closed"), std::string::npos) << page.output;
    ASSERT_TRUE(served_pbx::output_has("Delete websocket connection ", 60000)) << output();
    const int heard = change_notices(read_whole("frames.txt"), "70");

    auto agent_41 = phone("phone_answer.xml", phone_41, free_udp_port(), "agent-41.log");
    const outcome second = call("70", free_udp_port());
    EXPECT_EQ(second.final_code, 200) << second.output << output();
    agent_41->join();
    EXPECT_TRUE(wait_until([&] { return server.memory_report().find("\"acd_change_subs\":0") != std::string::npos; },
                           30000))
        << server.memory_report();
    EXPECT_EQ(change_notices(read_whole("frames.txt"), "70"), heard);
}

// A caller whose own number cannot be called back (only numbers starting
// with 0 go out) presses the callback key (RFC 4733 events from sipp),
// types 03012 and "#", confirms with 1: the request is stored with the
// caller's place in the queue and the program ends the call after its
// thank-you.
TEST_F(acd_program, a_caller_types_a_callback_number_and_the_request_keeps_its_place)
{
    const int queue = prepare({{"offer_callback", "5"}});
    ASSERT_GT(queue, 0);
    ctrl_run_mutex.lock("acd_program", 3);
    const int trunk = tbl_trunks.new_row(true);
    tbl_trunks.set(trunk, str("name"), str("carrier"), save::now);
    tbl_trunks.set(trunk, str("type"), str("static"), save::now);
    tbl_trunks.set(trunk, str("domain"), str(domain, 0), save::now);
    tbl_trunks.set(trunk, str("aadr"), str("127.0.0.9"), save::now);
    const int plan = tbl_dial_plan.new_row(true);
    tbl_dial_plan.set(plan, col::dial_plan::name, str("outside"), save::now);
    tbl_dial_plan.set(plan, col::dial_plan::domain, str(domain, 0), save::now);
    const int entry = tbl_dial_plan_entry.new_row(true);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::id, str(plan, 0), save::now);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::preference, str("10"), save::now);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::trunk, str(trunk, 0), save::now);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::pattern, str("0*"), save::now);
    tbl_dial_plan_entry.set(entry, col::dial_plan_entry::replacement, str("0*"), save::now);
    tbl_domains.set(domain, col::domains::default_dialplan, str(plan, 0), save::now);
    ctrl_run_mutex.unlock("acd_program", 4);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port();
    register_phone("40", phone_a);
    key_capture("5 03012#", 25, 10).write("caller-keys-1.pcap");
    key_capture("1", 25, 10).write("caller-keys-2.pcap");
    const std::string call_id = "acd-callback@test";
    auto caller = nudged_caller("attendant_caller_keys.xml", "40", "70", phone_a, call_id, "cb-call.log");
    ASSERT_TRUE(served_pbx::output_has("[ACD 70] Go from state cbent to state cbreq", 60000))
        << read_whole("cb-call.log") << output();
    EXPECT_NE(output().find("[ACD 70] Check if 03012 can call back on dial plan outside"), std::string::npos)
        << output();
    nudge(phone_a, call_id);
    caller->join();
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("cb-call.log");
    EXPECT_NE(read_whole("cb-call.log").find("ended by the program"), std::string::npos) << read_whole("cb-call.log");
    const auto requests = server.records("outbounds");
    ASSERT_EQ(requests.size(), 1u) << output();
    EXPECT_EQ(cell(requests[0], "number"), "03012");
    EXPECT_EQ(cell(requests[0], "user"), std::to_string(queue));
    EXPECT_FALSE(cell(requests[0], "pos").empty());
    EXPECT_EQ(cell(requests[0], "status"), "");
    EXPECT_TRUE(calls_ended(server)) << output();
}

namespace {

void declare_large_table(large_table& t, const char* name)
{
    int count = 0;
    const schema_table* entries = schema_catalogue(count);
    for (int i = 0; i < count; i++) {
        if (!entries[i].name->equals(name))
            continue;
        for (int c = 0; c < entries[i].column_count; c++)
            t.add_column(*entries[i].columns[c].name, entries[i].columns[c].flags & schema_col_idx);
    }
}

}  // namespace

// The domain's administrator reads the queue's wallboard: today's record of
// an answered call (written into the folder before the start), the agents
// with the logout that the REST request just made, and the same answer for
// a repeated request; other methods are unsupported.
TEST_F(acd_program, the_wallboard_shows_the_days_calls_and_the_agents)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int queue = prepare({{"all_agents", "41 42"}, {"jump", "42"}});
    ASSERT_GT(queue, 0);
    const time_t now = time(nullptr);
    tm day{};
    gmtime_r(&now, &day);
    char today[16];
    strftime(today, sizeof today, "%Y%m%d", &day);
    {
        large_table cdri;
        declare_large_table(cdri, "cdri");
        cdri.open("cdri");
        const int row = cdri.new_row(false);
        const std::map<std::string, std::string> cells{
            {"cid", "wallboard-call@test"}, {"u", std::to_string(queue)}, {"ds", today},
            {"s", std::to_string(now - 60) + ".000"}, {"dr", "4000"}, {"dt", "65000"},
            {"e", std::to_string(agents["41"])}, {"f", "<sip:40@example.com>"}, {"im", std::to_string(agents["42"])}};
        for (const auto& [column, value] : cells)
            cdri.set(row, str(column.c_str()), str(value.c_str()), false);
        cdri.save_row(row);
        cdri.flush();
    }
    served_pbx server([] {});
    const int http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    const auto curl = [&](const std::string& method, const std::string& path, const std::string& body) {
        write_whole("request.json", body);
        return run_command("curl -s -o body.txt -w '%{http_code}' --max-time 30 -u 'admin:' -X " + method +
                           (body.empty() ? "" : " --data-binary @request.json") + " 'http://127.0.0.1:" +
                           std::to_string(http_port) + "/rest/" + path + "'");
    };
    ASSERT_TRUE(wait_until(
        [&] { return curl("POST", "domain/example.com/account/41/acd_login?group=70", "{\"login\":false}") == "200"; },
        60000));
    ASSERT_EQ(curl("GET", "acd/70@example.com/wallboard", ""), "200");
    const std::string board = read_whole("body.txt");
    const json_value parsed{str(board.c_str())};
    ASSERT_EQ(parsed.kind, json_object) << board;
    const json_value& figures = json_get_object(json_get_object(parsed, str("acds")), str("70"));
    EXPECT_EQ(json_get_int(json_get_object(figures, str("calls")), str("count")), 1) << board;
    EXPECT_EQ(json_get_int(json_get_object(figures, str("calls")), str("completed")), 1) << board;
    EXPECT_EQ(json_get_int(json_get_object(json_get_object(figures, str("duration")), str("sum")), str("talk")), 65)
        << board;
    const json_value& agents_list = json_get_array(parsed, str("agents"));
    ASSERT_EQ(agents_list.items.size(), 2u) << board;
    const json_value& first = agents_list.items[0];
    const json_value& second = agents_list.items[1];
    EXPECT_EQ(json_get_string(first, str("account")), str("41")) << board;
    EXPECT_FALSE(json_get_bool(first, str("login"))) << board;
    EXPECT_FALSE(json_get_bool(first, str("jumpin"))) << board;
    EXPECT_EQ(json_get_int(first, str("calls")), 1) << board;
    EXPECT_TRUE(json_has_object(first, str("work"))) << board;
    EXPECT_NE(json_value_to_string(json_get_object(first, str("work"))).find("\"since\""), -1) << board;
    EXPECT_EQ(json_get_string(second, str("account")), str("42")) << board;
    EXPECT_TRUE(json_get_bool(second, str("login"))) << board;
    EXPECT_TRUE(json_get_bool(second, str("jumpin"))) << board;
    EXPECT_EQ(json_get_int(second, str("missed")), 1) << board;
    const json_value& history = json_get_array(parsed, str("history"));
    ASSERT_EQ(history.items.size(), 1u) << board;
    EXPECT_EQ(json_get_string(history.items[0], str("agent")), str("41")) << board;

    EXPECT_EQ(curl("GET", "acd/70@example.com/wallboard", ""), "200");
    EXPECT_EQ(read_whole("body.txt"), board);
    EXPECT_EQ(curl("POST", "acd/70@example.com/wallboard", ""), "404");
    // Only an administrator of the domain reads it.
    EXPECT_EQ(run_command("curl -s -o body.txt -w '%{http_code}' --max-time 30 -u '41@example.com:wrong' "
                          "'http://127.0.0.1:" + std::to_string(http_port) + "/rest/acd/70@example.com/wallboard'"),
              "403");
    EXPECT_EQ(read_whole("body.txt"), "");
}

// A carrier's caller reaches the queue through a trunk that wants to know
// its agents: when 41 takes the call, the carrier gets an INFO in the call
// naming 41 by account and display name, and the call goes on to its end.
TEST_F(acd_program, the_trunk_learns_which_agent_takes_an_outside_call)
{
    const char* const trunk_address = "127.0.0.9";
    ASSERT_GT(prepare({{"all_agents", "41"}}), 0);
    ctrl_run_mutex.lock("acd_program", 3);
    const int trunk = tbl_trunks.new_row(true);
    tbl_trunks.set(trunk, str("name"), str("carrier"), save::now);
    tbl_trunks.set(trunk, str("type"), str("static"), save::now);
    tbl_trunks.set(trunk, str("domain"), str(domain, 0), save::now);
    tbl_trunks.set(trunk, str("aadr"), str(trunk_address), save::now);
    tbl_trunks.set(trunk, col::trunks::info_agent, str("true"), save::now);
    tbl_extensions.set(tbl_users.get(agents["41"], col::users::id).to_int(), col::extensions::display_name,
                       str("Ann Agent"), save::now);
    ctrl_run_mutex.unlock("acd_program", 4);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_41 = free_udp_port();
    register_phone("41", phone_41);

    auto agent_41 = phone("phone_answer.xml", phone_41, free_udp_port(), "agent-41.log");
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                    "trunk_call_agent_info_uac.xml -s 70 -key domain example.com -m 1 -t u1 -i " + trunk_address +
                    " -p " + std::to_string(free_udp_port()) + " -mi " + trunk_address + " -mp " +
                    std::to_string(free_udp_port()) +
                    " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file carrier.log");
    caller.join();
    agent_41->join();
    EXPECT_TRUE(caller.passed()) << caller.output << read_whole("carrier.log") << output();
    EXPECT_TRUE(agent_41->passed()) << agent_41->output << read_whole("agent-41.log");
    EXPECT_NE(read_whole("carrier.log").find("info={\"event\":\"agent-connect\",\"account\":\"41\",\"name\":\"Ann Agent\"} type=application/json"),
              std::string::npos)
        << read_whole("carrier.log") << output();
    EXPECT_TRUE(calls_ended(server)) << output();
}

// The survey after the talk: agent 41 hangs up, the caller hears the
// question and rates the call with a key (RFC 4733 events from sipp). A
// rating of 4 is thanked for and the program ends the call, with the
// rating in the call's record; a rating of 1, a trigger, sends the caller
// on to 42 instead.
TEST_F(acd_program, the_caller_rates_the_call_after_the_agent_hangs_up)
{
    ASSERT_GT(prepare({{"all_agents", "41"}, {"rate_method", "#"}, {"rate_trigger", "1 2"}, {"rate_redirect", "42"}}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_40 = free_udp_port(), phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("40", phone_40);
    register_phone("41", phone_41);
    register_phone("42", phone_42);
    const struct {
        const char* key;
        bool redirected;
    } rounds[] = {{"4", false}, {"1", true}};
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.key);
        const std::string n = r.key;
        key_capture("", 25, 10).write("caller-keys-1.pcap");
        key_capture(r.key, 25, 10).write("caller-keys-2.pcap");
        auto agent = phone("phone_answer_hangs_up.xml", phone_41, free_udp_port(), "agent-41-" + n + ".log");
        std::unique_ptr<sipp_run> other;
        if (r.redirected)
            other = phone("phone_answer.xml", phone_42, free_udp_port(), "agent-42-" + n + ".log");
        const std::string call_id = "acd-survey-" + n + "@test";
        auto caller = nudged_caller("attendant_caller_keys.xml", "40", "70", phone_40, call_id, "caller-" + n + ".log");
        ASSERT_TRUE(wait_until([&] { return !logged_call_id("agent-41-" + n + ".log").empty(); }, 60000))
            << read_whole("agent-41-" + n + ".log") << output();
        nudge(phone_41, logged_call_id("agent-41-" + n + ".log"));
        agent->join();
        EXPECT_TRUE(agent->passed()) << agent->output << read_whole("agent-41-" + n + ".log") << output();
        ASSERT_TRUE(a_call_is(server, {"suv1"})) << output();
        nudge(phone_40, call_id);
        const std::string rated = "[ACD 70] Call was rated " + n + " stars";
        ASSERT_TRUE(served_pbx::output_has(rated, 60000)) << output();
        if (r.redirected) {
            ASSERT_TRUE(answered("agent-42-" + n + ".log")) << read_whole("agent-42-" + n + ".log") << output();
            nudge(phone_40, call_id);
            other->join();
            EXPECT_TRUE(other->passed()) << other->output << read_whole("agent-42-" + n + ".log") << output();
        }
        caller->join();
        EXPECT_TRUE(caller->passed()) << caller->output << read_whole("caller-" + n + ".log") << output();
        if (!r.redirected) {
            EXPECT_NE(read_whole("caller-" + n + ".log").find("ended by the program"), std::string::npos)
                << read_whole("caller-" + n + ".log");
        }
        ASSERT_TRUE(calls_ended(server)) << output();
        bool recorded = false;
        for (const auto& c : server.records("cdr"))
            recorded |= cell(c, "r") == n;
        EXPECT_TRUE(recorded) << output();
    }
}

// Agent 41 logs out of its queues with the domain's log-out code and back
// in with its log-in code, dialled from its phone: while it is out, the
// queue that rings in list order rings 42, after it is back, 41 again; each
// change is in the log-in history.
TEST_F(acd_program, an_agent_logs_out_and_in_by_star_code)
{
    const int queue = prepare({{"all_agents", "41 42"}, {"algorithm", "list"}});
    ASSERT_GT(queue, 0);
    ctrl_run_mutex.lock("acd_program", 7);
    tbl_domains.set(domain, str("code_agent_login"), str("*64"), save::now);
    tbl_domains.set(domain, str("code_agent_logout"), str("*65"), save::now);
    ctrl_run_mutex.unlock("acd_program", 8);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("41", phone_41);
    register_phone("42", phone_42);
    const auto history = [&] {
        std::string changes;
        for (const auto& r : server.records("login"))
            if (cell(r, "e") == std::to_string(agents["41"]) && cell(r, "g") == std::to_string(queue))
                changes += cell(r, "a") == "true" ? "+" : "-";
        return changes;
    };
    const struct {
        const char* code;
        const char* changes;
        const char* answering;
        int port;
    } steps[] = {{"*65", "-", "42", phone_42}, {"*64", "-+", "41", phone_41}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.code);
        const outcome code = call(s.code, free_udp_port(), "41");
        EXPECT_EQ(code.final_code, 200) << code.output << output();
        ASSERT_TRUE(calls_ended(server)) << output();
        EXPECT_EQ(history(), s.changes) << output();
        const std::string log = std::string("agent-") + s.answering + "-" + (s.code + 1) + ".log";
        auto agent = phone("phone_answer.xml", s.port, free_udp_port(), log);
        const outcome o = call("70", free_udp_port());
        EXPECT_EQ(o.final_code, 200) << o.output << output();
        agent->join();
        EXPECT_TRUE(agent->passed()) << agent->output << read_whole(log) << output();
        ASSERT_TRUE(calls_ended(server)) << output();
    }
    const std::string all = output();
    const size_t out = all.find("Agent 41@example.com logged out"), in = all.find("Agent 41@example.com logged in");
    EXPECT_NE(out, std::string::npos) << all;
    EXPECT_NE(in, std::string::npos) << all;
    EXPECT_LT(out, in) << all;
    const size_t first = all.find("[ACD 70] Connected agent 42"), second = all.find("[ACD 70] Connected agent 41");
    EXPECT_NE(first, std::string::npos) << all;
    EXPECT_NE(second, std::string::npos) << all;
    EXPECT_LT(first, second) << all;
}

// The day's figures after real calls: 41 answers the first call; the
// second caller hangs up while 41's phone rings. The wallboard counts two
// calls, one completed and one hung up while ringing, and 41 with one call
// and one missed (any ringing counts as missed with a missed duration of 0).
TEST_F(acd_program, the_wallboard_counts_the_calls_the_queue_took)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int queue = prepare({{"all_agents", "41"}, {"recover_time", "1"}, {"missed_duration", "0"}});
    ASSERT_GT(queue, 0);
    served_pbx server([] {});
    const int http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    const int phone_40 = free_udp_port(), phone_41 = free_udp_port();
    register_phone("40", phone_40);
    register_phone("41", phone_41);

    auto answering = phone("phone_answer.xml", phone_41, free_udp_port(), "agent-41-1.log");
    const outcome talk = call("70", free_udp_port());
    EXPECT_EQ(talk.final_code, 200) << talk.output << output();
    answering->join();
    EXPECT_TRUE(answering->passed()) << answering->output << read_whole("agent-41-1.log") << output();
    ASSERT_TRUE(calls_ended(server)) << output();

    auto ringing = phone("phone_cancelled.xml", phone_41, free_udp_port(), "agent-41-2.log");
    auto caller = nudged_caller("phone_call_talk.xml", "40", "70", phone_40, "acd-ring-hangup@test", "caller-2.log");
    ASSERT_TRUE(a_call_is(server, {"ringing"})) << output();
    nudge(phone_40, "acd-ring-hangup@test");
    caller->join();
    ringing->join();
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("caller-2.log") << output();
    EXPECT_TRUE(ringing->passed()) << ringing->output << read_whole("agent-41-2.log") << output();
    ASSERT_TRUE(calls_ended(server)) << output();
    ASSERT_TRUE(wait_until([&] { return server.records("cdri").size() >= 2; }, 60000)) << output();

    ASSERT_TRUE(wait_until([&] { return wallboard(http_port, "70") == "200"; }, 60000));
    const std::string board = read_whole("body.txt");
    const json_value parsed{str(board.c_str())};
    ASSERT_EQ(parsed.kind, json_object) << board;
    const json_value& figures = json_get_object(json_get_object(parsed, str("acds")), str("70"));
    EXPECT_EQ(json_get_int(json_get_object(figures, str("calls")), str("count")), 2) << board << output();
    EXPECT_EQ(json_get_int(json_get_object(figures, str("calls")), str("completed")), 1) << board;
    EXPECT_EQ(json_get_int(json_get_object(figures, str("hangup")), str("ringing")), 1) << board;
    EXPECT_EQ(json_get_int(json_get_object(figures, str("hangup")), str("waiting")), 0) << board;
    const json_value& agents_list = json_get_array(parsed, str("agents"));
    ASSERT_EQ(agents_list.items.size(), 1u) << board;
    EXPECT_EQ(json_get_int(agents_list.items[0], str("calls")), 1) << board;
    EXPECT_EQ(json_get_int(agents_list.items[0], str("missed")), 1) << board;
    EXPECT_EQ(json_get_array(parsed, str("history")).items.size(), 2u) << board;
}

// The caller hangs up while both agents ring: with the queue's hang-up
// rule unset their phones are told the call was completed elsewhere (so
// that they list no missed call), with "always" they are not.
TEST_F(acd_program, the_hang_up_rule_decides_what_ringing_agents_are_told)
{
    const std::vector<int> queues = prepare_queues({
        {"70", {{"all_agents", "41 42"}, {"speed_limit", "2"}}},
        {"71", {{"all_agents", "41 42"}, {"speed_limit", "2"}, {"hangup_policy", "always"}}},
    });
    ASSERT_GT(queues[0], 0);
    ASSERT_GT(queues[1], 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_40 = free_udp_port(), phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("40", phone_40);
    register_phone("41", phone_41);
    register_phone("42", phone_42);
    const struct {
        const char* queue;
        bool elsewhere;
    } cases[] = {{"70", true}, {"71", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        const std::string q = c.queue;
        auto ringing_41 = phone("phone_cancelled.xml", phone_41, free_udp_port(), "agent-41-" + q + ".log");
        auto ringing_42 = phone("phone_cancelled.xml", phone_42, free_udp_port(), "agent-42-" + q + ".log");
        const std::string call_id = "acd-policy-" + q + "@test";
        auto caller = nudged_caller("phone_call_talk.xml", "40", q, phone_40, call_id, "caller-" + q + ".log");
        ASSERT_TRUE(wait_until(
            [&] {
                bool ringing = false;
                for (const auto& r : server.records("cobjs"))
                    ringing |= cell(r, "is") == "ringing";
                return ringing && server.row_count("legs") == 3;
            },
            60000))
            << output();
        nudge(phone_40, call_id);
        caller->join();
        ringing_41->join();
        ringing_42->join();
        EXPECT_TRUE(caller->passed()) << caller->output << read_whole("caller-" + q + ".log") << output();
        for (const char* agent : {"41", "42"}) {
            const std::string log = read_whole("agent-" + std::string(agent) + "-" + q + ".log");
            EXPECT_NE(log.find("cancelled"), std::string::npos) << log;
            EXPECT_EQ(log.find("Call completed elsewhere") != std::string::npos, c.elsewhere) << log;
        }
        ASSERT_TRUE(calls_ended(server)) << output();
    }
}

// A caller who waits presses 3, whose key sends the caller to 42: 42's
// phone answers and the record says the caller left by a key.
TEST_F(acd_program, a_waiting_callers_key_sends_the_call_on)
{
    const int queue = prepare({{"all_agents", "41"}, {"key3", "42"}});
    ASSERT_GT(queue, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_40 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("40", phone_40);
    register_phone("42", phone_42);
    key_capture("", 25, 10).write("caller-keys-1.pcap");
    key_capture("3", 25, 10).write("caller-keys-2.pcap");
    auto answering = phone("phone_answer.xml", phone_42, free_udp_port(), "agent-42.log");
    const std::string call_id = "acd-key@test";
    auto caller = nudged_caller("attendant_caller_keys.xml", "40", "70", phone_40, call_id, "caller.log");
    ASSERT_TRUE(a_call_is(server, {"next", "waiting"})) << output();
    nudge(phone_40, call_id);
    ASSERT_TRUE(answered("agent-42.log")) << read_whole("agent-42.log") << output();
    nudge(phone_40, call_id);
    caller->join();
    answering->join();
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("caller.log") << output();
    EXPECT_TRUE(answering->passed()) << answering->output << read_whole("agent-42.log") << output();
    ASSERT_TRUE(calls_ended(server)) << output();
    ASSERT_TRUE(wait_until([&] { return !server.records("cdri").empty(); }, 60000)) << output();
    bool by_key = false;
    for (const auto& r : server.records("cdri"))
        by_key |= cell(r, "u") == std::to_string(queue) && cell(r, "r") == "user";
    EXPECT_TRUE(by_key) << output();
}

// A callback that a caller asked for is placed once an agent of the queue
// is logged in (over REST, while the phones wait): the program calls 42
// back, 42 answers and waits in the queue, agent 41 takes the call; the
// request is then done, tried once.
TEST_F(acd_program, a_requested_callback_is_placed_once_an_agent_is_logged_in)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int queue = prepare({{"all_agents", "41"}});
    ASSERT_GT(queue, 0);
    int http_port = 0, phone_41 = 0;
    served_pbx server([] {});
    std::unique_ptr<sipp_run> called_back;
    ASSERT_NO_FATAL_FAILURE(place_callback(server, queue, http_port, phone_41, called_back, [&] {
        return phone("phone_answer_hangs_up.xml", phone_41, free_udp_port(), "agent-41.log");
    }));
    ASSERT_TRUE(wait_until([] { return !logged_call_id("agent-41.log").empty(); }, 90000))
        << read_whole("callback-42.log") << read_whole("agent-41.log") << output();
    EXPECT_NE(read_whole("callback-42.log").find("answered"), std::string::npos) << read_whole("callback-42.log");
    EXPECT_NE(output().find("aa_callback_fulfill.wav"), std::string::npos) << output();
    EXPECT_TRUE(served_pbx::output_has("[ACD 70] Connected agent 41", 60000)) << output();
    nudge(phone_41, logged_call_id("agent-41.log"));
    agent_phone->join();
    called_back->join();
    EXPECT_TRUE(agent_phone->passed()) << agent_phone->output << read_whole("agent-41.log") << output();
    EXPECT_TRUE(called_back->passed()) << called_back->output << read_whole("callback-42.log") << output();
    ASSERT_TRUE(calls_ended(server)) << output();
    const auto requests = server.records("outbounds");
    ASSERT_EQ(requests.size(), 1u) << output();
    EXPECT_EQ(cell(requests[0], "status"), "Ok") << output();
    EXPECT_EQ(cell(requests[0], "atts"), "1") << output();
}

// A queue whose called party must confirm a callback with 1 within a
// second: 42 answers and presses nothing, the program ends the call after
// the second, and with one attempt allowed the request is given up.
TEST_F(acd_program, a_callback_nobody_confirms_is_given_up_after_its_attempts)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int queue =
        prepare({{"all_agents", "41"}, {"cuco", "1"}, {"cuto", "1"}, {"cumt", "1"}, {"wavfile0", "welcome"}});
    ASSERT_GT(queue, 0);
    int http_port = 0, phone_41 = 0;
    served_pbx server([] {});
    std::unique_ptr<sipp_run> called_back;
    ASSERT_NO_FATAL_FAILURE(place_callback(server, queue, http_port, phone_41, called_back, [] {
        return std::unique_ptr<sipp_run>();
    }));
    called_back->join();
    EXPECT_TRUE(called_back->passed()) << called_back->output << read_whole("callback-42.log") << output();
    EXPECT_NE(read_whole("callback-42.log").find("answered"), std::string::npos) << read_whole("callback-42.log");
    ASSERT_TRUE(calls_ended(server)) << output();
    const auto requests = server.records("outbounds");
    ASSERT_EQ(requests.size(), 1u) << output();
    EXPECT_EQ(cell(requests[0], "status"), "Error") << output();
    EXPECT_EQ(cell(requests[0], "atts"), "1") << output();
    EXPECT_EQ(output().find("Connected agent 41"), std::string::npos) << output();
}

// A full queue that plays its busy message answers the caller, plays it
// and then ends the call, with the full queue as the record's exit; one
// that redirects sends the caller to 42, whose phone answers.
TEST_F(acd_program, a_full_queue_plays_its_message_or_redirects)
{
    const std::vector<int> queues = prepare_queues({
        {"70", {{"maxcall", "0"}, {"max_call_action", "play_audio"}}},
        {"71", {{"maxcall", "0"}, {"max_call_action", "redirect"}, {"max_call_dest", "42"}}},
    });
    ASSERT_GT(queues[0], 0);
    ASSERT_GT(queues[1], 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_42 = free_udp_port();
    register_phone("42", phone_42);

    auto busy = staying_call("70", "busy-40.log");
    busy->join();
    EXPECT_TRUE(busy->passed()) << busy->output << read_whole("busy-40.log") << output();
    EXPECT_NE(read_whole("busy-40.log").find("final=200"), std::string::npos) << read_whole("busy-40.log");
    EXPECT_NE(read_whole("busy-40.log").find("ended by the server"), std::string::npos) << read_whole("busy-40.log");
    EXPECT_NE(output().find("pb_busy_callback.wav"), std::string::npos) << output();
    ASSERT_TRUE(calls_ended(server)) << output();
    ASSERT_TRUE(wait_until([&] { return !server.records("cdri").empty(); }, 60000)) << output();
    bool full = false;
    for (const auto& r : server.records("cdri"))
        full |= cell(r, "u") == std::to_string(queues[0]) && cell(r, "r") == "max";
    EXPECT_TRUE(full) << output();

    auto answering = phone("phone_answer.xml", phone_42, free_udp_port(), "agent-42.log");
    const outcome redirected = call("71", free_udp_port());
    answering->join();
    EXPECT_EQ(redirected.final_code, 200) << redirected.output << output();
    EXPECT_TRUE(answering->passed()) << answering->output << read_whole("agent-42.log") << output();
    EXPECT_NE(output().find("[ACD 71] Queue overflow redirect"), std::string::npos) << output();
    EXPECT_TRUE(calls_ended(server)) << output();
}

// Agent 41's phone moves the queue's call to 42 (a 302): a queue that
// allows it follows the redirect and 42 answers; one that does not counts
// the call as missed by 41 and rings 41 again later, so the call waits.
TEST_F(acd_program, an_agents_redirect_is_followed_only_where_the_queue_allows_it)
{
    const std::vector<int> queues = prepare_queues({
        {"70", {{"all_agents", "41"}, {"allow_redirect", "true"}}},
        {"71", {{"all_agents", "41"}, {"missed_duration", "0"}}},
    });
    ASSERT_GT(queues[0], 0);
    ASSERT_GT(queues[1], 0);
    served_pbx server([] { serve_request_files({"acd-hangup"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("41", phone_41);
    register_phone("42", phone_42);

    auto moving = phone("phone_redirect.xml", phone_41, free_udp_port(), "redirect-41.log", " -key target 42");
    auto answering = phone("phone_answer.xml", phone_42, free_udp_port(), "agent-42.log");
    // The caller answers the INFO that names the party it is sent on to.
    const int caller_port = free_udp_port();
    auto caller = nudged_caller("phone_call_talk.xml", "40", "70", caller_port, "moved@test", "moved-40.log");
    ASSERT_TRUE(answered("agent-42.log")) << read_whole("agent-42.log") << read_whole("moved-40.log") << output();
    nudge(caller_port, "moved@test");
    caller->join();
    moving->join();
    answering->join();
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("moved-40.log") << output();
    EXPECT_TRUE(moving->passed()) << moving->output << read_whole("redirect-41.log") << output();
    EXPECT_TRUE(answering->passed()) << answering->output << read_whole("agent-42.log") << output();
    EXPECT_NE(output().find("[ACD 70] Accept redirect to <sip:42@example.com>"), std::string::npos) << output();
    ASSERT_TRUE(calls_ended(server)) << output();

    auto refused = phone("phone_redirect.xml", phone_41, free_udp_port(), "refused-41.log", " -key target 42");
    auto waiting = staying_call("71", "waiting-40.log");
    refused->join();
    EXPECT_TRUE(refused->passed()) << refused->output << read_whole("refused-41.log") << output();
    ASSERT_TRUE(served_pbx::output_has("[ACD 71] Agent 41 missed a call", 60000)) << output();
    EXPECT_EQ(output().find("[ACD 71] Accept redirect"), std::string::npos) << output();
    bool still_queued = false;
    for (const auto& c : server.records("cobjs"))
        still_queued |= cell(c, "iu") == std::to_string(queues[1]);
    EXPECT_TRUE(still_queued) << output();
    write_whole("acd-hangup", "");
    waiting->join();
    EXPECT_TRUE(waiting->passed()) << waiting->output << read_whole("waiting-40.log") << output();
    EXPECT_TRUE(calls_ended(server)) << output();
}

// A queue that mails its agents on connect: when 41 takes the call, 41's
// address gets the queue's HTML text filled in with the caller, its
// subject the text's title (lowered).
TEST_F(acd_program, the_agent_who_takes_the_call_is_mailed_about_it)
{
    smtp_peer mail("connect", "");
    ASSERT_FALSE(mail.port.empty());
    const std::string text = "<html><head><title>{ssi htmvar name}: call</title></head><body>"
                             "<p>From: {ssi htmvar from}</p><p>To: {ssi htmvar to}</p></body></html>";
    ASSERT_GT(prepare({{"all_agents", "41"}, {"ecf", "true"}, {"ecc", text}, {"display", "Sales"}}), 0);
    ctrl_run_mutex.lock("acd_program", 11);
    set_account_setting(agents["41"], str("email_address"), str("ann@example.com"));
    ctrl_run_mutex.unlock("acd_program", 12);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<email_smtp>" + mail.server() +
                                              "</email_smtp><email_from>pbx@example.com</email_from>"
                                              "<email_certs>false</email_certs>"));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port();
    register_phone("41", phone_41);
    auto agent = phone("phone_answer.xml", phone_41, free_udp_port(), "agent-41.log");
    const outcome o = call("70", free_udp_port());
    agent->join();
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    EXPECT_TRUE(agent->passed()) << agent->output << read_whole("agent-41.log") << output();
    ASSERT_TRUE(wait_until([&] { return !mail.message_to("ann@example.com").empty(); }, 60000))
        << mail.record() << output();
    const std::string message = mail.message_to("ann@example.com");
    const size_t at = message.find("Subject:");
    ASSERT_NE(at, std::string::npos) << message;
    // The title as the HTML reader gives it, in lower case.
    EXPECT_EQ(message.substr(at, message.find_first_of("\r\n", at) - at), "Subject:sales: call") << message;
    const std::string body = mail.decoded_body_to("ann@example.com");
    EXPECT_NE(body.find("<title>Sales: call</title>"), std::string::npos) << body;
    EXPECT_NE(body.find("<p>From: \"40\" &#60;sip:40@example.com&#62;</p>"), std::string::npos) << body;
    EXPECT_NE(body.find("<p>To: \"Sales\" &#60;sip:70@example.com&#62;</p>"), std::string::npos) << body;
    EXPECT_TRUE(calls_ended(server)) << output();
}

// A caller entering a queue whose recent waits were 100 and 140 seconds
// hears the estimate, two minutes, and, no agent being logged in, the
// offer to leave a number for a callback with its key.
TEST_F(acd_program, a_caller_hears_the_expected_wait_and_the_callback_offer)
{
    const long now = long(time(nullptr));
    const std::string waits =
        "100:" + std::to_string(now - 60) + ".000 140:" + std::to_string(now - 30) + ".000";
    const int queue = prepare({{"readwait", "1"}, {"lastwait", waits}, {"offer_callback", "5"}, {"gap_time", "60"}});
    ASSERT_GT(queue, 0);
    served_pbx server([] { serve_request_files({"acd-hangup"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    auto caller = staying_call("70", "waiting-40.log");
    ASSERT_TRUE(served_pbx::output_has("[ACD 70] Estimated waiting time based on 100s, 140s is 120s", 60000))
        << output();
    ASSERT_TRUE(served_pbx::output_has("pb_wait_time1.wav", 60000)) << output();
    const std::string all = output();
    const size_t at = all.find("Play space10 audio_en/pb_wait_time1.wav");
    ASSERT_NE(at, std::string::npos) << all;
    const std::string line = all.substr(at, all.find('\n', at) - at);
    EXPECT_NE(line.find("2.wav"), std::string::npos) << line;
    EXPECT_NE(line.find("pb_wait_time2.wav"), std::string::npos) << line;
    EXPECT_NE(line.find("mb_leave_callback_number.wav"), std::string::npos) << line;
    EXPECT_LT(line.find("pb_wait_time2.wav"), line.find("mb_leave_callback_number.wav")) << line;
    write_whole("acd-hangup", "");
    caller->join();
    EXPECT_TRUE(calls_ended(server)) << output();
}

// A caller dials the queue's second number, whose alias has a label and an
// announcement for the agent: agent 41's phone is rung with the label
// beside the caller's name, hears the announcement once it answers, and is joined to the
// caller at its end.
TEST_F(acd_program, the_agent_hears_the_numbers_announcement_before_the_caller)
{
    const int queue = prepare({{"all_agents", "41"}, {"from_header", "display"}});
    ASSERT_GT(queue, 0);
    ctrl_run_mutex.lock("acd_program", 13);
    const int alias = tbl_user_alias.new_row(false);
    const std::map<std::string, std::string> cells{{"user", std::to_string(queue)}, {"domain", std::to_string(domain)},
                                                   {"name", "77"},  {"type", "acc"},
                                                   {"display", "77"}, {"text", "Sales line"},
                                                   {"wav", "agent_info"}};
    for (const auto& [column, value] : cells)
        tbl_user_alias.set(alias, str(column.c_str()), str(value.c_str()), save::later);
    tbl_user_alias.save_row(alias, false);
    ctrl_run_mutex.unlock("acd_program", 14);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port();
    register_phone("41", phone_41);
    auto agent = phone("phone_answer.xml", phone_41, free_udp_port(), "agent-41.log");
    const outcome o = call("77", free_udp_port());
    agent->join();
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    EXPECT_TRUE(agent->passed()) << agent->output << read_whole("agent-41.log") << output();
    EXPECT_NE(read_whole("agent-41.log").find("\"Sales line (40)\""), std::string::npos) << read_whole("agent-41.log");
    const std::string all = output();
    const size_t announced = all.find("agent_info");
    const size_t connected = all.find("[ACD 70] Connected agent 41");
    EXPECT_NE(announced, std::string::npos) << all;
    EXPECT_NE(connected, std::string::npos) << all;
    EXPECT_LT(announced, connected) << all;
    EXPECT_TRUE(calls_ended(server)) << output();
}

// With parallel ringing, the second caller's call rings the other agent
// while the first caller's agent still rings: both calls ring at once.
TEST_F(acd_program, parallel_ringing_serves_the_next_caller_while_an_agent_rings)
{
    const int queue = prepare({{"all_agents", "41 42"}, {"speed_limit", "1"}});
    ASSERT_GT(queue, 0);
    ctrl_run_mutex.lock("acd_program", 15);
    set_account_setting(queue, str("parallel_ring"), str("true"));
    ctrl_run_mutex.unlock("acd_program", 16);
    served_pbx server([] { serve_request_files({"acd-hangup"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("41", phone_41);
    register_phone("42", phone_42);
    auto ringing_41 = phone("phone_cancelled.xml", phone_41, free_udp_port(), "agent-41.log");
    auto ringing_42 = phone("phone_cancelled.xml", phone_42, free_udp_port(), "agent-42.log");
    const auto ringing_calls = [&] {
        int n = 0;
        for (const auto& c : server.records("cobjs"))
            n += cell(c, "iu") == std::to_string(queue) && cell(c, "is") == "ringing";
        return n;
    };
    auto first = staying_call("70", "first-40.log");
    ASSERT_TRUE(wait_until([&] { return ringing_calls() == 1; }, 60000)) << output();
    auto second = staying_call("70", "second-40.log");
    ASSERT_TRUE(wait_until([&] { return ringing_calls() == 2; }, 60000)) << output();
    write_whole("acd-hangup", "");
    first->join();
    second->join();
    ringing_41->join();
    ringing_42->join();
    EXPECT_TRUE(first->passed()) << first->output << read_whole("first-40.log") << output();
    EXPECT_TRUE(second->passed()) << second->output << read_whole("second-40.log") << output();
    EXPECT_TRUE(ringing_41->passed()) << ringing_41->output << read_whole("agent-41.log") << output();
    EXPECT_TRUE(ringing_42->passed()) << ringing_42->output << read_whole("agent-42.log") << output();
    EXPECT_TRUE(calls_ended(server)) << output();
}

namespace {

// Whether an RTP packet (version 2) reaches the socket within the limit.
bool queue_music_arrives(int fd, int limit_ms)
{
    return wait_until(
        [fd] {
            unsigned char packet[2048];
            const ssize_t n = recv(fd, packet, sizeof packet, MSG_DONTWAIT);
            return n >= 12 && (packet[0] >> 6) == 2;
        },
        limit_ms);
}

}  // namespace

// The caller holds the agent of a queue's call: the agent's leg is held
// with music, which reaches the agent's media socket (the caller sends no
// media of its own); the resume takes the music away and the talk goes on
// to the caller's hang-up.
TEST_F(acd_program, a_caller_holds_the_agent_with_music_and_resumes)
{
    ASSERT_GT(prepare({{"all_agents", "41"}}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    hold_phones phones;
    ASSERT_NO_FATAL_FAILURE(start_hold_phones(phones));
    const auto agent_leg = [&](const char* column) {
        for (const auto& leg : server.records("legs"))
            if (cell(leg, "inbound") != "true")
                return cell(leg, column);
        return std::string("(none)");
    };
    const std::string call_id = "acd-hold@test";
    auto a = nudged_caller("phone_call_hold.xml", "40", "70", phones.phone_a, call_id, "a.log");
    ASSERT_TRUE(served_pbx::output_has("[ACD 70] Connected agent 41", 60000)) << read_whole("a.log") << output();
    ASSERT_TRUE(answered("a.log")) << read_whole("a.log");
    nudge(phones.phone_a, call_id);
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("held") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    EXPECT_TRUE(wait_until([&] { return agent_leg("state") == "onhold" && !agent_leg("moh").empty(); }, 60000))
        << agent_leg("state") << " " << agent_leg("moh") << output();
    EXPECT_TRUE(queue_music_arrives(phones.b_socket, 60000)) << "no music reached the agent\n" << output();
    nudge(phones.phone_a, call_id);
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("resumed") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    EXPECT_TRUE(wait_until([&] { return agent_leg("state") == "connected" && agent_leg("moh").empty(); }, 60000))
        << agent_leg("state") << " " << agent_leg("moh") << output();
    nudge(phones.phone_a, call_id);
    a->join();
    phones.b->join();
    close(phones.b_socket);
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_NE(read_whole("a.log").find("hung up"), std::string::npos) << read_whole("a.log");
    EXPECT_TRUE(phones.b->passed()) << phones.b->output << read_whole("b.log");
    EXPECT_TRUE(calls_ended(server)) << output();
}

// Agent 41 pauses with the toggle code followed by one queue (*60570): out
// of 70 but still in 71; the same code brings it back into 70. Do not
// disturb, switched on by its code, shows on 71's wallboard as the
// agent's DND and as a pause in its working day.
TEST_F(acd_program, an_agent_pauses_one_queue_by_the_toggle_code_and_all_by_dnd)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const std::vector<int> queues = prepare_queues({{"70", {{"all_agents", "41"}}}, {"71", {{"all_agents", "41"}}}});
    ASSERT_GT(queues[0], 0);
    ASSERT_GT(queues[1], 0);
    ctrl_run_mutex.lock("acd_program", 17);
    tbl_domains.set(domain, str("code_agent_toggle"), str("*605"), save::now);
    tbl_domains.set(domain, str("code_dnde"), str("*78"), save::now);
    ctrl_run_mutex.unlock("acd_program", 18);
    served_pbx server([] {});
    const int http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    register_phone("41", free_udp_port());
    const auto changes = [&](int queue) {
        std::string found;
        for (const auto& r : server.records("login"))
            if (cell(r, "e") == std::to_string(agents["41"]) && cell(r, "g") == std::to_string(queue))
                found += cell(r, "r") + (cell(r, "a") == "true" ? "+" : "-") + " ";
        return found;
    };
    const struct {
        const char* code;
        const char* in_70;
        const char* in_71;
    } steps[] = {{"*60570", "login- ", ""}, {"*60570", "login- login+ ", ""}, {"*78", "login- login+ dnd- ", "dnd- "}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.code);
        const outcome dialled = call(s.code, free_udp_port(), "41");
        EXPECT_EQ(dialled.final_code, 200) << dialled.output << output();
        ASSERT_TRUE(calls_ended(server)) << output();
        EXPECT_EQ(changes(queues[0]), s.in_70) << output();
        EXPECT_EQ(changes(queues[1]), s.in_71) << output();
    }
    ASSERT_EQ(wallboard(http_port, "71"), "200");
    const std::string board = read_whole("body.txt");
    const json_value parsed{str(board.c_str())};
    const json_value& agents_list = json_get_array(parsed, str("agents"));
    ASSERT_EQ(agents_list.items.size(), 1u) << board;
    EXPECT_TRUE(json_get_bool(agents_list.items[0], str("dnd"))) << board;
    EXPECT_TRUE(json_get_bool(agents_list.items[0], str("login"))) << board;
    EXPECT_NE(json_value_to_string(json_get_object(agents_list.items[0], str("work"))).find("\"since\""), -1) << board;
}

// One agent a stage, a stage a second: 41, listed first, rings and does
// not answer; the next stage adds 42, who answers, and 41's ringing is
// cancelled. 41 rang past the missed duration (0 here) and is counted as
// having missed the call.
TEST_F(acd_program, the_next_stage_adds_an_agent_while_the_first_still_rings)
{
    const int queue = prepare({{"all_agents", "41 42"}, {"algorithm", "list"}, {"speed_limit", "1"}, {"delay", "1"},
                               {"missed_duration", "0"}});
    ASSERT_GT(queue, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("41", phone_41);
    register_phone("42", phone_42);
    auto ringing = phone("phone_cancelled.xml", phone_41, free_udp_port(), "agent-41.log");
    auto answering = phone("phone_answer.xml", phone_42, free_udp_port(), "agent-42.log");
    const outcome o = call("70", free_udp_port());
    answering->join();
    ringing->join();
    EXPECT_EQ(o.final_code, 200) << o.output << output();
    EXPECT_TRUE(answering->passed()) << answering->output << read_whole("agent-42.log") << output();
    EXPECT_TRUE(ringing->passed()) << ringing->output << read_whole("agent-41.log") << output();
    const std::string all = output();
    const size_t first = all.find("[ACD 70] Next stage in 70 has 2 agents available, 41 selected");
    const size_t second = all.find("[ACD 70] Next stage in 70 has 1 agents available, 42 selected");
    EXPECT_NE(first, std::string::npos) << all;
    EXPECT_NE(second, std::string::npos) << all;
    EXPECT_LT(first, second) << all;
    EXPECT_NE(all.find("[ACD 70] Connected agent 42"), std::string::npos) << all;
    ASSERT_TRUE(calls_ended(server)) << output();
    ASSERT_TRUE(wait_until([&] { return !server.records("cdri").empty(); }, 60000)) << output();
    bool missed = false;
    for (const auto& r : server.records("cdri"))
        missed |= cell(r, "u") == std::to_string(queue) && cell(r, "e") == std::to_string(agents["42"]) &&
                  cell(r, "im") == std::to_string(agents["41"]);
    EXPECT_TRUE(missed) << output();
}

// The called party of a callback that must be confirmed presses 1 while
// the queue's welcome plays: the call waits in the queue and agent 41
// takes it; the request is done.
TEST_F(acd_program, a_confirmed_callback_is_served_by_an_agent)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int queue =
        prepare({{"all_agents", "41"}, {"cuco", "1"}, {"cuto", "30"}, {"cumt", "1"}, {"wavfile0", "welcome"}});
    ASSERT_GT(queue, 0);
    key_capture("1", 25, 10).write("callee-keys.pcap");
    int http_port = 0, phone_41 = 0;
    served_pbx server([] {});
    std::unique_ptr<sipp_run> called_back;
    ASSERT_NO_FATAL_FAILURE(place_callback(
        server, queue, http_port, phone_41, called_back,
        [&] { return phone("phone_answer_hangs_up.xml", phone_41, free_udp_port(), "agent-41.log"); },
        "attendant_callee_keys.xml"));
    ASSERT_TRUE(wait_until([] { return !logged_call_id("agent-41.log").empty(); }, 90000))
        << read_whole("callback-42.log") << read_whole("agent-41.log") << output();
    EXPECT_TRUE(served_pbx::output_has("[ACD 70] Connected agent 41", 60000)) << output();
    nudge(phone_41, logged_call_id("agent-41.log"));
    agent_phone->join();
    called_back->join();
    EXPECT_TRUE(agent_phone->passed()) << agent_phone->output << read_whole("agent-41.log") << output();
    EXPECT_TRUE(called_back->passed()) << called_back->output << read_whole("callback-42.log") << output();
    EXPECT_NE(read_whole("callback-42.log").find("ended by the program"), std::string::npos)
        << read_whole("callback-42.log");
    ASSERT_TRUE(calls_ended(server)) << output();
    const auto requests = server.records("outbounds");
    ASSERT_EQ(requests.size(), 1u) << output();
    EXPECT_EQ(cell(requests[0], "status"), "Ok") << output();
}

// Night service by a service flag: with flag 80 set, queue 70 (night when
// 80 is set) sends the caller to 42, and queue 71 (night when 80 is not
// set) keeps its caller, whom agent 41 takes.
TEST_F(acd_program, a_service_flag_sends_calls_to_the_night_destination)
{
    const std::vector<int> queues = prepare_queues({
        {"70", {{"all_agents", "41"}, {"flag", "80"}, {"night", "42"}}},
        {"71", {{"all_agents", "41"}, {"flag", "#n80"}, {"night", "42"}}},
    });
    ASSERT_GT(queues[0], 0);
    ASSERT_GT(queues[1], 0);
    ctrl_run_mutex.lock("acd_program", 19);
    const str flag = create_user(domain, 0, {str("80")}, str("srvflags"), true, false);
    const bool made = flag.is_integer();
    if (made) {
        const int flag_row = tbl_srvflags.new_row(true);
        tbl_srvflags.set(flag_row, str("state"), str("true"), save::now);
        tbl_users.set(flag.to_int(), col::users::id, str(flag_row, 0), save::now);
    }
    ctrl_run_mutex.unlock("acd_program", 20);
    ASSERT_TRUE(made) << std::string(flag.data(), size_t(flag.length()));
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("41", phone_41);
    register_phone("42", phone_42);
    const struct {
        const char* queue;
        const char* answering;
        int port;
        bool night;
    } cases[] = {{"70", "42", phone_42, true}, {"71", "41", phone_41, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        const std::string log = std::string("agent-") + c.answering + ".log";
        auto answering = phone("phone_answer.xml", c.port, free_udp_port(), log);
        const outcome o = call(c.queue, free_udp_port());
        answering->join();
        EXPECT_EQ(o.final_code, 200) << o.output << output();
        EXPECT_TRUE(answering->passed()) << answering->output << read_whole(log) << output();
        const std::string night = std::string("[ACD ") + c.queue + "] Night service is active. Send calls to 42";
        EXPECT_EQ(output().find(night) != std::string::npos, c.night) << output();
        ASSERT_TRUE(calls_ended(server)) << output();
    }
    EXPECT_NE(output().find("[ACD 71] Connected agent 41"), std::string::npos) << output();
}

// A caller waiting in the queue is among the wallboard's current calls,
// with the time it entered and no agent yet; once it has gone, the
// wallboard lists no current call and counts the call as hung up while
// waiting: its hang-up has the figures computed anew at once.
TEST_F(acd_program, the_wallboard_lists_the_caller_waiting_now)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int queue = prepare({{"all_agents", "41"}});
    ASSERT_GT(queue, 0);
    served_pbx server([] {});
    const int http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    const int phone_40 = free_udp_port();
    register_phone("40", phone_40);
    const auto current = [&] {
        EXPECT_EQ(wallboard(http_port, "70"), "200");
        const json_value parsed{str(read_whole("body.txt").c_str())};
        return parsed;
    };
    auto caller = nudged_caller("phone_call_talk.xml", "40", "70", phone_40, "acd-current@test", "waiting-40.log");
    ASSERT_TRUE(a_call_is(server, {"next", "waiting"})) << output();
    const json_value waiting = json_get_array(current(), str("current"));
    ASSERT_EQ(waiting.items.size(), 1u) << read_whole("body.txt");
    EXPECT_EQ(json_get_string(waiting.items[0], str("acd")), str("70")) << read_whole("body.txt");
    EXPECT_EQ(json_get_string(waiting.items[0], str("agent")), str("")) << read_whole("body.txt");
    EXPECT_FALSE(json_get_string(waiting.items[0], str("start")).is_empty()) << read_whole("body.txt");
    EXPECT_NE(json_get_string(waiting.items[0], str("from")).find(str("sip:40@example.com")), -1)
        << read_whole("body.txt");
    nudge(phone_40, "acd-current@test");
    caller->join();
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("waiting-40.log");
    ASSERT_TRUE(calls_ended(server)) << output();
    ASSERT_TRUE(wait_until([&] { return !server.records("cdri").empty(); }, 60000)) << output();
    const json_value after = current();
    EXPECT_TRUE(json_get_array(after, str("current")).items.empty()) << read_whole("body.txt");
    const json_value& figures = json_get_object(json_get_object(after, str("acds")), str("70"));
    EXPECT_EQ(json_get_int(json_get_object(figures, str("calls")), str("count")), 1) << read_whole("body.txt");
    EXPECT_EQ(json_get_int(json_get_object(figures, str("hangup")), str("waiting")), 1) << read_whole("body.txt");
}

// A queue that rates its calls elsewhere ("rate_method" not "#") sends the
// caller on to its rating destination, 42, once agent 41 hangs up.
TEST_F(acd_program, the_caller_goes_on_to_the_rating_destination_after_the_talk)
{
    ASSERT_GT(prepare({{"all_agents", "41"}, {"rate_method", "ivr"}, {"rate_redirect", "42"}}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_40 = free_udp_port(), phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("40", phone_40);
    register_phone("41", phone_41);
    register_phone("42", phone_42);
    auto agent = phone("phone_answer_hangs_up.xml", phone_41, free_udp_port(), "agent-41.log");
    auto rating = phone("phone_answer.xml", phone_42, free_udp_port(), "rating-42.log");
    const std::string call_id = "acd-rated-elsewhere@test";
    auto caller = nudged_caller("phone_call_talk.xml", "40", "70", phone_40, call_id, "caller.log");
    ASSERT_TRUE(wait_until([] { return !logged_call_id("agent-41.log").empty(); }, 60000))
        << read_whole("agent-41.log") << output();
    nudge(phone_41, logged_call_id("agent-41.log"));
    agent->join();
    EXPECT_TRUE(agent->passed()) << agent->output << read_whole("agent-41.log") << output();
    ASSERT_TRUE(answered("rating-42.log")) << read_whole("rating-42.log") << output();
    nudge(phone_40, call_id);
    caller->join();
    rating->join();
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("caller.log") << output();
    EXPECT_TRUE(rating->passed()) << rating->output << read_whole("rating-42.log") << output();
    EXPECT_TRUE(calls_ended(server)) << output();
}

// A call its agent let ring goes on to the next queue, and the agent's
// phone is slow to end its cancelled ringing: the miss is the first
// queue's alone. The next queue's answer finds the cancelled leg still
// there and counts nothing for it, so the figures of each queue (records,
// statistics and wallboard) name only what its own agents did.
TEST_F(acd_program, an_overflowed_calls_miss_counts_in_the_queue_that_rang_the_agent)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const std::vector<int> queues = prepare_queues({
        {"70",
         {{"all_agents", "41"}, {"timeout", "3"}, {"redirect", "71"}, {"autologout", "false"},
          {"missed_duration", "1"}}},
        {"71", {{"all_agents", "42"}, {"missed_duration", "0"}}},
    });
    ASSERT_GT(queues[0], 0);
    ASSERT_GT(queues[1], 0);
    served_pbx server([] {});
    const int http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port(), phone_42 = free_udp_port();
    register_phone("41", phone_41);
    register_phone("42", phone_42);
    auto ringing = phone("phone_cancel_held.xml", phone_41, free_udp_port(), "agent-41.log");
    auto answering = phone("phone_answer.xml", phone_42, free_udp_port(), "agent-42.log");
    const int caller_port = free_udp_port();
    auto caller = nudged_caller("phone_call_talk.xml", "40", "70", caller_port, "overflow-miss@test", "caller.log");
    ASSERT_TRUE(answered("agent-42.log"))
        << read_whole("agent-42.log") << read_whole("agent-41.log") << read_whole("caller.log") << output();
    EXPECT_TRUE(served_pbx::output_has("[ACD 71] Connected agent 42", 60000)) << output();
    // Only now does 41's phone end its ringing.
    ASSERT_FALSE(logged_call_id("agent-41.log").empty()) << read_whole("agent-41.log");
    nudge(phone_41, logged_call_id("agent-41.log"));
    ringing->join();
    EXPECT_TRUE(ringing->passed()) << ringing->output << read_whole("agent-41.log") << output();
    nudge(caller_port, "overflow-miss@test");
    caller->join();
    answering->join();
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("caller.log") << output();
    EXPECT_TRUE(answering->passed()) << answering->output << read_whole("agent-42.log") << output();
    ASSERT_TRUE(calls_ended(server)) << output();
    EXPECT_EQ(output().find("[ACD 71] Agent 41 missed a call"), std::string::npos) << output();

    const auto record_of = [&](int queue) {
        std::map<std::string, std::string> found;
        for (const auto& r : server.records("cdri"))
            if (cell(r, "u") == std::to_string(queue))
                found = r;
        return found;
    };
    ASSERT_TRUE(wait_until([&] { return !record_of(queues[0]).empty() && !record_of(queues[1]).empty(); }, 60000))
        << output();
    EXPECT_EQ(cell(record_of(queues[0]), "r"), "rr");
    EXPECT_EQ(cell(record_of(queues[0]), "im"), std::to_string(agents["41"]));
    EXPECT_EQ(cell(record_of(queues[1]), "e"), std::to_string(agents["42"]));
    EXPECT_EQ(cell(record_of(queues[1]), "im"), "");

    const auto stat = [&](const std::string& queue) {
        return run_command("curl -s -o body.txt -w '%{http_code}' --max-time 30 -u 'admin:' 'http://127.0.0.1:" +
                           std::to_string(http_port) + "/rest/acd/" + queue + "@example.com/stat'");
    };
    ASSERT_EQ(stat("70"), "200");
    EXPECT_NE(read_whole("body.txt").find("{\"agent\":\"41\",\"calls\":0,\"missed\":1,"), std::string::npos)
        << read_whole("body.txt");
    EXPECT_NE(read_whole("body.txt").find("\"redirect_ringing\":1,"), std::string::npos) << read_whole("body.txt");
    ASSERT_EQ(stat("71"), "200");
    EXPECT_EQ(read_whole("body.txt").find("\"agent\":\"41\""), std::string::npos) << read_whole("body.txt");
    EXPECT_NE(read_whole("body.txt").find("{\"agent\":\"42\",\"calls\":"), std::string::npos)
        << read_whole("body.txt");
    ASSERT_EQ(wallboard(http_port, "70"), "200");
    const json_value board{str(read_whole("body.txt").c_str())};
    const json_value& listed = json_get_array(board, str("agents"));
    ASSERT_EQ(listed.items.size(), 1u) << read_whole("body.txt");
    EXPECT_EQ(json_get_int(listed.items[0], str("missed")), 1) << read_whole("body.txt");
}

// A queue whose agents are given as "*" (every extension of the tenant) or
// as a name pattern rings the agents these name, as its log-in and its
// wallboard count them: 42 takes the call (41 has no phone registered, 40
// is the caller), each time after a wrap-up of one second.
TEST_F(acd_program, agents_given_by_star_or_pattern_are_rung)
{
    const std::vector<int> queues = prepare_queues({
        {"70", {{"all_agents", "*"}, {"recover_time", "1"}}},
        {"71", {{"all_agents", "4[12]"}, {"algorithm", "list"}, {"recover_time", "1"}}},
    });
    ASSERT_GT(queues[0], 0);
    ASSERT_GT(queues[1], 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    const int phone_42 = free_udp_port();
    register_phone("42", phone_42);
    for (const char* queue : {"70", "71"}) {
        SCOPED_TRACE(queue);
        const std::string log = std::string("agent-42-") + queue + ".log";
        auto agent = phone("phone_answer.xml", phone_42, free_udp_port(), log);
        const outcome o = call(queue, free_udp_port());
        EXPECT_EQ(o.final_code, 200) << o.output << output();
        agent->join();
        EXPECT_TRUE(agent->passed()) << agent->output << read_whole(log) << output();
        EXPECT_NE(output().find(std::string("[ACD ") + queue + "] Connected agent 42"), std::string::npos)
            << output();
        ASSERT_TRUE(calls_ended(server)) << output();
    }
}

// A caller who entered while the agent rang for another caller waits
// behind that call; when that caller hangs up, the waiting caller is
// offered to the agent, who is free again, and the agent takes the call.
TEST_F(acd_program, the_next_caller_is_offered_when_the_ringing_caller_hangs_up)
{
    ASSERT_GT(prepare({{"all_agents", "41"}}), 0);
    served_pbx server([] { serve_request_files({"acd-hangup"}, end_every_call); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_40 = free_udp_port(), phone_41 = free_udp_port();
    register_phone("40", phone_40);
    register_phone("41", phone_41);
    auto ringing = phone("phone_cancelled.xml", phone_41, free_udp_port(), "agent-41-first.log");
    auto first = nudged_caller("phone_call_talk.xml", "40", "70", phone_40, "first@test", "first.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("legs") == 2; }, 60000)) << output();
    ASSERT_TRUE(a_call_is(server, {"ringing"})) << output();
    auto second = staying_call("70", "second.log", "42");
    ASSERT_TRUE(a_call_is(server, {"waiting"})) << read_whole("second.log") << output();
    nudge(phone_40, "first@test");
    first->join();
    ringing->join();
    EXPECT_TRUE(first->passed()) << first->output << read_whole("first.log") << output();
    EXPECT_TRUE(ringing->passed()) << ringing->output << read_whole("agent-41-first.log") << output();
    auto answering = phone("phone_answer.xml", phone_41, free_udp_port(), "agent-41-second.log");
    EXPECT_TRUE(answered("agent-41-second.log")) << read_whole("agent-41-second.log") << output();
    EXPECT_TRUE(served_pbx::output_has("Call 2: [ACD 70] Connected agent 41", 60000)) << output();
    write_whole("acd-hangup", "");
    second->join();
    answering->join();
    EXPECT_TRUE(second->passed()) << second->output << read_whole("second.log") << output();
    EXPECT_TRUE(answering->passed()) << answering->output << read_whole("agent-41-second.log") << output();
    EXPECT_TRUE(calls_ended(server)) << output();
}
