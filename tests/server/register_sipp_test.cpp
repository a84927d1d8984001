// sipp registers with digest authentication over a real UDP socket: the
// datagrams go through the control half's SIP intake to the server half,
// whose answers leave through the send event, with the control-half
// stand-in answering the policy and the reported request.
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "core/callback.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "net/access_list.h"
#include "net/listeners.h"
#include "net/sip_intake.h"
#include "net/udp_socket.h"
#include "server/sip_packet_events.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_dispatch.h"
#include "server_fixture.h"
#include "sip/registration_intake.h"
#include "sip/user_agent.h"
#include "support/control_standin.h"
#include "support/missing_tool.h"
#include "support/test_ports.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(with_sipp_control_port(command).c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

void wake_nothing() {}

// Feeds the datagrams of the SIP socket into the intake, as the control
// half's main loop does.
class udp_pump {
public:
    explicit udp_pump(udp_socket& socket) : socket(socket), worker([this] { loop(); }) {}
    ~udp_pump()
    {
        stopping = true;
        worker.join();
    }

private:
    void loop()
    {
        timeout poke;
        while (!stopping) {
            pollfd p = {socket.get_fd(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            ctrl_run_mutex.lock("udp_pump", 1);
            str datagram;
            ip_address source;
            if (socket.receive(datagram, source))
                receive_sip_udp(0, datagram, source, socket.get_local_address());
            ctrl_run_mutex.unlock("udp_pump", 2);
            // The job thread flushes the posted command at its next pass.
            poke.callback(job_queue, 0, callback_argument(wake_nothing));
        }
    }

    udp_socket& socket;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

class register_sipp : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        clear_srv_registrations();
        clear_access_lists();
        // The program's defaults: one challenge does not black-list a phone.
        ctrl_run_mutex.lock("register_sipp", 1);
        ctrl_write_registry(setting::blacklist_attempts, str("10"), false);
        ctrl_write_registry(setting::blacklist_period, str("1000"), false);
        ctrl_run_mutex.unlock("register_sipp", 2);
    }
    void TearDown() override
    {
        srv_run_mutex.lock("register_sipp", 3);
        clear_srv_registrations();
        srv_run_mutex.unlock("register_sipp", 4);
        sip_udp_sockets.clear();
        clear_access_lists();
        server_test::TearDown();
    }
    // Runs one sipp call of the scenario against the SIP socket while the
    // stand-in answers; the packets the server half sends really leave.
    static std::string run_sipp(control_standin&, const char* scenario_file)
    {
        udp_socket& socket = sip_udp_sockets[0];
        if (!socket.open(0, parse_ip(str("127.0.0.1")), true))
            return "cannot open the SIP socket";
        const srv_handler recorder = set_event_handler(evt_send_sip_packet, handle_send_sip_packet);
        std::string output;
        {
            udp_pump pump(socket);
            const std::string scenario = std::string(PBX_TEST_DATA) + "/sipp/" + scenario_file;
            output = run("sipp 127.0.0.1:" + std::to_string(socket.get_local_port()) + " -sf " + scenario +
                         " -m 1 -t u1 -i 127.0.0.1 -p 0 -s 200 -au 200 -ap secret -recv_timeout 60000 -timeout "
                         "120s -nostdin 2>&1; echo \"exit=$?\"");
        }
        set_event_handler(evt_send_sip_packet, recorder);
        return output;
    }
};

}  // namespace

TEST_F(register_sipp, a_phone_registers_with_digest_and_refreshes)
{
    if (run("command -v sipp").empty())
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
    control_standin::policy answers;
    answers.realm = str("pbx.test");
    answers.credentials = {{str("200"), str("secret")}};
    answers.no_further_authentication = false;
    control_standin standin(answers);
    const std::string output = run_sipp(standin, "register_digest.xml");
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    EXPECT_TRUE(standin.wait_for_event(evt_register_unauthenticated, 60000));
    EXPECT_TRUE(standin.wait_for_event(evt_register_request, 60000));
    EXPECT_TRUE(standin.wait_for_event(evt_registration_update, 60000));
    int reported = 0;
    for (const recorded_message& m : standin.events())
        reported += m.tag == evt_register_request;
    // The authenticated REGISTER only: the refresh was answered at once and
    // the moved one challenged.
    EXPECT_EQ(reported, 1);
}

TEST_F(register_sipp, a_refused_phone_gets_404_and_its_record_goes)
{
    if (run("command -v sipp").empty())
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
    control_standin::policy answers;
    answers.accept_registrations = false;
    control_standin standin(answers);
    const std::string output = run_sipp(standin, "register_refused.xml");
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    // The record goes about a second later, and the control half is told.
    str removed;
    EXPECT_TRUE(standin.wait_for_event(evt_registration_removed, 60000, &removed));
    EXPECT_FALSE(tlv_element(removed, 19).is_empty());
    srv_run_mutex.lock("register_sipp", 5);
    EXPECT_EQ(reg_ins_count(), 0);
    srv_run_mutex.unlock("register_sipp", 6);
}
