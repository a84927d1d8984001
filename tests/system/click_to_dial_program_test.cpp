// Calls the program places itself, through the whole program: sipp phones
// register to one domain; the test asks the running program (through a
// request file in its folder, read by a thread of the test in the child)
// to place a click-to-dial call or a wake-up call, and watches the phones.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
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
#include "pbx/caller/caller_call.h"
#include "program_runner.h"
#include "served_pbx.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

const std::string sipp_data = std::string(PBX_TEST_DATA) + "/sipp/";

// In the child: the requests the test writes as files into the folder,
// each run in the job thread like any other work of the control half.
// "c2d": Alice's phone first, then Bob, joined without a prompt. "wakeup":
// a wake-up call to Alice with a ringing time of 3 seconds. "hangup": every
// call ends.
// The domain of the test's phones (each test prepares its own).
std::string phones_domain = "example.com";

void run_request(int which)
{
    const int domain = find_domain(str(phones_domain.c_str()));
    const int alice = find_account(domain, str("40"));
    if (which == 0) {
        const bool started = start_c2d2_call(str("c2d-test@pbx"), alice, str("40"), str("41"), str());
        std::fprintf(stderr, "Test started click to dial: %s\n", started ? "yes" : "no");
    } else if (which == 1) {
        const str address = str(("<sip:40@" + phones_domain + ">").c_str());
        caller_call* call = caller_call::create(alice, address, address, str("wakeup-test@pbx"));
        call->start_wakeup(str("40"), str(), 3);
        delete call;
        std::fprintf(stderr, "Test started a wake-up call\n");
    } else {
        std::vector<int> calls;
        for (const int row : tbl_cobjs.find_all_not_equal(col::cobjs::type, str("")))
            calls.push_back(row);
        for (const int call : calls)
            hangup_call(call, 486, str("Busy Here"), false);
    }
}

void serve_requests()
{
    std::thread([] {
        static timeout requests[3];
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const char* const names[] = {"c2d", "wakeup", "hangup"};
            for (int i = 0; i < 3; i++) {
                if (access(names[i], F_OK) != 0)
                    continue;
                unlink(names[i]);
                requests[i].callback(job_queue, 0, callback_argument(run_request, i));
            }
        }
    }).detach();
}

bool udp_port_taken(int port)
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

// A capture of loopback by tshark while the object lives.
class c2d_capture {
public:
    c2d_capture(const std::string& file, const std::string& filter)
    {
        pid = fork();
        if (pid == 0) {
            const int err = open("capture.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 1);
            dup2(err, 2);
            execlp("tshark", "tshark", "-i", "lo", "-f", filter.c_str(), "-w", file.c_str(), nullptr);
            _exit(127);
        }
        ready = wait_until([] { return read_whole("capture.txt").find("Capturing on") != std::string::npos; },
                           60000);
    }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGINT);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~c2d_capture() { stop(); }
    bool ready = false;

private:
    pid_t pid = -1;
};

// "source destination packets" of each RTP stream tshark finds.
struct c2d_stream {
    std::string source, destination;
    int packets = 0;
};

std::vector<c2d_stream> c2d_streams(const std::string& file)
{
    const std::string text =
        run_command("tshark -r " + file + " -o rtp.heuristic_rtp:TRUE -q -z rtp,streams 2>/dev/null");
    static const std::regex line(
        R"(^\s*[0-9.]+\s+[0-9.]+\s+(\S+)\s+([0-9]+)\s+(\S+)\s+([0-9]+)\s+0x[0-9A-Fa-f]+\s+.*?\s([0-9]+)\s+(-?[0-9]+)\s+\()");
    std::vector<c2d_stream> streams;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::smatch m;
        const std::string one = text.substr(at, end - at);
        if (std::regex_search(one, m, line))
            streams.push_back({m[1].str() + ":" + m[2].str(), m[3].str() + ":" + m[4].str(), std::stoi(m[5].str())});
        at = end + 1;
    }
    return streams;
}

class click_to_dial_program : public system_test {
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
    void register_phone(const std::string& user, int port, const std::string& domain = "example.com")
    {
        const std::string out = run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_register.xml -s " + user +
            " -au " + user + " -ap secret-" + user + " -key domain " + domain + " -key expires 300 -m 1 -t u1 -i 127.0.0.1 -p " +
            std::to_string(port) + " -recv_timeout 30000 -timeout 60s -nostdin 2>&1; echo \"exit=$?\"");
        ASSERT_NE(out.find("exit=0"), std::string::npos) << user << " did not register\n" << out;
    }
    // echo: every RTP packet goes back to its sender (the party that
    // only listens); a talking party plays its sample instead.
    std::unique_ptr<sipp_run> phone(const std::string& scenario, int port, int media_port, const std::string& log,
                                    bool echo = true)
    {
        auto run = std::make_unique<sipp_run>(
            "sipp -sf " + sipp_data + scenario + " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
            " -mi 127.0.0.1 -mp " + std::to_string(media_port) +
            (echo ? " -rtp_echo" : "") + " -aa -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file " + log);
        EXPECT_TRUE(wait_until([&] { return udp_port_taken(port); }, 60000)) << "sipp did not listen on " << port;
        return run;
    }
    static void request(const char* name) { write_whole(name, ""); }

    int sip_port = 0;
};

}  // namespace

