// Recording to an outside recording server through the started program:
// with the recording pattern set to the server's SIP URI, an automatically
// recorded call between two sipp phones opens a leg to a sipp recording
// server whose INVITE carries the session description and the recording
// metadata; the server hears the call's audio, and the leg ends with the
// call.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"

namespace {

using recording_server_program = sipp_road_test;

// The received SIP message of the trace that begins with the line.
std::string traced_request(const std::string& trace, const std::string& first_line)
{
    const size_t at = trace.find(first_line);
    if (at == std::string::npos)
        return std::string();
    const size_t end = trace.find("\n-----------------------------------------------", at);
    return trace.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

TEST_F(recording_server_program, a_recorded_call_is_sent_to_the_recording_server_with_its_metadata)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                  {{"rec_internal", "true"}}),
              0);
    const int srs_port = free_udp_port();
    const int srs_media = free_udp_port();
    const int srs_socket = bound_udp_socket(srs_media);
    ASSERT_GE(srs_socket, 0);
    struct socket_close {
        int fd;
        ~socket_close() { close(fd); }
    } close_socket{srs_socket};
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(
        start(server, "<record_location>sip:srs@127.0.0.1:" + std::to_string(srs_port) + "</record_location>"));
    const int phone_a = free_udp_port();
    register_phone("40", phone_a);
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);

    auto srs = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "recording_server_call.xml -key srs_media " +
                                          std::to_string(srs_media) + " -m 1 -t u1 -i 127.0.0.1 -p " +
                                          std::to_string(srs_port) + " -mp " + std::to_string(free_udp_port()) +
                                          " -recv_timeout 120000 -timeout 180s -nostdin -trace_msg -message_file "
                                          "srs-messages.log");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(srs_port); }, 60000)) << srs->output;
    auto b = phone("phone_answer.xml", phone_b, free_udp_port(), "phone-b.log");
    ASSERT_EQ(run_command("cp /usr/share/sip-tester/g711a.pcap caller-audio.pcap && echo copied"), "copied\n");
    const std::string call_id = "recorded-call@test";
    auto a = nudged_caller("keys_caller.xml", "40", "41", phone_a, call_id, "caller.log");
    ASSERT_TRUE(wait_until([] { return read_whole("caller.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("caller.log") << output();
    nudge(phone_a, call_id);

    // The call's audio reaches the recording server.
    int packets = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            unsigned char packet[2048];
            while (true) {
                const ssize_t n = recv(srs_socket, packet, sizeof packet, MSG_DONTWAIT);
                if (n < 12)
                    break;
                if ((packet[0] >> 6) == 2)
                    packets++;
            }
            return packets >= 50;
        },
        120000))
        << packets << " RTP packets reached the recording server\n"
        << read_whole("srs-messages.log") << output();
    nudge(phone_a, call_id);
    a->join();
    b->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("caller.log");
    srs->join();
    EXPECT_TRUE(srs->passed()) << "the recording leg did not end with the call\n"
                               << srs->output << read_whole("srs-messages.log") << output();

    const std::string invite =
        traced_request(read_whole("srs-messages.log"), "INVITE sip:srs@127.0.0.1:" + std::to_string(srs_port));
    ASSERT_FALSE(invite.empty()) << read_whole("srs-messages.log") << output();
    EXPECT_NE(invite.find("Content-Type: multipart/mixed; boundary="), std::string::npos) << invite;
    EXPECT_NE(invite.find("Content-Type: application/sdp"), std::string::npos) << invite;
    EXPECT_NE(invite.find("Content-Type: application/rs-metadata+xml"), std::string::npos) << invite;
    EXPECT_NE(invite.find("<recording xmlns=\"urn:ietf:params:xml:ns:recording:1\">"), std::string::npos) << invite;
    EXPECT_NE(invite.find("<datamode>complete</datamode>"), std::string::npos) << invite;
    EXPECT_NE(invite.find("<start-time>"), std::string::npos) << invite;
    EXPECT_NE(invite.find("<nameID aor=\"sip:41@example.com\">"), std::string::npos) << invite;
    EXPECT_EQ(output().find("is outside the recordings folder"), std::string::npos) << output();
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}
