// The started program under attack from many loopback addresses: a
// password guesser spread over them is black-listed address by address
// while a registered phone's calls connect; the answers do not tell an
// existing extension from a missing one; a flood of new calls from unknown
// sources does not shut out a registered phone; mutated datagrams leave
// no raw bytes and no level-0 line in the log file; port settings are read
// as address:port.
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"

namespace {

const std::string script_dir = std::string(PBX_TEST_DATA) + "/system/";

// The value after "name " in the output of a load script, -1 when missing.
int script_value(const std::string& output, const std::string& name)
{
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(name + " ", 0) == 0)
            return std::stoi(line.substr(name.size() + 1));
    return -1;
}

// The addresses named by the lines of the text that hold the marker,
// each taken from after "Address " up to the next blank.
std::set<std::string> addresses_in(const std::string& text, const std::string& marker)
{
    std::set<std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(marker) == std::string::npos)
            continue;
        const size_t at = line.find("Address ");
        if (at == std::string::npos)
            continue;
        const size_t start = at + 8;
        found.insert(line.substr(start, line.find(' ', start) - start));
    }
    return found;
}

int lines_with(const std::string& text, const std::string& marker)
{
    int n = 0;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
        n++;
    return n;
}

class attack : public sipp_road_test {
protected:
    // A registered phone of 41 that answers calls calls, and one of 40 that
    // places them; both registered from their ports first.
    void register_phones()
    {
        caller_port = free_udp_port();
        callee_port = free_udp_port();
        register_phone("40", caller_port);
        register_phone("41", callee_port);
    }
    // The phone of 41 answering; the test checks that it listens.
    std::unique_ptr<sipp_run> answering(int calls)
    {
        return std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_answer.xml -m " + std::to_string(calls) +
                                          " -t u1 -i 127.0.0.1 -p " + std::to_string(callee_port) +
                                          " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
                                          " -recv_timeout 60000 -timeout 150s -nostdin");
    }
    bool callee_listens() const
    {
        return wait_until([&] { return udp_port_taken(callee_port); }, 60000);
    }
    // The registered phone of 40 calls 41 the number of times, one call
    // after the other; gives the calls that connected.
    int quick_calls(int calls, int per_second)
    {
        unlink("quick-calls.log");
        const std::string out = run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "quick_call_uac.xml -s 41 -key from 40" +
            " -au 40 -ap secret-40 -auth_uri 41@example.com -m " + std::to_string(calls) +
            " -l 1 -r " + std::to_string(per_second) + " -t u1 -i 127.0.0.1 -p " + std::to_string(caller_port) + " -mi 127.0.0.1 -mp " +
            std::to_string(free_udp_port()) +
            " -recv_timeout 30000 -timeout 150s -nostdin -trace_logs -log_file quick-calls.log 2>&1; echo \"exit=$?\"");
        last_calls_output = out;
        return lines_with(read_whole("quick-calls.log"), "connected");
    }
    static std::string script(const std::string& name, const std::string& arguments)
    {
        return "/usr/bin/python3 " + script_dir + name + " " + arguments;
    }

    int caller_port = 0;
    int callee_port = 0;
    std::string last_calls_output;
};

}  // namespace

