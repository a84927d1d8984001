// Transfers by REFER through the whole program with sipp phones and the
// program's own call applications. Attended: B holds its consultation
// call to C, goes back to A and refers A's call to C with a Replaces that
// names the consultation; A and C talk on, C's phone is told that it
// talks to A, and the record of their call names A and C, not B. Blind,
// as phones do it: A holds B, then refers B to C; once C answers, B talks
// to C as a connected leg, no longer held.
#include <signal.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "served_pbx.h"
#include "system/program_runner.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

namespace {

using transfer_program = sipp_road_test;

}  // namespace

TEST_F(transfer_program, the_joined_call_is_recorded_between_the_two_parties)
{
    ASSERT_GT(prepare_call_tables("example.com",
                                  {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port(), phone_c = free_udp_port();
    const int consulting_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    register_phone("42", phone_c);

    // B's consultation call to C, answered and held.
    auto c = phone("phone_answer_reinvited.xml", phone_c, free_udp_port(), "c.log");
    const std::string consultation = "consultation@test";
    auto b_consults = nudged_caller("phone_call_hold.xml", "41", "42", consulting_b, consultation, "b2.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("b2.log").find("to-tag=") != std::string::npos; }, 60000))
        << read_whole("b2.log") << output();
    nudge(consulting_b, consultation);
    ASSERT_TRUE(wait_until([&] { return read_whole("b2.log").find("held") != std::string::npos; }, 60000))
        << read_whole("b2.log") << output();
    const std::string to_tag = logged_to_tag("b2.log");

    // A's call to B, which B answers and refers to its consultation.
    auto b = referring_phone(phone_b, consultation, to_tag);
    ASSERT_TRUE(udp_port_taken(phone_b));
    const std::string call_id = "consulted-call@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "41", phone_a, call_id, "a.log");
    b->join();
    b_consults->join();
    EXPECT_NE(read_whole("b.log").find("refer=202"), std::string::npos) << read_whole("b.log");
    EXPECT_NE(read_whole("b2.log").find("ended by the program"), std::string::npos) << read_whole("b2.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("legs") == 2; }, 60000)) << output();

    // C's phone is told that it now talks to A.
    ASSERT_TRUE(wait_until([] { return read_whole("c.log").find("told ") != std::string::npos; }, 60000))
        << read_whole("c.log") << output();
    const std::string c_log = read_whole("c.log");
    const std::string told = c_log.substr(c_log.find("told "));
    EXPECT_NE(told.substr(0, told.find('\n')).find("sip:40@example.com"), std::string::npos) << c_log;

    nudge(phone_a, call_id);
    expect_caller_hangs_up(server, *a, "a.log", *c, "c.log");
    // B's two calls write no record; A's call with C writes one, from A
    // to C.
    std::vector<std::map<std::string, std::string>> kept;
    for (const auto& row : server.records("cdr"))
        if (cell(row, "n") != "true")
            kept.push_back(row);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(cell(kept[0], "f").find("sip:40@example.com"), std::string::npos) << cell(kept[0], "f");
    EXPECT_NE(cell(kept[0], "t").find("sip:42@example.com"), std::string::npos) << cell(kept[0], "t");
}

TEST_F(transfer_program, a_held_party_transferred_blind_talks_to_the_target_as_a_connected_leg)
{
    ASSERT_GT(prepare_call_tables("example.com",
                                  {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port(), phone_c = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    register_phone("42", phone_c);
    // B is told its new party once C answers.
    auto b = phone("phone_answer_reinvited.xml", phone_b, free_udp_port(), "b.log", "");
    auto c = phone("phone_answer.xml", phone_c, free_udp_port(), "c.log", "");
    const std::string call_id = "held-transfer@test";
    auto a = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call_hold_refer.xml -s 41 -key from 40 -key to_host example.com -key refer_to '<sip:42@example.com>'" +
        " -au 40 -ap secret-40 -auth_uri 41@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " +
        std::to_string(phone_a) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file a.log");
    ASSERT_TRUE(wait_until([] { return read_whole("a.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    nudge(phone_a, call_id);
    ASSERT_TRUE(wait_until([] { return read_whole("a.log").find("held") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    // B's leg: the one the program placed to 41 (A's own names 41 too).
    const auto b_leg = [&] {
        for (const auto& row : server.records("legs"))
            if (cell(row, "inbound") != "true" && cell(row, "to").find("sip:41@") != std::string::npos)
                return row;
        return std::map<std::string, std::string>{};
    };
    ASSERT_TRUE(wait_until([&] { return cell(b_leg(), "state") == "onhold"; }, 60000)) << output();
    EXPECT_FALSE(cell(b_leg(), "moh").empty());

    nudge(phone_a, call_id);
    a->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_NE(read_whole("a.log").find("refer=202"), std::string::npos) << read_whole("a.log");
    ASSERT_TRUE(wait_until([] { return read_whole("c.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("c.log") << output();
    ASSERT_TRUE(wait_until([&] { return server.row_count("legs") == 2; }, 60000)) << output();
    const std::map<std::string, std::string> staying = b_leg();
    EXPECT_EQ(cell(staying, "state"), "connected");
    EXPECT_EQ(cell(staying, "moh"), "");

    // The stop ends the call with a BYE to each phone.
    EXPECT_EQ(server.stop_with(SIGTERM, 60000), 0) << output();
    b->join();
    c->join();
    EXPECT_TRUE(b->passed()) << b->output << read_whole("b.log");
    EXPECT_TRUE(c->passed()) << c->output << read_whole("c.log");
}
