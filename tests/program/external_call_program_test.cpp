// Placing an external call through the whole program: a registered phone
// dials an outside number, the external call's start (a small class of
// this test until the external call has its own) places it through the
// dial plan onto a trunk, and a sipp peer at the trunk's address sees the
// INVITE: its request URI and the identity headers that the trunk's
// templates make. A dialled text with SIP delimiters reaches the request
// URI only escaped.
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_start.h"
#include "pbx/extcall/place_external_call.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// The trunk's far end has an address of its own, so that the phone's
// calls (from 127.0.0.1) are not taken for the trunk's.
const char* const trunk_address = "127.0.0.5";

// The dialled text that stands for one with SIP delimiters: a phone cannot
// put them into its own request line, so the test's class puts them in.
const char* const delimited_marker = "2125550199";
const char* const delimited_number = "2125550199@evil.example;maddr=evil.example";

// "extcall": places the call as the external call will, and says how it
// went; a refusal ends the call.
void place_for_test(int call, const call_start& how)
{
    str number = how.text;
    if (to_std(number).find(delimited_marker) != std::string::npos)
        number = str(delimited_number);
    dial_plan_result result;
    int leg = 0;
    const int account = tbl_cobjs.get(call, col::cobjs::iu).to_int();
    place_external_call(result, leg, call, how.leg, account, number, INT_MIN, false);
    std::fprintf(stderr, "Test placed call %d to %s: code %d leg %d\n", call, to_std(number).c_str(), result.code,
                 leg);
    if (result.code != 0)
        hangup_call(call, 480, str("Temporarily Unavailable"), false);
}

void install_placing_class()
{
    call_class extcall = *find_call_class(str("extcall"));
    extcall.start = place_for_test;
    set_call_class(extcall);
}

class external_call_road : public sipp_road_test {
protected:
    void SetUp() override
    {
        sipp_road_test::SetUp();
        trunk_port = free_udp_port();
    }

    // The domain with extension 40, one trunk at the sipp peer's address
    // with identity templates, and a dial plan that sends every number
    // there.
    void prepare()
    {
        const std::string peer = std::string(trunk_address) + ":" + std::to_string(trunk_port);
        const int domain = prepare_call_tables(
            "example.com", {{"40", "secret-40", ""}},
            {{"carrier", trunk_address, "",
              "<reg_registrar>" + peer + "</reg_registrar><outbound_proxy>sip:" + peer + "</outbound_proxy>"}},
            {{"country_code", "1"}, {"area_code", "212"}});
        ASSERT_GT(domain, 0);
        ctrl_run_mutex.lock("external_call_road", 1);
        // The identity templates (angle brackets do not fit the helper's
        // cell list).
        for (int t = tbl_trunks.first(); t > 0; t = tbl_trunks.next(t)) {
            tbl_trunks.set(t, col::trunks::hf, str("<sip:{ext-user}@pbx.example>"), save::now);
            tbl_trunks.set(t, col::trunks::hpai, str("<sip:+1555{ext-user}@carrier.example>"), save::now);
            tbl_trunks.set(t, col::trunks::hru, str("{replacement}"), save::now);
            trunk = t;
        }
        route_every_number_to(domain, trunk);
        ctrl_run_mutex.unlock("external_call_road", 2);
    }

    // The trunk's far end, refusing each INVITE; ready once it listens.
    std::unique_ptr<sipp_run> trunk_peer(int calls, const std::string& trace)
    {
        return sipp_trunk_peer("trunk_refuse_uas.xml", trunk_address, trunk_port, calls, trace, 60, 120);
    }

    // Phone 40 calls the number; the outcome of sipp.
    std::string dial(const std::string& number, int port)
    {
        return run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                           "phone_call.xml -s " + number + " -key to_user " + number +
                           " -key from 40 -key from_host example.com -key to_host example.com -key extra "
                           "'Subject: out' -au 40 -ap secret-40 -auth_uri " + number +
                           "@example.com -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) + " -mi 127.0.0.1 -mp " +
                           std::to_string(free_udp_port()) +
                           " -recv_timeout 30000 -timeout 90s -nostdin 2>&1; echo \"exit=$?\"");
    }

    int trunk_port = 0;
    int trunk = 0;
};

}  // namespace

TEST_F(external_call_road, the_trunk_sees_the_request_uri_and_the_templated_identity_of_the_caller)
{
    prepare();
    served_pbx server([] { install_placing_class(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_port = free_udp_port();
    register_phone("40", phone_port);

    auto peer = trunk_peer(1, "trunk-1.log");
    const std::string caller = dial("2125550100", free_udp_port());
    ASSERT_TRUE(served_pbx::output_has("Test placed call", 60000)) << caller << read_whole("output.txt");
    ASSERT_NE(read_whole("output.txt").find("to +12125550100: code 0 leg "), std::string::npos)
        << read_whole("output.txt");
    peer->join();
    const std::string invite = first_invite(read_whole("trunk-1.log"));
    ASSERT_FALSE(invite.empty()) << peer->output << caller << read_whole("output.txt");
    EXPECT_EQ(invite.rfind("INVITE sip:2125550100@" + std::string(trunk_address) + ":" + std::to_string(trunk_port), 0), 0u)
        << invite;
    EXPECT_NE(invite.find("\r\nFrom: <sip:40@pbx.example>"), std::string::npos) << invite;
    EXPECT_NE(invite.find("\r\nP-Asserted-Identity: <sip:+155540@carrier.example>"), std::string::npos) << invite;
}

TEST_F(external_call_road, a_number_with_sip_delimiters_reaches_the_request_uri_only_escaped)
{
    prepare();
    served_pbx server([] { install_placing_class(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phone("40", free_udp_port());

    auto peer = trunk_peer(1, "trunk-2.log");
    const std::string caller = dial(delimited_marker, free_udp_port());
    ASSERT_TRUE(served_pbx::output_has(std::string("Test placed call"), 60000)) << caller << read_whole("output.txt");
    const std::string output = read_whole("output.txt");
    // The dial plan's "*" entry takes any text: the call goes out.
    ASSERT_NE(output.find(std::string("to ") + delimited_number + ": code 0"), std::string::npos) << output;
    peer->join();
    const std::string invite = first_invite(read_whole("trunk-2.log"));
    ASSERT_FALSE(invite.empty()) << peer->output;
    const std::string request_line = invite.substr(0, invite.find("\r\n"));
    EXPECT_EQ(request_line.rfind("INVITE sip:2125550199%40evil.example%3Bmaddr%3Devil.example@", 0), 0u)
        << request_line;
    EXPECT_EQ(request_line.find("@evil"), std::string::npos) << request_line;
    EXPECT_EQ(request_line.find(";maddr"), std::string::npos) << request_line;
}
