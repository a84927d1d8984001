// sipp as a caller over real UDP against the server half, with the control
// half's own caller check deciding from the tables: an extension of the
// domain is challenged for its password and taken once it answers; a
// caller that is neither an extension nor a trunk hears 403.
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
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
#include "system/threads.h"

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

class incoming_caller_check_sipp : public server_test {
protected:
    static constexpr int domain = 2;
    static constexpr int extension = 20;

    static void SetUpTestSuite()
    {
        ctrl_run_mutex.lock("incoming_caller_check_sipp", 1);
        if (tbl_legs.column_index(str("cid")) < 0)
            init_tables();
        ctrl_run_mutex.unlock("incoming_caller_check_sipp", 2);
    }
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
        // The domain the callers' From names, with extension 200.
        ctrl_run_mutex.lock("incoming_caller_check_sipp", 3);
        clear();
        tbl_domains.set(domain, col::domains::name, str("127.0.0.1"), save::later);
        const int a = tbl_domain_alias.new_row(false);
        tbl_domain_alias.set(a, col::domain_alias::domain, str(domain, 0), save::later);
        tbl_domain_alias.set(a, col::domain_alias::name, str("127.0.0.1"), save::later);
        ctrl_run_mutex.unlock("incoming_caller_check_sipp", 4);
    }
    void TearDown() override
    {
        ctrl_run_mutex.lock("incoming_caller_check_sipp", 5);
        clear();
        ctrl_run_mutex.unlock("incoming_caller_check_sipp", 6);
        sip_udp_sockets.clear();
        free_all_call_ports();
        server_test::TearDown();
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_domain_alias, &tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_trunks})
            t->clear();
    }
    static void add_extension(const char* name, const char* password)
    {
        ctrl_run_mutex.lock("incoming_caller_check_sipp", 7);
        tbl_users.set(extension, col::users::type, str("extensions"), save::later);
        tbl_users.set(extension, col::users::id, str(extension, 0), save::later);
        tbl_users.set(extension, col::users::domain, str(domain, 0), save::later);
        const int alias = tbl_user_alias.new_row(false);
        tbl_user_alias.set(alias, col::user_alias::user, str(extension, 0), save::later);
        tbl_user_alias.set(alias, col::user_alias::name, str(name), save::later);
        tbl_user_alias.set(alias, col::user_alias::domain, str(domain, 0), save::later);
        tbl_users.set(extension, col::users::alias, str(alias, 0), save::later);
        tbl_extensions.set(extension, col::extensions::password, str(password), save::later);
        ctrl_run_mutex.unlock("incoming_caller_check_sipp", 8);
    }
    // The stand-in leaves the caller check to the control half's own
    // handler and sends the server half's SIP out.
    static control_standin::policy real_caller_check()
    {
        control_standin::policy answers;
        answers.send_sip = true;
        answers.answer_caller_check = false;
        answers.real_events = {evt_authenticate_call};
        return answers;
    }
    static std::string run_sipp(const char* scenario, const std::string& extra = "")
    {
        const std::string file = std::string(PBX_TEST_DATA) + "/sipp/" + scenario;
        const std::string trace = temp_file(std::string(scenario) + ".errors");
        int status = 0;
        return run_command("sipp 127.0.0.1:" + std::to_string(sip_udp_sockets[0].get_local_port()) + " -sf " + file +
                               " -m 1 -t u1 -i 127.0.0.1 -p 0 -mp 0 -recv_timeout 30000 -timeout 60s " + extra +
                               " -nostdin -trace_err -error_file " +
                               trace + " 2>&1; echo \"exit=$?\"; cat " + trace + " 2>/dev/null",
                           status);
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

TEST_F(incoming_caller_check_sipp, an_extension_is_challenged_for_its_own_password)
{
    add_extension("200", "secret");
    control_standin control(real_caller_check());
    udp_intake intake(control);

    const std::string out = run_sipp("caller_check_digest.xml");
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    str call;
    ASSERT_TRUE(control.wait_for_event(evt_incoming_call, 60000, &call)) << out;
    EXPECT_EQ(count(control, evt_authenticate_call), 1);
    EXPECT_NE(to_std(tlv_element(call, 57)).find("sip:200@127.0.0.1"), std::string::npos);
}

// Challenged as an extension with a wrong password would be: the answers
// do not tell that no such account exists.
TEST_F(incoming_caller_check_sipp, a_caller_that_is_no_extension_and_no_trunk_is_challenged_and_refused)
{
    control_standin control(real_caller_check());
    udp_intake intake(control);

    const std::string out = run_sipp("caller_challenged.xml", "-au 200 -ap guess");
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    ASSERT_TRUE(control.wait_for_event(evt_port_erased, 60000)) << out;
    EXPECT_EQ(count(control, evt_incoming_call), 0);
    EXPECT_TRUE(log_has("Received incoming call without trunk information and user has not been found"));
}
