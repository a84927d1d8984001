// The served program's start as the system tests see it: a program that
// cannot serve its SIP port is reported as soon as it says where it serves,
// with its output, not after the whole wait for an answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "system/system_fixture.h"

namespace {

class served_pbx_start : public system_test {};

}  // namespace

TEST_F(served_pbx_start, a_program_that_cannot_open_its_sip_port_fails_the_start_at_once)
{
    const int sip_port = free_udp_port();
    ASSERT_GT(sip_port, 0);
    // The program's SIP port is taken: it cannot serve.
    const int taken = bound_udp_socket(sip_port);
    ASSERT_GE(taken, 0);
    write_call_settings(sip_port);
    served_pbx server([] {});
    std::string why;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, std::chrono::seconds(30)) << why;
    EXPECT_EQ(why.rfind("the started server serves without its SIP port " + std::to_string(sip_port), 0), 0u) << why;
    EXPECT_NE(why.find("Could not open UDP port " + std::to_string(sip_port) + " for SIP"), std::string::npos) << why;
    close(taken);
}

TEST_F(served_pbx_start, a_program_that_ends_before_it_serves_fails_the_start_at_once)
{
    const int sip_port = free_udp_port();
    ASSERT_GT(sip_port, 0);
    write_call_settings(sip_port);
    // Ends just before its start-up, as a program that dies at start would.
    served_pbx server([] { _exit(3); });
    std::string why;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30)) << why;
    EXPECT_EQ(why.rfind("the started server ended (status ", 0), 0u) << why;
    EXPECT_EQ(server.pid(), -1);
}
