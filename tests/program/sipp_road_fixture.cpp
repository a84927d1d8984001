#include "sipp_road_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/callback.h"
#include "core/timer.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/call/call_rows.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/threads.h"

const std::string sipp_data = std::string(PBX_TEST_DATA) + "/sipp/";

bool udp_port_taken(int port, const char* address)
{
    // Read from the socket table, not found out by binding the port: a
    // probe that binds it, however briefly, can make the peer's own bind
    // fail. A socket on the address or on every address counts.
    char wanted_port[16];
    snprintf(wanted_port, sizeof wanted_port, ":%04X ", port);
    char wanted_address[16];
    snprintf(wanted_address, sizeof wanted_address, "%08X", unsigned(inet_addr(address)));
    std::ifstream table("/proc/net/udp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        if (!(fields >> slot >> local) || local.size() < 13)
            continue;
        if ((local + " ").find(wanted_port) != 8)
            continue;
        const std::string host = local.substr(0, 8);
        if (host == wanted_address || host == "00000000")
            return true;
    }
    return false;
}

int bound_udp_socket(int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void nudge(int port, const std::string& call_id, const char* address)
{
    static int nudges = 0;
    const std::string n = std::to_string(++nudges);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, address, &to.sin_addr);
    to.sin_port = htons(uint16_t(port));
    const std::string text = "OPTIONS sip:caller@127.0.0.1:" + std::to_string(port) +
                             " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-nudge-" + n +
                             "\r\nFrom: <sip:test@127.0.0.1>;tag=nudge\r\nTo: <sip:caller@127.0.0.1>\r\n"
                             "Call-ID: " + call_id + "\r\nCSeq: " + n + " OPTIONS\r\nContent-Length: 0\r\n\r\n";
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
}

std::string cell(const std::map<std::string, std::string>& row, const char* column)
{
    const auto at = row.find(column);
    return at == row.end() ? std::string() : at->second;
}

std::string logged_call_id(const std::string& log)
{
    const std::string text = read_whole(log);
    const size_t at = text.find("call-id=");
    if (at == std::string::npos)
        return std::string();
    return text.substr(at + 8, text.find_first_of("\r\n", at) - at - 8);
}

std::string first_invite(const std::string& trace)
{
    const size_t at = trace.find("INVITE sip:");
    if (at == std::string::npos)
        return std::string();
    const size_t end = trace.find("\r\n\r\n", at);
    return trace.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::unique_ptr<sipp_run> sipp_trunk_peer(const std::string& scenario, const char* address, int port, int calls,
                                          const std::string& trace, int recv_limit_s, int limit_s)
{
    auto run = std::make_unique<sipp_run>("sipp -sf " + sipp_data + scenario + " -m " + std::to_string(calls) +
                                          " -t u1 -i " + address + " -p " + std::to_string(port) +
                                          // sipp's own media port (6000 unless told) is one that parallel
                                          // tests would share.
                                          " -mp " + std::to_string(free_udp_port()) +
                                          " -recv_timeout " + std::to_string(recv_limit_s * 1000) + " -timeout " +
                                          std::to_string(limit_s) + "s -nostdin -trace_msg -message_file " + trace);
    EXPECT_TRUE(wait_until([&] { return udp_port_taken(port, address); }, 60000));
    return run;
}

void route_every_number_to(int domain, int trunk)
{
    const int plan = tbl_dial_plan.new_row(true);
    tbl_dial_plan.set(plan, col::dial_plan::name, str("outside"), save::now);
    tbl_dial_plan.set(plan, col::dial_plan::domain, str(domain, 0), save::now);
    const int e = tbl_dial_plan_entry.new_row(true);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::id, str(plan, 0), save::now);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::preference, str("10"), save::now);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::trunk, str(trunk, 0), save::now);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::pattern, str("*"), save::now);
    tbl_dial_plan_entry.set(e, col::dial_plan_entry::replacement, str("*"), save::now);
    tbl_domains.set(domain, col::domains::default_dialplan, str(plan, 0), save::now);
}

void end_every_call(int)
{
    std::vector<int> calls;
    for (const int row : tbl_cobjs.find_all_not_equal(col::cobjs::type, str("")))
        calls.push_back(row);
    for (const int call : calls)
        hangup_call(call, 486, str("Busy Here"), false);
}

void serve_request_files(const std::vector<std::string>& names, void (*run)(int))
{
    start_child_thread([names, run] {
        // Each request's timer lives as long as the thread: the work may
        // still be queued when the next file is looked for.
        std::vector<timeout> requests(names.size());
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (size_t i = 0; i < names.size(); i++) {
                if (access(names[i].c_str(), F_OK) != 0)
                    continue;
                unlink(names[i].c_str());
                requests[i].callback(job_queue, 0, callback_argument(run, int(i)));
            }
        }
    });
}

