// Pickup and dialog watching through the whole program with sipp phones:
// while B rings for A, C dials the pickup code and B's number and takes the
// call, and B's ringing phone is cancelled; a watcher's subscription to B's
// dialog state is served and A's call changes that state.
#include <chrono>
#include <memory>
#include <string>

#include "program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

namespace {

class pickup_road : public sipp_road_test {};
class dialog_watch_road : public sipp_road_test {};

// Milliseconds since 1970 of a "seconds.milliseconds" stamp.
int64_t stamp_ms(const std::string& text)
{
    const size_t dot = text.find('.');
    if (text.empty() || dot == std::string::npos)
        return 0;
    return std::stoll(text.substr(0, dot)) * 1000 + std::stoll(text.substr(dot + 1));
}

int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TEST_F(pickup_road, the_pickup_code_takes_a_ringing_call_and_cancels_the_ringing_phone)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {},
        {{"code_pickup", "*87"}});
    ASSERT_GT(domain, 0);
    served_pbx server([] {});
    start(server);
    const int phone_a = free_udp_port(), phone_b = free_udp_port(), phone_c = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    register_phone("42", phone_c);
    auto b = phone("phone_cancelled.xml", phone_b, free_udp_port(), "b.log");
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, "picked@test", "a.log");
    // A call younger than a second is not taken from a ringing extension:
    // wait until the call is older than that.
    ASSERT_TRUE(wait_until(
        [&] {
            const auto calls = server.records("cobjs");
            return calls.size() == 1 && server.row_count("legs") == 2 &&
                   stamp_ms(cell(calls[0], "ss")) > 0 && now_ms() - stamp_ms(cell(calls[0], "ss")) > 1500;
        },
        60000))
        << read_whole("a.log") << read_whole("output.txt");
    auto c = nudged_caller("phone_call_talk.xml", "42", "*8741", phone_c, "picking@test", "c.log");
    EXPECT_TRUE(served_pbx::output_has("Call pickup candidate", 60000)) << read_whole("output.txt");
    // B's ringing phone is cancelled (whether the program acknowledges its
    // 487 in time is the transaction layer's).
    EXPECT_TRUE(wait_until([&] { return read_whole("b.log").find("cancelled") != std::string::npos; }, 60000))
        << b->output << read_whole("b.log");
    // How the joined call goes on is the call core's (its early INFO and
    // the end of the ringing leg); the phones are only ended here.
    nudge(phone_a, "picked@test");
    nudge(phone_c, "picking@test");
    a->join();
    c->join();
    b->join();
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

// A watcher subscribes to B's "dialog" event: the subscription gets B's
// state at once, and A's call to B changes it (the NOTIFY sender itself is
// another subsystem's).
TEST_F(dialog_watch_road, a_dialog_subscription_gets_the_state_and_a_call_changes_it)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    served_pbx server([] {});
    start(server);
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    const std::string said = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "dialog_subscribe.xml -s 42 -key target 41 -au 42 -ap secret-42 -m 1 -t u1 -i 127.0.0.1 -p " +
        std::to_string(free_udp_port()) +
        " -mp 0 -recv_timeout 30000 -timeout 60s -nostdin -trace_logs -log_file w.log 2>&1; echo \"exit=$?\"");
    EXPECT_NE(said.find("exit=0"), std::string::npos) << said << read_whole("w.log");
    EXPECT_TRUE(served_pbx::output_has("Calculate dialog state for user 41", 60000)) << read_whole("output.txt");

    auto b = phone("phone_answer.xml", phone_b, free_udp_port(), "b.log");
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, "watched@test", "a.log");
    EXPECT_TRUE(served_pbx::output_has("Dialog state for user 41 has changed", 60000)) << read_whole("output.txt");
    // The caller is told to hang up only once the call is answered: it
    // expects nothing else before its 200.
    const auto both_connected = [&] {
        int connected = 0;
        for (const auto& leg : server.records("legs"))
            connected += leg.count("state") && leg.at("state") == "connected";
        return connected == 2;
    };
    ASSERT_TRUE(wait_until(both_connected, 60000)) << read_whole("output.txt");
    nudge(phone_a, "watched@test");
    a->join();
    b->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}