// A guesser of account 40's password spread over 200 addresses, each
// sending a REGISTER every second with a wrong answer to its last
// challenge: every address that sent 10 of them is black-listed (whatever
// other addresses were black-listed meanwhile), the line names the whole
// address and the account tried, and the registered phone's calls connect
// all the while. (bench/attack runs the full-size version.)
TEST_F(attack, a_guesser_spread_over_many_addresses_is_black_listed_address_by_address)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<blacklist_attempts>10</blacklist_attempts>"));
    register_phones();
    auto callee = answering(10);
    ASSERT_TRUE(callee_listens()) << callee_port;
    sipp_run load(script("sip_scan_load.py", std::to_string(sip_port) + " REGISTER example.com 40 200 200 15 2"));
    ASSERT_TRUE(wait_until([] { return path_exists("REGISTER-load.started"); }, 60000)) << load.output;
    // A call a second, through the guessing and the black-listings.
    EXPECT_EQ(quick_calls(10, 1), 10) << last_calls_output;
    callee->join();
    load.join();

    const int guessers = script_value(load.output, "addresses_with_10");
    ASSERT_GT(guessers, 0) << load.output;
    const std::string marker = "black-listed after failed authentication of account 40@example.com";
    // The last requests may still be on their way through a loaded program.
    wait_until([&] { return int(addresses_in(output(), marker).size()) >= guessers; }, 60000);
    const std::set<std::string> listed = addresses_in(output(), marker);
    EXPECT_EQ(int(listed.size()), guessers) << load.output;
    for (const std::string& address : listed)
        EXPECT_EQ(address.rfind("127.2.", 0), 0u) << address;
    // The notification's text names the address and port that failed.
    EXPECT_TRUE(served_pbx::output_has("has been blacklisted for 60 minutes because there were 10 unsuccessful "
                                       "authentication attempts.",
                                       30000));
}

// The same questions for extension 40 and for 77, which does not exist:
// REGISTER, INVITE and SUBSCRIBE (From equal to To) without credentials
// and with a wrong password get the same answers, code, reason and
// headers, tags and nonces aside; none names the password.
TEST_F(attack, answers_do_not_tell_an_existing_extension_from_a_missing_one)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const std::string out =
        run_command(script("sip_answers.py", std::to_string(sip_port) + " example.com 40 77") + " 2>&1");
    std::map<std::string, std::string> existing, missing;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string method, step, kind;
        words >> method >> step >> kind;
        const std::string key = method + " " + step;
        const std::string answer = line.substr(line.find(kind) + kind.size());
        (kind == "existing" ? existing : missing)[key] = answer;
    }
    struct expected {
        const char* question;
        const char* start;   // the code and reason
    };
    const expected table[] = {
        {"REGISTER 1", " 401 Authentication Required |"},
        {"REGISTER 2", " 401 Authentication Required |"},
        {"INVITE 1", " 401 Authentication Required |"},
        {"INVITE 2", " 401 Authentication Required |"},
        {"SUBSCRIBE 1", " 401 Authentication Required |"},
        {"SUBSCRIBE 2", " 401 Authentication Required |"},
    };
    for (const expected& e : table) {
        SCOPED_TRACE(e.question);
        ASSERT_EQ(existing.count(e.question), 1u) << out;
        ASSERT_EQ(missing.count(e.question), 1u) << out;
        EXPECT_EQ(existing[e.question], missing[e.question]);
        EXPECT_EQ(existing[e.question].rfind(e.start, 0), 0u) << existing[e.question];
        EXPECT_EQ(existing[e.question].find("Warning"), std::string::npos);
        EXPECT_EQ(existing[e.question].find("Password"), std::string::npos);
    }
    // The first answer challenges, the second does not.
    EXPECT_NE(existing["REGISTER 1"].find("WWW-Authenticate: Digest"), std::string::npos);
    EXPECT_EQ(existing["REGISTER 2"].find("WWW-Authenticate"), std::string::npos);
}

// 20 new INVITEs a second from ever other unknown addresses keep the
// window of new calls full (its limit is 10 a second): they are refused
// with 503, but the registered phone's 30 calls all connect.
TEST_F(attack, a_registered_phone_calls_through_a_flood_of_invites_from_unknown_sources)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    register_phones();
    auto callee = answering(30);
    ASSERT_TRUE(callee_listens()) << callee_port;
    sipp_run flood(script("sip_scan_load.py", std::to_string(sip_port) + " INVITE example.com 41 500 20 30 4"));
    ASSERT_TRUE(served_pbx::output_has("DoS protection: Not accepting more calls", 60000)) << output();
    EXPECT_EQ(quick_calls(30, 5), 30) << last_calls_output;
    callee->join();
    flood.join();
    EXPECT_GT(script_value(flood.output, "code 503"), 0) << flood.output;
}

