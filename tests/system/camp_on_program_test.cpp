// Camp-on through the whole program: extension 40 calls 41 while 41 is in
// a call, accepts the callback offer with its key, and once 41's call has
// ended the program rings 40 first and, after 40's key 1, rings 41. The
// sipp phones send their keys as RFC 4733 telephone events in RTP
// (captures that the test writes and sipp plays).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/callback.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/accounts.h"
#include "pbx/call_rows.h"
#include "key_capture_fixture.h"
#include "program_runner.h"
#include "served_pbx.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

const std::string camp_data = std::string(PBX_TEST_DATA) + "/sipp/";

// ---- The program and its phones -----------------------------------

// In the child: when the test writes the file "camp-hangup" into the
// folder, every call ends (run in the job thread like any other work of
// the control half).
void camp_on_hangup_all(int)
{
    std::vector<int> calls;
    for (const int row : tbl_cobjs.find_all_not_equal(col::cobjs::type, str("")))
        calls.push_back(row);
    for (const int call : calls)
        hangup_call(call, 486, str("Busy Here"), false);
}

void camp_on_serve_hangup()
{
    std::thread([] {
        static timeout request;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (access("camp-hangup", F_OK) != 0)
                continue;
            unlink("camp-hangup");
            request.callback(job_queue, 0, callback_argument(camp_on_hangup_all, 0));
        }
    }).detach();
}

// A request of the dialog (Call-ID) to the sipp phone on the port: tells
// the scenario to go on.
void camp_on_nudge(int port, const std::string& call_id)
{
    static int nudges = 0;
    const std::string n = std::to_string(++nudges);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(uint16_t(port));
    const std::string text = "OPTIONS sip:phone@127.0.0.1:" + std::to_string(port) +
                             " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-camp-" + n +
                             "\r\nFrom: <sip:test@127.0.0.1>;tag=nudge\r\nTo: <sip:phone@127.0.0.1>\r\n"
                             "Call-ID: " + call_id + "\r\nCSeq: " + n + " OPTIONS\r\nContent-Length: 0\r\n\r\n";
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
}

bool camp_on_port_taken(int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    close(fd);
    return taken;
}

std::string camp_on_cell(const std::map<std::string, std::string>& row, const char* column)
{
    const auto at = row.find(column);
    return at == row.end() ? std::string() : at->second;
}

bool log_has(const std::string& log, const char* text)
{
    return read_whole(log).find(text) != std::string::npos;
}

// The Call-ID that a callee scenario logged ("call-id=..."), empty before.
std::string camp_on_call_id(const std::string& log)
{
    const std::string text = read_whole(log);
    const size_t at = text.find("call-id=");
    if (at == std::string::npos)
        return std::string();
    return text.substr(at + 8, text.find_first_of("\r\n", at) - at - 8);
}

class camp_on_program : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        if (run_command("command -v sipp").empty())
            GTEST_SKIP() << "sipp (sip-tester) is not installed";
        sip_port = free_udp_port();
    }

    void start(served_pbx& server)
    {
        write_call_settings(sip_port);
        std::string why;
        ASSERT_TRUE(server.start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why))
            << why;
    }

    void register_phone(const std::string& user, int port)
    {
        const std::string out = run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + camp_data + "phone_register.xml -s " + user +
            " -au " + user + " -ap secret-" + user + " -key domain example.com -key expires 300 -m 1 -t u1 -i "
            "127.0.0.1 -p " + std::to_string(port) + " -recv_timeout 30000 -timeout 60s -nostdin 2>&1; echo \"exit=$?\"");
        ASSERT_NE(out.find("exit=0"), std::string::npos) << user << " did not register\n" << out;
    }

    // A registered phone that waits on its port for the call (scenario);
    // ready once sipp has bound the port.
    std::unique_ptr<sipp_run> callee(const std::string& scenario, int port, const std::string& log)
    {
        auto run = std::make_unique<sipp_run>("sipp -sf " + camp_data + scenario + " -m 1 -t u1 -i 127.0.0.1 -p " +
                                              std::to_string(port) + " -mi 127.0.0.1 -mp " +
                                              std::to_string(free_udp_port()) +
                                              " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file " + log);
        EXPECT_TRUE(wait_until([&] { return camp_on_port_taken(port); }, 60000)) << "sipp did not listen on " << port;
        return run;
    }

    // The call of extension from to number; once answered it plays
    // "caller-keys-1.pcap", nudged once "caller-keys-2.pcap", and nudged
    // twice it hangs up.
    std::unique_ptr<sipp_run> caller(const std::string& from, const std::string& number, int port,
                                     const std::string& call_id, const std::string& log)
    {
        return std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + camp_data + "attendant_caller_keys.xml -s " +
            number + " -key from " + from + " -key to_host example.com -au " + from + " -ap secret-" + from +
            " -auth_uri " + number + "@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " +
            std::to_string(port) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
            " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file " + log);
    }

    static std::string output() { return read_whole("output.txt"); }

    int sip_port = 0;
};

}  // namespace

