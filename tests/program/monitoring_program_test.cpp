// Monitoring of the started program: a phone's syslog datagrams reach its
// account's buffer, the SNMP agent answers snmpget and snmpwalk, and the
// statistics series over REST show the registration and the web traffic.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <string>

#include "core/codec.h"
#include "crypto/hash.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "system/threads.h"

namespace {

class monitoring_program : public sipp_road_test {
protected:
    void TearDown() override
    {
        server.reset();
        sipp_road_test::TearDown();
    }
    std::string get(const std::string& path) { return rest_curl(http_port, {.credentials = "admin:", .path = path}); }
    // The last value of a series answer, -1 when the answer is no series.
    int newest(const std::string& path)
    {
        if (get(path) != "200")
            return -1;
        const std::string body = rest_answer();
        const size_t comma = body.rfind(',');
        if (body.empty() || body.back() != ']' || comma == std::string::npos)
            return -1;
        return std::stoi(body.substr(comma + 1));
    }
    // A generous wait for a loaded machine, asked up to three times;
    // requests that must stay unanswered are asked once (retries 0).
    std::string snmp(const std::string& tool, const std::string& community, const std::string& names,
                     int retries = 2, const std::string& version = "1", const std::string& host = "127.0.0.1")
    {
        return run_command(tool + " -v" + version + " -On -c " + community + " -t 10 -r " + std::to_string(retries) +
                           " " + host + ":" + std::to_string(snmp_port) + " " + names + " 2>&1");
    }
    void send_syslog(const std::string& text)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(syslog_port));
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        close(fd);
    }
    // The agent listens on 127.0.0.1, and with both on ::1 too.
    void start_monitored(const std::string& trusted = "127.0.0.1/8", bool both = false)
    {
        server = std::make_unique<served_pbx>([] {});
        const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {});
        ASSERT_GT(domain, 0);
        ctrl_run_mutex.lock("monitoring_program", 1);
        set_account_setting(find_account(domain, str("40")), str("syslog"), str("true"));
        ctrl_run_mutex.unlock("monitoring_program", 2);
        snmp_port = free_udp_port();
        syslog_port = free_udp_port();
        std::string why;
        ASSERT_TRUE(start_rest_program(
            *server, sip_port, http_port, why,
            "<ip_snmp_port>127.0.0.1:" + std::to_string(snmp_port) +
                (both ? " [::1]:" + std::to_string(snmp_port) : std::string()) +
                "</ip_snmp_port><ip_syslog_port>127.0.0.1:" + std::to_string(syslog_port) +
                "</ip_syslog_port><snmp_trusted_ip>" + trusted + "</snmp_trusted_ip>"
                "<ip_snmp_community>tarvu-read</ip_snmp_community><sys_name>Lab PBX</sys_name>"
                "<email_list_performance> ops@example.com ; other@example.com</email_list_performance>"))
            << why;
        ASSERT_TRUE(served_pbx::output_has("SNMP/UDP", 60000));
    }

    std::unique_ptr<served_pbx> server;
    int http_port = 0, snmp_port = 0, syslog_port = 0;
};

