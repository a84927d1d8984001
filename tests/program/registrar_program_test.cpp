// The started program as registrar: phones of accounts made through the
// account functions register with digest authentication (sipp), and the
// answers carry what the registrar grants or refuses.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

// Sends keep-alive NOTIFYs until the server's SIP port answers one.
bool wait_for_sip(int server_port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(uint16_t(server_port));
    const std::string via = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    bool answered = false;
    for (int i = 0; i < 240 && !answered; i++) {
        const std::string id = "probe-" + std::to_string(i);
        const std::string text = "NOTIFY sip:probe@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + via + ";branch=z9hG4bK-" +
                                 id + "\r\nFrom: <sip:probe@" + via + ">;tag=p\r\nTo: <sip:probe@127.0.0.1>\r\n"
                                 "Call-ID: " + id + "\r\nCSeq: 1 NOTIFY\r\nEvent: keep-alive\r\n"
                                 "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
        pollfd p = {fd, POLLIN, 0};
        answered = poll(&p, 1, 500) > 0;
    }
    close(fd);
    return answered;
}

// The row files of "registrations" that name the Call-ID.
int registration_files_with(const std::string& call_id)
{
    int found = 0;
    DIR* d = opendir("registrations");
    if (d == nullptr)
        return 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0 &&
            read_whole("registrations/" + name).find(call_id) != std::string::npos)
            found++;
    }
    closedir(d);
    return found;
}

