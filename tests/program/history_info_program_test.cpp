// History-Info through the whole program: a call that arrives with the
// history of an earlier diversion (index 1.1) and is dialled out to a sipp
// trunk carries that entry, the entry of the number dialled and the entry
// of the trunk's target, each one level deeper.
#include <string>
#include <vector>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

const char* const trunk_address = "127.0.0.5";

using history_info_program = sipp_road_test;

// The History-Info values of the first INVITE in a sipp message trace.
std::vector<std::string> history_of_first_invite(const std::string& trace)
{
    std::vector<std::string> out;
    const size_t invite = trace.find("INVITE sip:");
    if (invite == std::string::npos)
        return out;
    const size_t end = trace.find("\n\n", invite);
    const std::string head = trace.substr(invite, end == std::string::npos ? std::string::npos : end - invite);
    for (size_t at = head.find("\nHistory-Info: "); at != std::string::npos;
         at = head.find("\nHistory-Info: ", at + 1)) {
        const size_t start = at + 15;
        const size_t line_end = head.find_first_of("\r\n", start);
        out.push_back(head.substr(start, line_end - start));
    }
    return out;
}

}  // namespace

TEST_F(history_info_program, an_incoming_history_grows_by_the_dialled_number_and_the_trunks_target)
{
    const int trunk_port = free_udp_port();
    const std::string peer = std::string(trunk_address) + ":" + std::to_string(trunk_port);
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}},
        {{"carrier", trunk_address, "",
          "<reg_registrar>" + peer + "</reg_registrar><outbound_proxy>sip:" + peer + "</outbound_proxy>"}},
        {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("history_info_program", 1);
    route_every_number_to(domain, tbl_trunks.first());
    // The trunk passes the history on.
    tbl_trunks.set(tbl_trunks.first(), col::trunks::use_history, str("true"), save::now);
    ctrl_run_mutex.unlock("history_info_program", 2);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());
    auto trunk = sipp_trunk_peer("phone_answer.xml", trunk_address, trunk_port, 1, "trunk.log", 60, 120);

    const std::string said = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call.xml -s 2125550100 -key to_user 2125550100 -key from 40 -key from_host example.com -key to_host "
        "example.com -key extra 'History-Info: <sip:7000@diverted.example>;index=1.1' -au 40 -ap secret-40 "
        "-auth_uri 2125550100@example.com -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " +
        std::to_string(free_udp_port()) + " -recv_timeout 30000 -timeout 90s -nostdin 2>&1; echo \"exit=$?\"");
    trunk->join();
    EXPECT_NE(said.find("exit=0"), std::string::npos) << said << output();
    const std::string trace = read_whole("trunk.log");
    std::string indexes;
    for (const std::string& entry : history_of_first_invite(trace)) {
        const size_t at = entry.find("index=");
        indexes += (indexes.empty() ? "" : " ") + (at == std::string::npos ? entry : entry.substr(at + 6));
    }
    EXPECT_EQ(indexes, "1.1 1.1.1 1.1.1.1") << trace;
    EXPECT_NE(trace.find("History-Info: <sip:7000@diverted.example>;index=1.1"), std::string::npos) << trace;
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000))
        << output();
}
