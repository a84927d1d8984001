// A phone of one tenant dials a request URI that names another tenant of
// the same system: the call is refused with 404 and the reason logged; it
// is neither dialled in the caller's own domain (where the same extension
// number exists) nor handed to the other tenant. The same number at the
// caller's own domain rings as before.
#include <string>

#include "system/program_runner.h"
#include "served_pbx.h"
#include "sip_udp_socket.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

namespace {

class foreign_domain_program : public sipp_road_test {
protected:
    // 40 of a.test calls 41 at the host: the caller's final answer (0 when
    // none came).
    int call_41_at(const std::string& host, const std::string& log)
    {
        const std::string out = run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
            "phone_call.xml -s 41 -key to_user 41 -key from 40 -key from_host a.test -key to_host " + host +
            " -key extra 'Subject: tenants' -au 40 -ap secret-40 -auth_uri 41@" + host +
            " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(free_udp_port()) + " -mi 127.0.0.1 -mp " +
            std::to_string(free_udp_port()) + " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file " +
            log + " 2>&1");
        const std::string text = read_whole(log);
        const size_t at = text.find("final=");
        if (at == std::string::npos)
            ADD_FAILURE() << out << text << output();
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 6);
    }
};

TEST_F(foreign_domain_program, a_request_uri_of_another_tenant_is_refused_not_rewritten)
{
    ASSERT_GT(prepare_call_tables("a.test", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    ASSERT_GT(prepare_call_tables("b.test", {{"41", "secret-b41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int a_41 = free_udp_port(), b_41 = free_udp_port();
    register_phone("41", a_41, "a.test");
    register_phone("41", b_41, "b.test", "secret-b41");

    // Its own domain's 41 rings.
    {
        auto phone = callee("phone_answer.xml", a_41, "a-41.log");
        EXPECT_EQ(call_41_at("a.test", "own.log"), 200);
        phone->join();
        EXPECT_NE(read_whole("a-41.log").find("rung by"), std::string::npos) << read_whole("a-41.log");
    }
    ASSERT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));

    // The other tenant's name: refused, and neither 41 hears of it.
    const sip_udp_socket own(sip_port, INADDR_LOOPBACK, a_41), other(sip_port, INADDR_LOOPBACK, b_41);
    ASSERT_GE(own.fd, 0);
    ASSERT_GE(other.fd, 0);
    EXPECT_EQ(call_41_at("b.test", "foreign.log"), 404);
    EXPECT_TRUE(served_pbx::output_has("names the domain b.test, not the caller's domain a.test", 30000))
        << output();
    // Whatever ringing the routing started would have left before the
    // caller's final answer.
    EXPECT_EQ(own.receive(500), "");
    EXPECT_EQ(other.receive(500), "");
    // Nothing of the call stays, and no record names it.
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    for (const auto& record : server.records("cdr"))
        EXPECT_EQ(cell(record, "to").find("b.test"), std::string::npos) << cell(record, "to");
}

}  // namespace