// 41 talks to 42 and refuses waiting calls; 40 calls 41, gets the busy
// outcome with the callback offer and accepts it with key 1; the program
// ends 40's call. When 41 hangs up, the program rings 40 first; after 40's
// key 1 it rings 41, showing 40 as the caller, and the two are connected.
TEST_F(camp_on_program, the_callback_rings_the_requester_then_after_its_key_the_target)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    int requester = 0, target = 0;
    ctrl_run_mutex.lock("camp_on_program", 1);
    for (const char* name : {"40", "41", "42"}) {
        const int account = find_account(domain, str(name));
        const int row = tbl_users.get(account, col::users::id).to_int();
        tbl_extensions.set(row, str("mb_enable"), str("false"), true, false);
        if (str(name) == "40")
            requester = account;
        if (str(name) == "41") {
            target = account;
            tbl_extensions.set(row, str("cw"), str("false"), true, false);
        }
    }
    ctrl_run_mutex.unlock("camp_on_program", 2);
    served_pbx server([] { camp_on_serve_hangup(); });
    start(server);
    const int phone_a = free_udp_port(), phone_b = free_udp_port(), phone_c = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    register_phone("42", phone_c);

    // 41 calls 42, who answers.
    key_capture("", 5, 0).write("caller-keys-1.pcap");
    key_capture("", 5, 0).write("caller-keys-2.pcap");
    auto c = callee("phone_answer.xml", phone_c, "c.log");
    const std::string busy_call = "camp-busy@test";
    auto b_call = caller("41", "42", phone_b, busy_call, "b-call.log");
    ASSERT_TRUE(wait_until([] { return log_has("b-call.log", "answered"); }, 60000))
        << read_whole("b-call.log") << read_whole("c.log") << output();

    // 40 calls the busy 41 and presses 1 on the offer (sipp has read the
    // captures of 41's call already).
    key_capture("1", 25, 10).write("caller-keys-1.pcap");
    const std::string request_call = "camp-request@test";
    auto a_call = caller("40", "41", phone_a, request_call, "a-call.log");
    ASSERT_TRUE(wait_until([] { return log_has("a-call.log", "answered"); }, 60000))
        << read_whole("a-call.log") << output();
    ASSERT_TRUE(wait_until([&] { return server.records("autocallback").size() == 1; }, 60000))
        << read_whole("a-call.log") << output();
    const auto request = server.records("autocallback")[0];
    EXPECT_EQ(camp_on_cell(request, "fuser"), std::to_string(requester));
    EXPECT_EQ(camp_on_cell(request, "tuser"), std::to_string(target));
    EXPECT_EQ(camp_on_cell(request, "number"), "40");
    EXPECT_EQ(camp_on_cell(request, "active"), "false");
    // After confirming the request the program ends 40's call.
    a_call->join();
    EXPECT_TRUE(a_call->passed()) << a_call->output << read_whole("a-call.log");
    EXPECT_TRUE(log_has("a-call.log", "ended by the program")) << read_whole("a-call.log") << output();
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 1; }, 60000)) << output();
    EXPECT_TRUE(log_has("b-call.log", "answered")) << "41's call is still on";

    // 40's phone waits for the callback; 41 hangs up.
    key_capture("1", 25, 10).write("camp-keys.pcap");
    auto a = callee("camp_on_requester.xml", phone_a, "a.log");
    camp_on_nudge(phone_b, busy_call);
    ASSERT_TRUE(wait_until([] { return log_has("b-call.log", "second keys"); }, 60000)) << read_whole("b-call.log");
    camp_on_nudge(phone_b, busy_call);
    b_call->join();
    c->join();
    EXPECT_TRUE(b_call->passed()) << b_call->output << read_whole("b-call.log");
    EXPECT_TRUE(log_has("b-call.log", "hung up")) << read_whole("b-call.log");
    EXPECT_TRUE(c->passed()) << c->output << read_whole("c.log");

    // 40 is rung first and answers; 41 is not called yet.
    key_capture("", 5, 0).write("callee-keys.pcap");
    auto b = callee("attendant_callee_keys.xml", phone_b, "b.log");
    ASSERT_TRUE(wait_until([] { return log_has("a.log", "answered"); }, 60000)) << read_whole("a.log") << output();
    EXPECT_TRUE(server.records("autocallback").empty());
    EXPECT_FALSE(log_has("b.log", "rung by")) << read_whole("b.log");

    // 40 presses 1: 41 is rung with 40 as the caller and answers.
    camp_on_nudge(phone_a, camp_on_call_id("a.log"));
    ASSERT_TRUE(wait_until([] { return log_has("b.log", "rung by"); }, 60000))
        << read_whole("a.log") << read_whole("b.log") << output();
    EXPECT_TRUE(log_has("b.log", "sip:40@example.com")) << read_whole("b.log");
    EXPECT_TRUE(wait_until(
        [&] {
            const auto legs = server.records("legs");
            return legs.size() == 2 && camp_on_cell(legs[0], "state") == "connected" &&
                   camp_on_cell(legs[1], "state") == "connected";
        },
        60000))
        << output();

    write_whole("camp-hangup", "");
    a->join();
    b->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(log_has("a.log", "ended by the program")) << read_whole("a.log");
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    EXPECT_TRUE(log_has("b.log", "ended by the program")) << read_whole("b.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}