bool wait_for_files(const std::string& call_id, int wanted, int limit_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    do {
        if (registration_files_with(call_id) == wanted)
            return true;
        usleep(100000);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

using registrar_program = system_test;

TEST_F(registrar_program, phones_get_the_expiries_and_refusals_of_the_registrar)
{
    if (run_command("command -v sipp").empty())
        SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";

    // The accounts, made as the web interface makes them, saved for the
    // program to load.
    // The passwords are encrypted cells: the program must hold the same key.
    const char* key = "AAECAwQFBgcICQoLDA0ODw==";
    ctrl_write_registry(setting::random, str(key), false);
    declare_tables();
    ctrl_run_mutex.lock("registrar_program_test", 1);
    ASSERT_EQ(to_std(create_domain({str("example.com")})), "ok");
    const int domain = find_domain_alias(str("example.com"));
    struct phone_account {
        const char* name;
        const char* password;
        const char* max_regs;
    };
    for (const phone_account& a : {phone_account{"40", "secret-40", ""}, phone_account{"42", "secret-42", "1"}}) {
        const str id = create_user(domain, 0, {str(a.name)}, str("extensions"), true, false);
        ASSERT_TRUE(id.is_integer()) << to_std(id);
        const int ext = tbl_extensions.new_row(true);
        tbl_extensions.set(ext, col::extensions::password, str(a.password), save::now);
        tbl_extensions.set(ext, col::extensions::max_regs, str(a.max_regs), save::now);
        tbl_users.set(id.to_int(), col::users::id, str(ext, 0), save::now);
    }
    ctrl_run_mutex.unlock("registrar_program_test", 2);

    const int sip_port = free_udp_port();
    auto element = [](const char* name, const std::string& value) {
        return "<" + std::string(name) + ">" + value + "</" + name + ">";
    };
    std::string settings = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>";
    for (const char* closed : {"ip_http_port", "ip_https_port", "ip_ldap_port", "ip_ldaps_port", "ip_sip_tcp_port",
                               "ip_sip_tls_port", "ip_snmp_port", "ip_syslog_port"})
        settings += element(closed, "");
    settings += element("ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port)) +
                element("ip_dhcp_monitor", "0") + element("save_registration", "true") +
                element("random", key) + "</pbx-config>";
    write_whole("pbx.xml", settings);
    const pid_t pid = spawn_program({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"});
    struct stopper {
        pid_t pid;
        ~stopper()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } stop{pid};
    ASSERT_TRUE(wait_for_sip(sip_port)) << "the started server sent no SIP answer\n" << read_whole("output.txt");

    const std::string data = std::string(PBX_TEST_DATA) + "/sipp/";
    auto sipp = [&](const std::string& scenario, const std::string& user, const std::string& password,
                    const std::string& extra) {
        const std::string command = "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + data + scenario +
                                    " -s " + user + " -au " + user + " -ap " + password +
                                    " -m 1 -t u1 -i 127.0.0.1 -mp 0 -recv_timeout 30000 -timeout 60s -nostdin " +
                                    extra +
                                    " 2>&1; echo \"exit=$?\"";
        return run_command(command);
    };
    // Registers and gives the expiry the 200 told the phone, -1 on failure.
    auto registered = [&](const std::string& user, const std::string& expires, const std::string& params,
                          const std::string& extra) {
        unlink("granted.log");
        const std::string out = sipp("registrar_register.xml", user, "secret-" + user,
                                     "-key expires " + expires + " -key params '" + params +
                                         "' -trace_logs -log_file granted.log " + extra);
        EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
        const std::string log = read_whole("granted.log");
        const size_t at = log.find("granted=");
        return at == std::string::npos ? -1 : std::stoi(log.substr(at + 8));
    };
    struct expiry_case {
        const char* expires;
        const char* params;
        int granted;
    };
    // The minimum 30 and maximum 360, and a browser's day; the phone is
    // told the grant give or take 2 seconds.
    const expiry_case cases[] = {
        {"10", "", 30},
        {"3600", "", 360},
        {"3600", ";transport=ws;wrtc=true", 86400},
    };
    for (const expiry_case& c : cases) {
        SCOPED_TRACE(std::string(c.expires) + c.params);
        const int told = registered("40", c.expires, c.params, "");
        EXPECT_GE(told, c.granted - 2);
        EXPECT_LE(told, c.granted + 2);
    }

    // A binding is a row of "registrations" until Expires 0 removes it.
    const int phone_port = free_udp_port();
    const std::string fixed = "-p " + std::to_string(phone_port) + " -cid_str binding-under-test";
    ASSERT_GT(registered("40", "60", "", fixed), 0);
    EXPECT_TRUE(wait_for_files("binding-under-test", 1, 60000));
    std::string out = sipp("registrar_unregister.xml", "40", "secret-40", fixed);
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    EXPECT_TRUE(wait_for_files("binding-under-test", 0, 60000));

    // An event the registrar does not serve.
    out = sipp("registrar_subscribe_refused.xml", "40", "secret-40", "");
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;

    // Account 42 may have one contact: a second phone (another Contact) is
    // refused.
    ASSERT_GT(registered("42", "60", "", ""), 0);
    out = sipp("registrar_register_refused.xml", "42", "secret-42", "-p " + std::to_string(free_udp_port()));
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}

using registrar_reregistration = sipp_road_test;

// A phone that registers again and again, each time under a fresh Call-ID
// (as a load tester does, or a phone after each restart), from the same
// Contact: the program keeps one registration record and one row, since
// every new Call-ID replaces the binding of the one before, instead of a
// record for each Call-ID until its expiry.
TEST_F(registrar_reregistration, fresh_call_ids_of_one_contact_leave_one_record)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_port = free_udp_port();
    const int registrations = 40;
    const std::string out = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_register.xml -s 40 -au 40 -ap " +
        "secret-40 -key domain example.com -key expires 300 -m " + std::to_string(registrations) +
        " -r 20 -l 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone_port) +
        " -mp 0 -recv_timeout 30000 -timeout 120s -nostdin 2>&1; echo \"exit=$?\"");
    ASSERT_NE(out.find("exit=0"), std::string::npos) << out;
    // Each record replaced goes as its successor's 200 leaves; the report
    // is read until the last one has gone.
    std::string report;
    EXPECT_TRUE(wait_until(
        [&] {
            report = server.memory_report();
            return report.find("\"reg_ins\":1,") != std::string::npos;
        },
        60000))
        << report;
    EXPECT_NE(report.find("\"ipadr2regs\":1,"), std::string::npos) << report;
    EXPECT_EQ(server.row_count("registrations"), 1);
}

}  // namespace
