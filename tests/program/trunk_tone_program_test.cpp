// An analog gateway that plays a busy tone instead of sending BYE, through
// the whole program: a registered phone calls out over a trunk marked
// analog, the gateway (sipp) answers and plays a continuous 425 Hz tone,
// and the program hears it in the audio it receives on the trunk's leg and
// hangs the call up, the gateway with the busy-tone reason and the phone
// with it.
#include <memory>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "key_capture_fixture.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// The gateway has an address of its own, so that the phone's calls (from
// 127.0.0.1) are not taken for the trunk's.
const char* const gateway_address = "127.0.0.6";

class trunk_tone_road : public sipp_capture_road_test {
protected:
    void SetUp() override
    {
        sipp_capture_road_test::SetUp();
        if (IsSkipped())
            return;
        declare_tables();
        ctrl_run_mutex.lock("trunk_tone_road", 3);
        clear_all_tables();
        ctrl_run_mutex.unlock("trunk_tone_road", 4);
        gateway_port = free_udp_port();
    }

    // Extension 40 and the trunk "gateway" at the sipp peer's address, with
    // the analog flag as given; the domain's dial plan sends every number
    // there.
    void prepare(bool analog)
    {
        const std::string peer = std::string(gateway_address) + ":" + std::to_string(gateway_port);
        const int domain = prepare_call_tables(
            "example.com", {{"40", "secret-40", ""}},
            {{"gateway", gateway_address, "",
              "<reg_registrar>" + peer + "</reg_registrar><outbound_proxy>sip:" + peer +
                  "</outbound_proxy><analog>" + (analog ? "true" : "false") + "</analog>"}},
            {{"country_code", "1"}, {"area_code", "212"}});
        ASSERT_GT(domain, 0);
        ctrl_run_mutex.lock("trunk_tone_road", 1);
        int trunk = 0;
        for (int t = tbl_trunks.first(); t > 0; t = tbl_trunks.next(t)) {
            tbl_trunks.set(t, col::trunks::hru, str("{replacement}"), save::now);
            trunk = t;
        }
        route_every_number_to(domain, trunk);
        ctrl_run_mutex.unlock("trunk_tone_road", 2);
    }

    // The gateway answering one call and playing "trunk-tone.pcap"; ready
    // once it listens.
    std::unique_ptr<sipp_run> gateway(const std::string& log)
    {
        auto run = std::make_unique<sipp_run>(
            "sipp -sf " + sipp_data + "trunk_tone_uas.xml -m 1 -t u1 -i " + gateway_address + " -p " +
            std::to_string(gateway_port) + " -mi " + gateway_address + " -mp " + std::to_string(free_udp_port()) +
            " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file " + log);
        EXPECT_TRUE(wait_until([&] { return udp_port_taken(gateway_port, gateway_address); }, 60000))
            << "sipp did not listen on " << gateway_port;
        return run;
    }

    int gateway_port = 0;
};

}  // namespace

// Eight seconds of 425 Hz with the detector's default settings (threshold
// 50, unity gain): after about three seconds of the tone the gateway gets a
// BYE whose reason says "Busy Tone", the phone a BYE as well, and no call
// or leg is left.
TEST_F(trunk_tone_road, a_busy_tone_on_an_analog_trunk_hangs_the_call_up)
{
    prepare(true);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_port = free_udp_port();
    register_phone("40", phone_port);
    // A second of silence first: the tone then starts no cadence, it is heard
    // as one constant tone.
    key_capture::tone(425, 50, 400).write("trunk-tone.pcap");
    auto g = gateway("gateway.log");
    const std::string call_id = "busy-tone@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "2125550100", phone_port, call_id, "a.log");
    g->join();
    EXPECT_TRUE(g->passed()) << g->output << read_whole("gateway.log") << output();
    EXPECT_NE(read_whole("gateway.log").find("ended by the program, reason"), std::string::npos)
        << read_whole("gateway.log");
    EXPECT_NE(read_whole("gateway.log").find("Preemption;cause=3;text=\"Busy Tone\""), std::string::npos)
        << read_whole("gateway.log");
    EXPECT_NE(output().find("Media: Constant tone detected"), std::string::npos) << output();
    EXPECT_NE(output().find("Hangup tone detected on call from"), std::string::npos) << output();
    a->join();
    EXPECT_TRUE(a->passed()) << a->output << read_whole("a.log");
    EXPECT_NE(read_whole("a.log").find("ended by the program"), std::string::npos) << read_whole("a.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
}

// Five seconds of the same tone on a trunk that is not analog are only
// audio: the call stays up until the phone hangs up.
TEST_F(trunk_tone_road, a_tone_on_a_trunk_that_is_not_analog_is_only_audio)
{
    prepare(false);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_port = free_udp_port();
    register_phone("40", phone_port);
    // A key after the tone marks that the program has received all of it.
    key_capture::tone(425, 50, 250, "5").write("trunk-tone.pcap");
    auto g = gateway("gateway.log");
    const std::string call_id = "no-busy-tone@test";
    auto a = nudged_caller("phone_call_talk.xml", "40", "2125550100", phone_port, call_id, "a.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("gateway.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    // The program received the whole tone and hung nothing up.
    ASSERT_TRUE(wait_until([&] { return output().find("Received RFC4733 DTMF on codec") != std::string::npos; }, 60000))
        << output();
    EXPECT_EQ(output().find("Hangup tone detected"), std::string::npos) << output();
    EXPECT_EQ(read_whole("gateway.log").find("ended by the program"), std::string::npos) << read_whole("gateway.log");
    nudge(phone_port, call_id);
    a->join();
    g->join();
    EXPECT_NE(read_whole("a.log").find("hung up"), std::string::npos) << read_whole("a.log");
    EXPECT_NE(read_whole("gateway.log").find("ended by the program"), std::string::npos) << read_whole("gateway.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
}
