// sipp as a caller over real UDP against the server half, with the
// control-half stand-in answering the caller check and sending the server
// half's SIP out on the listener the datagrams came in on: a caller known
// by its password hears 100 Trying before the challenge and is taken once
// it answers it; a refused caller hears 100 Trying, then 403.
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>

#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/media_tools.h"
#include "net/listeners.h"
#include "net/udp_socket.h"
#include "server/received_sip.h"
#include "server/settings.h"
#include "system/bridge/srv_catalogue.h"
#include "server_fixture.h"
#include "sip/sip_entry.h"
#include "support/control_standin.h"
#include "support/missing_tool.h"
#include "system/settings_table.h"

namespace {

const str loopback("\x7f\x00\x00\x01", 4);

// Hands every datagram of SIP listener 0 to the server half as the control
// half's intake does (command 38), until stopped.
class udp_intake {
public:
    explicit udp_intake(control_standin& control) : control(control)
    {
        reader = std::thread([this] { run(); });
    }
    ~udp_intake()
    {
        stopping = true;
        reader.join();
    }

private:
    void run()
    {
        udp_socket& listener = sip_udp_sockets[0];
        const ip_address local(loopback, listener.get_local_port());
        while (!stopping) {
            pollfd p = {listener.get_fd(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            str data;
            ip_address source;
            while (listener.receive(data, source))
                control.post(build_received_sip(str("udp:0"), data, source, local, str("udp")));
        }
    }

    control_standin& control;
    std::atomic<bool> stopping{false};
    std::thread reader;
};

class caller_check_sipp : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        if (!have_tool("sipp"))
            SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
        free_all_call_ports();
        reset_invite_rate_window();
        srv_store_setting(setting::max_udp_invite, str("0"));
        srv_store_setting(setting::performance_limit, str("0"));
        srv_store_setting(setting::loop_detection, str("false"));
        ASSERT_TRUE(sip_udp_sockets[0].open(0, loopback, true));
    }
    void TearDown() override
    {
        sip_udp_sockets.clear();
        free_all_call_ports();
        server_test::TearDown();
    }
    // Runs the scenario once against listener 0; sipp's output with its
    // exit status appended.
    static std::string run_sipp(const char* scenario)
    {
        const std::string file = std::string(PBX_TEST_DATA) + "/sipp/" + scenario;
        const std::string trace = temp_file(std::string(scenario) + ".errors");
        int status = 0;
        std::string out = run_command("sipp 127.0.0.1:" + std::to_string(sip_udp_sockets[0].get_local_port()) +
                                          " -sf " + file +
                                          " -m 1 -t u1 -i 127.0.0.1 -p 0 -mp 0 -recv_timeout 30000 -timeout 60s "
                                          "-nostdin -trace_err -error_file " +
                                          trace + " 2>&1; echo \"exit=$?\"; cat " + trace + " 2>/dev/null",
                                      status);
        return out;
    }
    static std::string event_tags(control_standin& control)
    {
        std::string tags = "events:";
        for (const recorded_message& e : control.events())
            tags += " " + std::to_string(e.tag);
        for (const char* what : {"SIP Tx 127.0.0.1:5060:", "SIP Rx 127.0.0.1:5060:"})
            for (const std::string& line : log_extras(what))
                tags += std::string("\n=== ") + what + "\n" + line;
        return tags;
    }
    static int count(control_standin& control, int tag)
    {
        int n = 0;
        for (const recorded_message& e : control.events())
            n += e.tag == tag;
        return n;
    }
};

}  // namespace

TEST_F(caller_check_sipp, a_caller_with_a_password_hears_trying_before_the_challenge)
{
    control_standin::policy answers;
    answers.send_sip = true;
    answers.credentials = {{str("200"), str("secret")}};
    control_standin control(answers);
    udp_intake intake(control);

    const std::string out = run_sipp("caller_check_digest.xml");
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    str call;
    ASSERT_TRUE(control.wait_for_event(evt_incoming_call, 60000, &call)) << out << event_tags(control);
    EXPECT_EQ(count(control, evt_authenticate_call), 1);
    EXPECT_EQ(count(control, evt_incoming_call), 1);
    EXPECT_NE(to_std(tlv_element(call, 57)).find("sip:200@127.0.0.1"), std::string::npos);
    EXPECT_EQ(to_std(tlv_element(call, 150)).rfind("sip:127.0.0.1:", 0), 0u);
    EXPECT_NE(to_std(tlv_element(call, 144)).find("sip:100@127.0.0.1"), std::string::npos);
}

TEST_F(caller_check_sipp, a_refused_caller_hears_trying_then_403)
{
    control_standin::policy answers;
    answers.send_sip = true;
    answers.accept_calls = false;
    // The caller's address is listed and its password known: the refusal
    // holds all the same.
    answers.trusted_networks = str("127.0.0.1/32");
    answers.credentials = {{str("200"), str("")}};
    control_standin control(answers);
    udp_intake intake(control);

    const std::string out = run_sipp("caller_refused.xml");
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    ASSERT_TRUE(control.wait_for_event(evt_port_erased, 60000)) << out;
    EXPECT_EQ(count(control, evt_incoming_call), 0);
}