TEST_F(monitoring_program, a_registered_phone_logs_into_its_account_and_counts_as_registered)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start_monitored());
    if (HasFatalFailure())
        return;
    // Before the phone registers its address is not watched.
    send_syslog("<13>too early");
    register_phone("40", free_udp_port());
    send_syslog("<192>facility too high");
    send_syslog("<13>phone up");
    EXPECT_TRUE(wait_until(
        [&] { return get("rest/user/40@example.com/syslog") == "200" && rest_answer().find("phone up") != std::string::npos; },
        60000))
        << rest_answer();
    const std::string lines = rest_answer();
    EXPECT_NE(lines.find("\"level\":5,\"facility\":1,\"msg\":\"phone up\"}"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("too early"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("too high"), std::string::npos) << lines;
    ASSERT_EQ(get("rest/system/stats?type=memory"), "200");
    EXPECT_NE(rest_answer().find("\"syslog\":{\"messages\":1,\"users\":1}"), std::string::npos) << rest_answer();

    // The registration in the levels and counts of the system, the domain
    // and the account.
    for (const char* path : {"rest/system/stats?type=registrations", "rest/system/stats?type=reg-add",
                             "rest/domain/example.com/stats?type=registrations",
                             "rest/domain/example.com/stats?type=reg-add",
                             "rest/user/40@example.com/stats?type=registrations",
                             "rest/user/40@example.com/stats?type=reg-add"})
        EXPECT_EQ(newest(path), 1) << path << " " << rest_answer();
    EXPECT_EQ(newest("rest/system/stats?type=reg-sub"), 0);
    // Web requests are counted by the 5-second tick, which these requests
    // started.
    EXPECT_TRUE(wait_until([&] { return newest("rest/system/stats?type=http") > 0; }, 60000)) << rest_answer();
}

TEST_F(monitoring_program, the_snmp_agent_answers_get_and_walk)
{
    if (run_command("command -v snmpget").empty() || run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "snmpget (snmp) or curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start_monitored());
    if (HasFatalFailure())
        return;
    register_phone("40", free_udp_port());

    const std::string system_group = snmp("snmpget", "tarvu-read",
                                          ".1.3.6.1.2.1.1.1.0 .1.3.6.1.2.1.1.2.0 .1.3.6.1.2.1.1.4.0 .1.3.6.1.2.1.1.5.0");
    EXPECT_NE(system_group.find(".1.3.6.1.2.1.1.1.0 = STRING: \"Tarvu PBX\""), std::string::npos) << system_group;
    EXPECT_NE(system_group.find(".1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.32473.1"), std::string::npos) << system_group;
    EXPECT_NE(system_group.find(".1.3.6.1.2.1.1.4.0 = STRING: \"ops@example.com\""), std::string::npos) << system_group;
    EXPECT_NE(system_group.find(".1.3.6.1.2.1.1.5.0 = STRING: \"Lab PBX\""), std::string::npos) << system_group;

    // The registration is one row of "registrations", with an empty event.
    const std::string counters = snmp("snmpget", "tarvu-read", ".1.3.6.1.4.1.32473.1.2 .1.3.6.1.4.1.32473.1.19");
    EXPECT_NE(counters.find(".1.3.6.1.4.1.32473.1.2 = Gauge32: 1"), std::string::npos) << counters;
    EXPECT_NE(counters.find(".1.3.6.1.4.1.32473.1.19 = Gauge32: 1"), std::string::npos) << counters;
    // Running totals are counters: the phone's REGISTER was received.
    const std::string received = snmp("snmpget", "tarvu-read", ".1.3.6.1.4.1.32473.1.10");
    EXPECT_NE(received.find(".1.3.6.1.4.1.32473.1.10 = Counter32: "), std::string::npos) << received;

    // An existing and a missing object: noSuchName, whose index (2) names
    // the missing one among the bindings the answer carries back (RFC 1157
    // 4.1.2); snmpget shows the binding at that index.
    const std::string refused = snmp("snmpget", "tarvu-read", ".1.3.6.1.2.1.1.1.0 .1.3.6.1.2.1.1.8.0");
    EXPECT_NE(refused.find("(noSuchName)"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Failed object: .1.3.6.1.2.1.1.8.0\n"), std::string::npos) << refused;
    // snmpget then asks again without the failed binding, which works
    // only with the right index.
    EXPECT_NE(refused.find(".1.3.6.1.2.1.1.1.0 = STRING: \"Tarvu PBX\""), std::string::npos) << refused;
    // The answer's own bytes: error-status 2, error-index 2, and both
    // names asked with their NULL values.
    const std::string bytes = snmp("snmpget -d", "tarvu-read", ".1.3.6.1.2.1.1.1.0 .1.3.6.1.2.1.1.8.0");
    const size_t answer_at = bytes.find("Received ");
    ASSERT_NE(answer_at, std::string::npos) << bytes;
    // snmpget's dump: lines "0000: " and four groups of four bytes in
    // hexadecimal, then the bytes as text; a blank line ends it.
    std::string dump;
    std::istringstream lines(bytes.substr(bytes.find('\n', answer_at) + 1));
    for (std::string line; std::getline(lines, line) && line.size() > 6;)
        for (char c : line.substr(6, 50))
            if (c != ' ')
                dump += char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(dump.find("020102020102301c300c06082b060102010101000500300c06082b060102010108000500"), std::string::npos)
        << bytes;
    // A poll is no fault: the line each name asked for writes is not at
    // the most severe level.
    EXPECT_TRUE(served_pbx::output_has("OID 2b06010201010100", 30000));
    std::istringstream log(read_whole("output.txt"));
    int oid_lines = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find(": OID 2b") == std::string::npos)
            continue;
        oid_lines++;
        EXPECT_EQ(line.rfind("[9] ", 0), 0u) << line;
    }
    EXPECT_GT(oid_lines, 0);

    // The walk: 1 to 13, 16 to 19 and 21, then the end.
    const std::string walk = snmp("snmpwalk", "tarvu-read", ".1.3.6.1.4.1.32473.1");
    std::string ids;
    for (size_t at = walk.find(".32473.1."); at != std::string::npos; at = walk.find(".32473.1.", at + 1))
        ids += walk.substr(at + 9, walk.find(' ', at) - at - 9) + " ";
    EXPECT_EQ(ids, "1 2 3 4 5 6 7 8 9 10 11 12 13 16 17 18 19 21 ") << walk;

    // Another community is not answered, and the log line names the
    // configured community only by its fingerprint.
    const std::string stranger = snmp("snmpget", "public", ".1.3.6.1.2.1.1.1.0", 0);
    EXPECT_NE(stranger.find("Timeout"), std::string::npos) << stranger;
    const std::string fingerprint = to_std(hex_encode(sha256_digest(str("tarvu-read")), false)).substr(0, 8);
    EXPECT_TRUE(served_pbx::output_has("SNMP: Expecting SNMPv1 community \"" + fingerprint + "\" (packet ignored)",
                                       60000));
    EXPECT_EQ(read_whole("output.txt").find("tarvu-read"), std::string::npos);
}

TEST_F(monitoring_program, the_system_group_is_read_and_walked_in_both_versions)
{
    start_monitored();
    if (HasFatalFailure())
        return;
    // Seven objects in one request: its lengths and the answer's take the
    // long form.
    const std::string seven =
        snmp("snmpget", "tarvu-read",
             ".1.3.6.1.2.1.1.1.0 .1.3.6.1.2.1.1.2.0 .1.3.6.1.2.1.1.3.0 .1.3.6.1.2.1.1.4.0 .1.3.6.1.2.1.1.5.0 "
             ".1.3.6.1.2.1.1.6.0 .1.3.6.1.2.1.1.7.0");
    for (const char* line : {".1.3.6.1.2.1.1.1.0 = STRING: \"Tarvu PBX\"", ".1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.32473.1",
                             ".1.3.6.1.2.1.1.3.0 = Timeticks: ", ".1.3.6.1.2.1.1.4.0 = STRING: \"ops@example.com\"",
                             ".1.3.6.1.2.1.1.5.0 = STRING: \"Lab PBX\"", ".1.3.6.1.2.1.1.6.0 = \"\"",
                             ".1.3.6.1.2.1.1.7.0 = INTEGER: 72"})
        EXPECT_NE(seven.find(line), std::string::npos) << line << " in " << seven;

    struct walk_case {
        const char* version;
        const char* start;
    } const walks[] = {{"1", ".1.3.6.1.2.1.1"}, {"2c", ".1.3.6.1.2.1.1"}};
    for (const walk_case& w : walks) {
        const std::string walk = snmp("snmpwalk", "tarvu-read", w.start, 2, w.version);
        std::string ids;
        for (size_t at = walk.find(".1.3.6.1.2.1.1."); at != std::string::npos;
             at = walk.find(".1.3.6.1.2.1.1.", at + 1))
            ids += walk.substr(at + 15, walk.find(' ', at) - at - 15) + " ";
        EXPECT_EQ(ids, "1.0 2.0 3.0 4.0 5.0 6.0 7.0 ") << w.version << ": " << walk;
        EXPECT_NE(walk.find(".1.3.6.1.2.1.1.3.0 = Timeticks: "), std::string::npos) << walk;
        EXPECT_EQ(walk.find("Timeout"), std::string::npos) << walk;
    }
    // The walk most pollers make: GetBulk in version 2c.
    const std::string bulk = snmp("snmpbulkwalk", "tarvu-read", ".1.3.6.1.2.1.1", 2, "2c");
    std::string bulk_ids;
    for (size_t at = bulk.find(".1.3.6.1.2.1.1."); at != std::string::npos; at = bulk.find(".1.3.6.1.2.1.1.", at + 1))
        bulk_ids += bulk.substr(at + 15, bulk.find(' ', at) - at - 15) + " ";
    EXPECT_EQ(bulk_ids, "1.0 2.0 3.0 4.0 5.0 6.0 7.0 ") << bulk;
    EXPECT_NE(bulk.find(".1.3.6.1.2.1.1.1.0 = STRING: \"Tarvu PBX\""), std::string::npos) << bulk;
    EXPECT_EQ(bulk.find("Timeout"), std::string::npos) << bulk;
    // Of the whole tree, in bulk: the private counters to their end.
    const std::string bulk_all = snmp("snmpbulkwalk", "tarvu-read", ".1.3.6.1", 2, "2c");
    EXPECT_NE(bulk_all.find(".1.3.6.1.4.1.32473.1.21 = Counter32: "), std::string::npos) << bulk_all;
    EXPECT_EQ(bulk_all.find("Timeout"), std::string::npos) << bulk_all;

    // From the top of the tree the walk goes on past the system group into
    // the private counters, to their end.
    const std::string whole = snmp("snmpwalk", "tarvu-read", ".1.3.6.1", 2, "2c");
    EXPECT_NE(whole.find(".1.3.6.1.2.1.1.7.0 = INTEGER: 72"), std::string::npos) << whole;
    EXPECT_NE(whole.find(".1.3.6.1.4.1.32473.1.21 = Counter32: "), std::string::npos) << whole;
    EXPECT_NE(whole.find("No more variables left in this MIB View"), std::string::npos) << whole;

    // Version 2c answers an unknown name beside the known ones.
    const std::string mixed = snmp("snmpget", "tarvu-read", ".1.3.6.1.2.1.1.1.0 .1.3.6.1.2.1.1.8.0", 2, "2c");
    EXPECT_NE(mixed.find(".1.3.6.1.2.1.1.1.0 = STRING: \"Tarvu PBX\""), std::string::npos) << mixed;
    EXPECT_NE(mixed.find(".1.3.6.1.2.1.1.8.0 = No Such Object"), std::string::npos) << mixed;
}

// "localhost" in the trusted list is this machine by either protocol: a
// poller here that reaches the agent over ::1 is answered as one over
// 127.0.0.1 is; before, its requests were dropped as from a non-trusted
// source.
TEST_F(monitoring_program, a_trusted_localhost_is_answered_over_both_loopbacks)
{
    start_monitored("localhost", true);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(served_pbx::output_has("SNMP/UDP [::1]:" + std::to_string(snmp_port), 60000));
    for (const char* host : {"127.0.0.1", "udp6:[::1]"}) {
        const std::string answer = snmp("snmpget", "tarvu-read", ".1.3.6.1.2.1.1.1.0", 2, "2c", host);
        EXPECT_NE(answer.find(".1.3.6.1.2.1.1.1.0 = STRING: \"Tarvu PBX\""), std::string::npos)
            << host << ": " << answer;
    }
    EXPECT_EQ(read_whole("output.txt").find("SNMP: Received packet from non-trusted source"), std::string::npos);
}

// The call totals (attempts, calls, talk seconds) go on across an orderly
// stop and start: the stop writes them to the statistics file, which the
// start reads back. Before, only the six-minute write did, so the calls
// since the last one were lost at a restart.
TEST_F(monitoring_program, the_call_totals_survive_a_restart)
{
    start_monitored();
    if (HasFatalFailure())
        return;
    register_phone("40", free_udp_port());
    // A call to a number nobody has: one unanswered attempt.
    const std::string caller = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call.xml -s 99 -key to_user 99 -key from 40 -key from_host example.com -key to_host example.com "
        "-key extra 'Subject: call' -au 40 -ap secret-40 -auth_uri 99@example.com -m 1 -t u1 -i 127.0.0.1 -p 0 "
        "-mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 30000 -timeout 90s -nostdin -trace_logs -log_file caller.log 2>&1; echo \"exit=$?\"");
    ASSERT_NE(read_whole("caller.log").find("final=404"), std::string::npos) << caller << read_whole("caller.log");
    const std::string attempts = ".1.3.6.1.4.1.32473.1.4";
    EXPECT_TRUE(wait_until([&] { return snmp("snmpget", "tarvu-read", attempts).find(" = Counter32: 1\n") !=
                                        std::string::npos; },
                           60000))
        << snmp("snmpget", "tarvu-read", attempts);

    ASSERT_EQ(server->stop_with(SIGTERM, 60000), 0);
    server = std::make_unique<served_pbx>([] {});
    std::string why;
    ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why)) << why;
    ASSERT_TRUE(served_pbx::output_has("SNMP/UDP", 60000));
    const std::string after = snmp("snmpget", "tarvu-read", attempts + " .1.3.6.1.4.1.32473.1.5");
    EXPECT_NE(after.find(attempts + " = Counter32: 1\n"), std::string::npos) << after;
    EXPECT_NE(after.find(".1.3.6.1.4.1.32473.1.5 = Counter32: 0"), std::string::npos) << after;
}

}  // namespace
