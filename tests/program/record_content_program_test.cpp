// What the call records say of how a call ended, through the started
// program: the carrier calls extension 41 and gives up while it rings.
#include <unistd.h>

#include <memory>
#include <string>

#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

namespace {

using record_content = sipp_road_test;

const char* const trunk_address = "127.0.0.6";

}  // namespace

// The carrier cancels its call while 41 rings: it got 487 for its INVITE,
// and the trunk leg's record says so, not the busy of the ringing phone's
// hang-up.
TEST_F(record_content, a_carrier_call_cancelled_while_ringing_records_the_487_it_got)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"41", "secret-41", ""}}, {{"carrier", trunk_address, "", ""}}, {}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone = free_udp_port();
    register_phone("41", phone);
    auto b = this->phone("phone_cancelled.xml", phone, free_udp_port(), "phone-b.log");
    const int media = free_udp_port();
    const int socket = bound_udp_socket(media);
    ASSERT_GE(socket, 0);
    const int caller_port = free_udp_port();
    auto caller = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "trunk_call_ringing.xml -s 41" +
        " -key domain example.com -key rtp_port " + std::to_string(media) + " -cid_str given-up@test" +
        " -m 1 -t u1 -i " + trunk_address + " -p " + std::to_string(caller_port) +
        " -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file caller.log");
    EXPECT_TRUE(wait_until([] { return read_whole("caller.log").find("ringing code=") != std::string::npos; }, 60000))
        << read_whole("caller.log") << output();
    nudge(caller_port, "given-up@test", trunk_address);
    caller->join();
    b->join();
    close(socket);
    EXPECT_TRUE(caller->passed()) << caller->output << read_whole("caller.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
    const auto trunk_legs = server.records("cdrt");
    ASSERT_EQ(trunk_legs.size(), 1u) << output();
    EXPECT_EQ(cell(trunk_legs[0], "k"), "487");
    EXPECT_EQ(cell(trunk_legs[0], "o"), "I");
    EXPECT_EQ(cell(trunk_legs[0], "c"), "");
}
