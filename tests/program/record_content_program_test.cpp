// What the call records say of how a call ended, through the started
// program: the carrier calls extension 41 and gives up while it rings;
// 41's desk phone answers while its cell phone rings behind the carrier.
#include <unistd.h>

#include <memory>
#include <string>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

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

// 40 calls 41, whose cell phone behind the carrier rings at once beside its
// desk phone; the desk phone answers and the cell phone's INVITE is
// cancelled, which the carrier ends with 487. The trunk leg's record says
// 487: the "completed elsewhere" mark of the cancel is the program's own.
TEST_F(record_content, a_cell_phone_leg_cancelled_by_an_answer_elsewhere_records_487)
{
    const int trunk_port = free_udp_port();
    const std::string peer = std::string(trunk_address) + ":" + std::to_string(trunk_port);
    const int domain =
        prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}},
                            {{"carrier", trunk_address, "", "<outbound_proxy>sip:" + peer + "</outbound_proxy>"}}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("record_content", 1);
    route_every_number_to(domain, tbl_trunks.first());
    const int b_account = find_account(domain, str("41"));
    for (const char* name : {"40", "41"})
        set_account_setting(find_account(domain, str(name)), str("mb_enable"), str("false"));
    set_account_setting(b_account, str("cell_dis"), str("2125550141"));
    set_account_setting(b_account, str("cell_time"), str("0"));
    ctrl_run_mutex.unlock("record_content", 2);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    auto cell_phone = sipp_trunk_peer("phone_cancelled.xml", trunk_address, trunk_port, 1, "trunk.log", 90, 150);
    const int desk = free_udp_port();
    register_phone("41", desk);
    auto b = phone("phone_answer.xml", desk, free_udp_port(), "phone-b.log");
    const std::string said = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_call_out.xml -s 41" +
        " -key to_user 41 -key from 40 -key from_host example.com -key to_host example.com" +
        " -key extra 'Subject: call' -au 40 -ap secret-40 -auth_uri 41@example.com -m 1 -t u1 -i 127.0.0.1 -p 0" +
        " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 90000 -timeout 150s -nostdin -trace_logs -log_file caller.log 2>&1; echo \"exit=$?\"");
    b->join();
    cell_phone->join();
    EXPECT_NE(said.find("exit=0"), std::string::npos) << said << read_whole("caller.log");
    EXPECT_TRUE(cell_phone->passed()) << cell_phone->output << read_whole("trunk.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
    const auto trunk_legs = server.records("cdrt");
    ASSERT_EQ(trunk_legs.size(), 1u) << output();
    EXPECT_EQ(cell(trunk_legs[0], "k"), "487");
    EXPECT_EQ(cell(trunk_legs[0], "r"), "2125550141");
    EXPECT_EQ(cell(trunk_legs[0], "c"), "");
}