// Click to dial: Alice's phone rings first and answers; then Bob's phone is
// called, answers, and both hear each other through the program.
TEST_F(click_to_dial_program, the_first_party_answers_then_the_second_is_called_and_both_are_joined)
{
    if (run_command("command -v tshark").empty())
        GTEST_SKIP() << "tshark is not installed";
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] { serve_requests(); });
    start(server);
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);

    const int media_a = free_udp_port(), media_b = free_udp_port();
    c2d_capture capture("c2d.pcapng", "udp port " + std::to_string(media_a) + " or udp port " + std::to_string(media_b));
    ASSERT_TRUE(capture.ready) << read_whole("capture.txt");
    auto a = phone("phone_answer_talk.xml", phone_a, media_a, "phone-a.log", false);
    auto b = phone("phone_answer.xml", phone_b, media_b, "phone-b.log");
    request("c2d");
    ASSERT_TRUE(served_pbx::output_has("Test started click to dial: yes", 60000)) << read_whole("output.txt");
    // Alice talks for four seconds; then the test ends the call.
    EXPECT_TRUE(wait_until([] { return read_whole("phone-a.log").find("talked") != std::string::npos; }, 90000))
        << read_whole("phone-a.log") << read_whole("phone-b.log") << read_whole("output.txt");
    request("hangup");
    a->join();
    b->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("phone-a.log");
    EXPECT_TRUE(b->passed()) << b->output << read_whole("phone-b.log");
    // Alice's phone shows the destination as the caller; Bob's shows Alice.
    EXPECT_NE(read_whole("phone-a.log").find("sip:41@example.com"), std::string::npos) << read_whole("phone-a.log");
    EXPECT_NE(read_whole("phone-b.log").find("sip:40@example.com"), std::string::npos) << read_whole("phone-b.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));
    capture.stop();

    // Alice's voice reaches Bob, Bob's echo reaches Alice.
    const std::vector<c2d_stream> streams = c2d_streams("c2d.pcapng");
    const std::string a_port = ":" + std::to_string(media_a), b_port = ":" + std::to_string(media_b);
    auto ends_with = [](const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    int from_a = 0, to_b = 0, from_b = 0, to_a = 0;
    std::string all;
    for (const c2d_stream& s : streams) {
        all += s.source + " -> " + s.destination + " " + std::to_string(s.packets) + "\n";
        if (s.packets < 20)
            continue;
        from_a += ends_with(s.source, a_port);
        to_a += ends_with(s.destination, a_port);
        from_b += ends_with(s.source, b_port);
        to_b += ends_with(s.destination, b_port);
    }
    EXPECT_GE(from_a, 1) << all;
    EXPECT_GE(to_b, 1) << all;
    EXPECT_GE(from_b, 1) << all;
    EXPECT_GE(to_a, 1) << all;
}

// A wake-up call that nobody answers ends after its ringing time and
// sends the failure notice.
TEST_F(click_to_dial_program, an_unanswered_wakeup_call_ends_and_sends_its_notice)
{
    const int domain = prepare_call_tables("hotel.example.com", {{"40", "secret-40", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("click_to_dial_program", 3);
    const int account = find_account(domain, str("40"));
    const int row = tbl_users.get(account, col::users::id).to_int();
    tbl_extensions.set(row, col::extensions::wakeup_fail_email, str("desk@hotel.example"), true, false);
    ctrl_run_mutex.unlock("click_to_dial_program", 4);
    served_pbx server([] {
        phones_domain = "hotel.example.com";
        serve_requests();
    });
    start(server);
    const int phone_a = free_udp_port();
    register_phone("40", phone_a, "hotel.example.com");
    auto a = phone("phone_cancelled.xml", phone_a, free_udp_port(), "phone-a.log");
    request("wakeup");
    ASSERT_TRUE(served_pbx::output_has("Test started a wake-up call", 60000)) << read_whole("output.txt");
    a->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("phone-a.log") << read_whole("output.txt");
    EXPECT_TRUE(served_pbx::output_has("Caller: No answer from called party, hanging up", 60000));
    EXPECT_TRUE(served_pbx::output_has("Wakeup service: 40@hotel.example.com did not answer the wakeup call.", 60000))
        << read_whole("output.txt");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));
}