// 6,000 mutated datagrams, Vias naming other protocols and control bytes
// among them: the log file gets no line at level 0 from them and no byte
// below 0x20 but tab and line feed, and the program still answers.
// (bench/attack runs 60,000.)
TEST_F(attack, mutated_datagrams_leave_no_raw_bytes_and_no_level_zero_line_in_the_log_file)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    // Every packet is logged with its bytes.
    ASSERT_NO_FATAL_FAILURE(start(server, "<log_filename>pbx-log.txt</log_filename><log_sip_register>true</log_sip_register>"
                  "<log_sip_subnot>true</log_sip_subnot><log_sip_other>true</log_sip_other>"
                  "<log_sip_dialog>true</log_sip_dialog>"));
    ASSERT_TRUE(wait_until([] { return path_exists("pbx-log.txt"); }, 60000));
    const size_t mark = read_whole("pbx-log.txt").size();
    const std::string out = run_command(script("sip_fuzz.py", std::to_string(sip_port) + " 6000 50 2000 3") + " 2>&1");
    ASSERT_NE(out.find("sent 6000"), std::string::npos) << out;
    // Still answering; and the probe is logged after every datagram before
    // it.
    const std::string probe = run_command(script("sip_probe.py", std::to_string(sip_port) + " end-of-fuzz") + " 2>&1");
    ASSERT_NE(probe.find("answered"), std::string::npos) << probe;
    ASSERT_TRUE(wait_until([&] { return read_whole("pbx-log.txt").find("end-of-fuzz", mark) != std::string::npos; },
                           60000));
    const std::string log = read_whole("pbx-log.txt").substr(mark);
    // The packets are there, their control bytes written as \xNN.
    ASSERT_GT(log.size(), 100000u);
    EXPECT_NE(log.find("\\x0"), std::string::npos);
    EXPECT_EQ(log.find("\n[0] "), std::string::npos) << log.substr(log.find("\n[0] "), 400);
    size_t raw = std::string::npos;
    for (size_t i = 0; i < log.size() && raw == std::string::npos; i++) {
        const unsigned char c = static_cast<unsigned char>(log[i]);
        if (c < 0x20 && c != '\t' && c != '\n')
            raw = i;
    }
    EXPECT_EQ(raw, std::string::npos) << log.substr(raw < 200 ? 0 : raw - 200, 400);
}

// Port settings read "address:port": the DHCP monitor given as
// "127.0.0.1:<port>" listens on that address and port, and a value that
// is no port opens nothing and says so.
TEST_F(attack, port_settings_are_read_as_address_and_port)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    const int monitor = free_udp_port();
    const int snmp = free_udp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_dhcp_monitor>127.0.0.1:" + std::to_string(monitor) + "</ip_dhcp_monitor><ip_snmp_port>" +
                      "127.0.0.1:" + std::to_string(snmp) + " 127.0.0.1:99999</ip_snmp_port>"));
    EXPECT_TRUE(wait_until([&] { return udp_port_taken(monitor); }, 60000));
    EXPECT_TRUE(wait_until([&] { return udp_port_taken(snmp); }, 60000));
    EXPECT_TRUE(served_pbx::output_has("SNMP: \"127.0.0.1:99999\" is no port, address:port or [address]:port; "
                                       "nothing opened for it",
                                       60000));
}

TEST_F(attack, a_port_setting_without_a_port_opens_nothing)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_dhcp_monitor>127.0.0.1</ip_dhcp_monitor>"));
    EXPECT_TRUE(served_pbx::output_has(
        "ip_dhcp_monitor: \"127.0.0.1\" is no port, address:port or [address]:port; nothing opened for it", 60000));
}