loopback_capture::loopback_capture(const std::string& file, const std::string& filter)
{
    // A report of an earlier capture in this folder must not pass for ours.
    unlink("capture.txt");
    pid = fork();
    if (pid == 0) {
        const int err = open("capture.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 1);
        dup2(err, 2);
        execlp("dumpcap", "dumpcap", "-i", "lo", "-f", filter.c_str(), "-w", file.c_str(), nullptr);
        _exit(127);
    }
    ready = wait_until([] { return read_whole("capture.txt").find("\nFile: ") != std::string::npos; }, 60000);
}

void loopback_capture::stop()
{
    if (pid > 0) {
        kill(pid, SIGINT);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

std::vector<rtp_stream> rtp_streams(const std::string& file, const std::vector<int>& ports)
{
    std::string as_rtp;
    for (const int port : ports)
        as_rtp += " -d udp.port==" + std::to_string(port) + ",rtp";
    const std::string text = run_command("tshark -r " + file + " -o rtp.heuristic_rtp:TRUE" + as_rtp +
                                         " -q -z rtp,streams 2>/dev/null");
    static const std::regex line(
        R"(^\s*[0-9.]+\s+[0-9.]+\s+(\S+)\s+([0-9]+)\s+(\S+)\s+([0-9]+)\s+0x[0-9A-Fa-f]+\s+.*?\s([0-9]+)\s+(-?[0-9]+)\s+\()");
    std::vector<rtp_stream> streams;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::smatch m;
        const std::string one = text.substr(at, end - at);
        if (std::regex_search(one, m, line))
            streams.push_back({m[1].str() + ":" + m[2].str(), m[3].str() + ":" + m[4].str(), std::stoi(m[5].str()),
                               std::stoi(m[6].str())});
        at = end + 1;
    }
    return streams;
}

namespace {

// The frames of the capture that the display filter keeps.
int frames_kept(const std::string& file, const std::string& options)
{
    const std::string text =
        run_command("tshark -r " + file + " " + options + " -T fields -e frame.number 2>/dev/null");
    return int(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

int rtcp_byes_to(const std::string& file, int port)
{
    const std::string to = std::to_string(port);
    return frames_kept(file, "-d udp.port==" + to + ",rtcp -Y 'udp.dstport==" + to + " && rtcp.pt==203'");
}

int packets_to(const std::string& file, int port)
{
    return frames_kept(file, "-Y 'udp.dstport==" + std::to_string(port) + "'");
}

port_streams streams_of_port(const std::vector<rtp_stream>& streams, int port)
{
    const std::string tail = ":" + std::to_string(port);
    auto ends_with = [&tail](const std::string& s) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    port_streams counts;
    for (const rtp_stream& s : streams) {
        if (s.packets < 20)
            continue;
        counts.from += ends_with(s.source);
        counts.to += ends_with(s.destination);
    }
    return counts;
}

std::string describe_streams(const std::vector<rtp_stream>& streams)
{
    std::string all;
    for (const rtp_stream& s : streams)
        all += s.source + " -> " + s.destination + " packets " + std::to_string(s.packets) + " lost " +
               std::to_string(s.lost) + "\n";
    return all;
}

void sipp_road_test::SetUp()
{
    system_test::SetUp();
    if (run_command("command -v sipp").empty())
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
    sip_port = free_udp_port();
}

void sipp_road_test::start(served_pbx& server, const std::string& extra_settings)
{
    write_call_settings(sip_port, extra_settings);
    std::string why;
    ASSERT_TRUE(server.start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why)) << why;
}

void sipp_road_test::register_phones(std::initializer_list<std::pair<const char*, int>> phones)
{
    for (const auto& [user, port] : phones)
        register_phone(user, port);
}

bool sipp_road_test::calls_cleared(served_pbx& server)
{
    return wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000);
}

void sipp_road_test::register_phone(const std::string& user, int port, const std::string& domain,
                                    const std::string& password)
{
    if (HasFatalFailure())
        return;
    const std::string out = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_register.xml -s " + user +
        " -au " + user + " -ap " + (password.empty() ? "secret-" + user : password) + " -key domain " + domain +
        " -key expires 300 -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
        // No media: sipp's media socket takes any free port (6000 unless told).
        " -mp 0 -recv_timeout 30000 -timeout 60s -nostdin 2>&1; echo \"exit=$?\"");
    ASSERT_NE(out.find("exit=0"), std::string::npos) << user << " did not register\n" << out;
}

std::unique_ptr<sipp_run> sipp_road_test::phone(const std::string& scenario, int port, int media_port,
                                                const std::string& log, const std::string& options)
{
    auto run = std::make_unique<sipp_run>("sipp -sf " + sipp_data + scenario + " -m 1 -t u1 -i 127.0.0.1 -p " +
                                          std::to_string(port) + " -mi 127.0.0.1 -mp " + std::to_string(media_port) +
                                          options + " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file " +
                                          log);
    EXPECT_TRUE(wait_until([&] { return udp_port_taken(port); }, 60000)) << "sipp did not listen on " << port;
    return run;
}

std::unique_ptr<sipp_run> sipp_road_test::callee(const std::string& scenario, int port, const std::string& log)
{
    auto run = std::make_unique<sipp_run>("sipp -sf " + sipp_data + scenario + " -m 1 -t u1 -i 127.0.0.1 -p " +
                                          std::to_string(port) + " -mi 127.0.0.1 -mp " +
                                          std::to_string(free_udp_port()) +
                                          " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file " + log);
    EXPECT_TRUE(wait_until([&] { return udp_port_taken(port); }, 60000)) << "sipp did not listen on " << port;
    return run;
}

std::unique_ptr<sipp_run> sipp_road_test::nudged_caller(const std::string& scenario, const std::string& from,
                                                        const std::string& number, int port,
                                                        const std::string& call_id, const std::string& log,
                                                        const std::string& address, int media_port)
{
    return std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + scenario + " -s " + number +
        " -key from " + from + " -key to_host example.com -au " + from + " -ap secret-" + from + " -auth_uri " +
        number + "@example.com -cid_str " + call_id + " -m 1 -t u1 -i " + address + " -p " + std::to_string(port) +
        " -mi " + address + " -mp " + std::to_string(media_port != 0 ? media_port : free_udp_port()) +
        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file " + log);
}

std::unique_ptr<sipp_run> sipp_road_test::referring_phone(int port, const std::string& consultation,
                                                          const std::string& to_tag)
{
    auto b = std::make_unique<sipp_run>(
        "sipp -sf " + sipp_data + "phone_refer.xml -key refer_to '<sip:42@example.com?Replaces=" + consultation +
        "%3Bto-tag%3D" + to_tag + "%3Bfrom-tag%3D41-hold-1>' -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
        " -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file b.log");
    EXPECT_TRUE(wait_until([&] { return udp_port_taken(port); }, 60000)) << "sipp did not listen";
    return b;
}

std::string sipp_road_test::logged_to_tag(const std::string& log)
{
    const std::string text = read_whole(log);
    const size_t at = text.find("to-tag=");
    if (at == std::string::npos)
        return std::string();
    const std::string tag = text.substr(at + 7);
    return tag.substr(0, tag.find_first_of("\r\n"));
}

void sipp_road_test::expect_caller_hangs_up(served_pbx& server, sipp_run& caller, const std::string& caller_log,
                                            sipp_run& callee, const std::string& callee_log)
{
    caller.join();
    callee.join();
    EXPECT_TRUE(caller.passed()) << caller.output << read_whole(caller_log);
    EXPECT_NE(read_whole(caller_log).find("hung up"), std::string::npos) << read_whole(caller_log);
    EXPECT_TRUE(callee.passed()) << callee.output << read_whole(callee_log);
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

void sipp_road_test::start_hold_phones(hold_phones& phones)
{
    phones.phone_a = free_udp_port();
    phones.phone_b = free_udp_port();
    register_phone("40", phones.phone_a);
    register_phone("41", phones.phone_b);
    const int media_b = free_udp_port();
    phones.b_socket = bound_udp_socket(media_b);
    ASSERT_GE(phones.b_socket, 0);
    phones.b = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_answer_at.xml -key rtp_port " +
                                          std::to_string(media_b) + " -m 1 -t u1 -i 127.0.0.1 -p " +
                                          std::to_string(phones.phone_b) + " -mp " +
                                          std::to_string(free_udp_port()) +
                                          " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file b.log");
    const int phone_b = phones.phone_b;
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(phone_b); }, 60000));
}

void sipp_capture_road_test::SetUp()
{
    sipp_road_test::SetUp();
    if (IsSkipped())
        return;
    // sipp plays captures through a raw socket.
    if (run_command("sipp -v 2>&1").find("PCAP") == std::string::npos || geteuid() != 0)
        GTEST_SKIP() << "this sipp cannot play packet captures here (needs its PCAP build and root)";
}
