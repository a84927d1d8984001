// Calls when the program's range of RTP ports is used up, through the whole
// program with sipp phones: the call is refused with 503 and a log line,
// and nothing that leaves the program holds the placeholders of its SDP;
// once a pair is free again the same call gets through with a real port.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// A UDP socket bound to the port on every IPv4 address (the program binds
// its media ports there), -1 when the port is taken.
int bound_everywhere(int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Every datagram that reaches the socket within ms milliseconds.
std::string received(int fd, int ms)
{
    std::string all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            all.append(buffer, size_t(n));
    }
    return all;
}

// What reaches the socket until it holds the text, at most limit_ms.
std::string received_until(int fd, const std::string& text, int limit_ms)
{
    std::string all;
    wait_until(
        [&] {
            all += received(fd, 50);
            return all.find(text) != std::string::npos;
        },
        limit_ms);
    return all;
}

class media_ports : public sipp_road_test {};

// The test holds every pair of the range: the call of 40 to 41 is refused
// with 503 before anything rings. Freed, the pairs serve the same call.
TEST_F(media_ports, a_call_when_no_rtp_port_is_free_is_refused_with_503_and_no_placeholder_leaves)
{
    const int domain =
        prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("media_ports", 1);
    const int callee = tbl_users.get(find_account(domain, str("41")), col::users::id).to_int();
    tbl_extensions.set(callee, col::extensions::mb_timeout, str("2"), save::now);
    ctrl_run_mutex.unlock("media_ports", 2);
    // A reserved port and the three above it: the whole range, two pairs
    // (one for each leg of a call). The test takes them once the program
    // runs (a child made later would inherit the sockets and keep them
    // taken when the test lets go).
    const int first = free_udp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<port_begin>" + std::to_string(first) + "</port_begin><port_end>" + std::to_string(first + 4) +
                      "</port_end>"));
    std::vector<int> taken;
    for (int p = first; p < first + 4; p++) {
        taken.push_back(bound_everywhere(p));
        ASSERT_GE(taken.back(), 0) << p;
    }

    // The callee's phone is a socket that hears whatever comes.
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);
    const int b_socket = bound_udp_socket(phone_b);
    ASSERT_GE(b_socket, 0);

    const int caller_port = free_udp_port();
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                    "caller_without_media.xml -s 41 -key from 40 -key to_host example.com -key rtp_port " +
                    std::to_string(free_udp_port()) + " -au 40 -ap secret-40 -auth_uri 41@example.com -cid_str "
                    "no-media@test -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(caller_port) + " -mp " +
                    std::to_string(free_udp_port()) +
                    " -recv_timeout 60000 -timeout 120s -nostdin -trace_msg -message_file no-media.messages "
                    "-trace_logs -log_file no-media.log");
    caller.join();
    EXPECT_TRUE(caller.passed()) << caller.output << read_whole("no-media.log") << read_whole("no-media.messages")
                                 << output();
    EXPECT_NE(read_whole("no-media.log").find("refused code=503"), std::string::npos) << read_whole("no-media.log");
    EXPECT_TRUE(served_pbx::output_has("No RTP port pair could be had, refusing the call no-media@test with 503", 30000))
        << output();
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
    const std::string at_callee = received(b_socket, 1000);
    const std::string to_caller = read_whole("no-media.messages");
    EXPECT_EQ(to_caller.find("{x-pre"), std::string::npos) << to_caller;
    EXPECT_EQ(at_callee.find("{x-pre"), std::string::npos) << at_callee;
    EXPECT_EQ(at_callee.find("INVITE sip:"), std::string::npos) << at_callee;

    // The pairs free again: the same call rings the callee with an offer
    // that names one, goes to the call handler's offer when nobody answers,
    // and its answer names the other.
    for (int fd : taken)
        close(fd);
    const int media = free_udp_port();
    const int again_port = free_udp_port();
    auto again = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "voicemail_caller.xml -s 41 -key from 40 -key to_host example.com -key rtp_port " + std::to_string(media) +
        " -au 40 -ap secret-40 -auth_uri 41@example.com -cid_str with-media@test -m 1 -t u1 -i 127.0.0.1 -p " +
        std::to_string(again_port) + " -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 120s -nostdin -trace_msg -message_file with-media.messages -trace_logs "
        "-log_file with-media.log");
    const std::string ringing = received_until(b_socket, "INVITE sip:", 60000);
    EXPECT_NE(ringing.find("INVITE sip:"), std::string::npos) << ringing << output();
    EXPECT_EQ(ringing.find("{x-pre"), std::string::npos) << ringing;
    const std::string pairs[] = {std::to_string(first), std::to_string(first + 2)};
    EXPECT_TRUE(ringing.find("m=audio " + pairs[0] + " ") != std::string::npos ||
                ringing.find("m=audio " + pairs[1] + " ") != std::string::npos)
        << ringing;
    ASSERT_TRUE(wait_until([] { return read_whole("with-media.log").find("answered media=") != std::string::npos; },
                           60000))
        << read_whole("with-media.log") << output();
    const std::string answer = read_whole("with-media.log");
    EXPECT_TRUE(answer.find("answered media=127.0.0.1:" + pairs[0] + "\n") != std::string::npos ||
                answer.find("answered media=127.0.0.1:" + pairs[1] + "\n") != std::string::npos)
        << answer;
    nudge(again_port, "with-media@test");
    again->join();
    EXPECT_TRUE(again->passed()) << again->output << read_whole("with-media.log");
    EXPECT_EQ(read_whole("with-media.messages").find("{x-pre"), std::string::npos);
    close(b_socket);
}

}  // namespace
