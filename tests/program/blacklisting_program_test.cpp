// Black-listing, white-listing and locked logins in the started program, as
// an office meets them: a sipp phone with a wrong password and a scanner
// are black-listed after ten failed REGISTERs and not after nine; an entry
// lifted over REST stays lifted at the next REGISTER; an address on the
// administrator's access list is never black-listed; a client flooding new
// dialogs stops getting answers while phones of another address register
// and call; wrong passwords for one account from sixty addresses lock it
// until the lock ends; a user refused a forbidden path keeps what is
// allowed; testssl against the TLS ports of a white-listed 127.0.0.1 and a
// browser's missing images black-list nothing.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/threads.h"

namespace {

const std::string script_dir = std::string(PBX_TEST_DATA) + "/system/";

int lines_with(const std::string& text, const std::string& marker)
{
    int n = 0;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
        n++;
    return n;
}

// The value after "name " in a script's output, -1 when missing.
int script_value(const std::string& output, const std::string& name)
{
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(name + " ", 0) == 0)
            return std::stoi(line.substr(name.size() + 1));
    return -1;
}

class blacklisting_program : public sipp_road_test {
protected:
    void TearDown() override
    {
        server.reset();
        sipp_road_test::TearDown();
    }

    // The program with example.com (40 and 41, web password "Web-<n>-pw"),
    // its HTTP port on loopback and the settings given.
    void start_with(const std::string& extra)
    {
        server = std::make_unique<served_pbx>([] {});
        ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
        ctrl_run_mutex.lock("blacklisting_program", 1);
        const int domain = find_domain_alias(str("example.com"));
        for (const char* name : {"40", "41"})
            set_account_setting(find_account(domain, str(name)), str("web_pass"), str("Web-") + str(name) + str("-pw"));
        ctrl_run_mutex.unlock("blacklisting_program", 2);
        http_port = free_tcp_port();
        ASSERT_NO_FATAL_FAILURE(start(*server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>" + extra));
        ASSERT_TRUE(wait_until([this] { return curl("", "GET", "/rest/system/session").status != "000"; }, 60000))
            << "the HTTP port never answered";
    }

    struct answer {
        std::string status, body;
    };
    // One curl request on a new connection from the loopback address
    // ("" for 127.0.0.1); options as curl takes them.
    answer curl(const std::string& from, const std::string& method, const std::string& target,
                const std::string& body = "", const std::string& options = "", const std::string& scheme = "http",
                int port = 0)
    {
        std::string command = "curl -s -k --max-time 30 -o curl-body.txt -w '%{http_code}' -X " + method;
        if (!from.empty())
            command += " --interface " + from;
        if (!body.empty()) {
            write_whole("curl-request.txt", body);
            command += " --data-binary @curl-request.txt";
        }
        command += " " + options + " '" + scheme + "://127.0.0.1:" + std::to_string(port ? port : http_port) + target +
                   "'";
        answer a;
        a.status = run_command(command + " 2>/dev/null");
        a.body = read_whole("curl-body.txt");
        std::remove("curl-body.txt");
        return a;
    }
    // What the administrator sees and does over REST (from this machine,
    // with the empty password of a fresh installation).
    std::string access_entries() { return curl("", "GET", "/rest/system/access", "", "-u admin:").body; }
    std::string white_list(const std::string& address)
    {
        return curl("", "POST", "/rest/system/access",
                    "{\"ip\":\"" + address + "\",\"netmask\":\"32\",\"type\":\"true\",\"comment\":\"office\"}",
                    "-u admin:")
            .body;
    }
    static bool black_entry_of(const std::string& entries, const std::string& address)
    {
        return entries.find("{\"adr\":\"" + address + "\",\"port\":0,\"mask\":32,\"type\":\"udp\"") != std::string::npos;
    }

    // A sipp phone of 40 with a wrong password from the address and port:
    // the attempts one after the other, without retransmissions; sipp's
    // output with "exit=0" when every attempt got both its answers.
    std::string wrong_password_attempts(const std::string& address, int port, int attempts, int recv_timeout_ms)
    {
        return run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                           "register_wrong_password.xml -s 40 -au 40 -ap not-the-password -key domain example.com"
                           " -m " + std::to_string(attempts) + " -l 1 -nr -t u1 -i " + address + " -p " +
                           std::to_string(port) + " -mp 0 -recv_timeout " + std::to_string(recv_timeout_ms) +
                           " -timeout 120s -nostdin 2>&1; echo \"exit=$?\"");
    }
    std::string probe(const std::string& address, int port, int count, int wait_s)
    {
        return run_command("/usr/bin/python3 " + script_dir + "register_probe.py " + std::to_string(sip_port) + " " +
                           address + " " + std::to_string(port) + " " + std::to_string(count) + " " +
                           std::to_string(wait_s) + " 2>&1");
    }

    std::unique_ptr<served_pbx> server;
    int http_port = 0;
};

}  // namespace

// A phone with a wrong password: nine attempts (each a REGISTER, its
// challenge and the REGISTER with the answer) leave its address served,
// the tenth black-lists it. A scanner's REGISTERs without credentials: the
// tenth black-lists. The administrator lifts the phone's entry over REST,
// and the next attempt from the same port is answered and black-lists
// nothing. An address on the access list is never black-listed.
TEST_F(blacklisting_program, ten_failed_registers_black_list_an_address_and_nine_do_not)
{
    start_with("<blacklist_attempts>10</blacklist_attempts>");
    const int phone = free_udp_port();
    std::string out = wrong_password_attempts("127.0.0.3", phone, 9, 30000);
    ASSERT_NE(out.find("exit=0"), std::string::npos) << out;
    EXPECT_FALSE(black_entry_of(access_entries(), "127.0.0.3")) << access_entries();
    out = wrong_password_attempts("127.0.0.3", phone, 1, 5000);
    EXPECT_EQ(out.find("exit=0"), std::string::npos) << "the tenth attempt's answer is dropped\n" << out;
    const std::string line = "The IP address 127.0.0.3:" + std::to_string(phone) +
                             " has been blacklisted for 60 minutes because there were 10 unsuccessful authentication "
                             "attempts.";
    EXPECT_TRUE(served_pbx::output_has(line, 30000)) << output();
    EXPECT_TRUE(black_entry_of(access_entries(), "127.0.0.3")) << access_entries();

    const int scanner = free_udp_port();
    out = probe("127.0.0.4", scanner, 9, 10);
    EXPECT_NE(out.find("answered 9 of 9"), std::string::npos) << out;
    EXPECT_FALSE(black_entry_of(access_entries(), "127.0.0.4"));
    // The tenth black-lists the address before the server half gets to it.
    out = probe("127.0.0.4", scanner, 1, 3);
    EXPECT_NE(out.find("answered 0 of 1"), std::string::npos) << out;
    EXPECT_TRUE(black_entry_of(access_entries(), "127.0.0.4")) << access_entries();
    out = probe("127.0.0.4", free_udp_port(), 1, 3);
    EXPECT_NE(out.find("answered 0 of 1"), std::string::npos) << "every port\n" << out;

    // Lifted, and it stays lifted at the next attempt from the same port.
    EXPECT_EQ(curl("", "DELETE", "/rest/system/access?type=udp&adr=127.0.0.3&mask=32", "", "-u admin:").body, "true");
    EXPECT_FALSE(black_entry_of(access_entries(), "127.0.0.3"));
    out = wrong_password_attempts("127.0.0.3", phone, 1, 30000);
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    EXPECT_FALSE(black_entry_of(access_entries(), "127.0.0.3")) << access_entries();
    EXPECT_EQ(lines_with(output(), line), 1);

    // The office's address on the access list: thirty failed attempts, all
    // answered, nothing black-listed.
    EXPECT_EQ(white_list("127.0.0.5"), "true");
    out = wrong_password_attempts("127.0.0.5", free_udp_port(), 30, 30000);
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    EXPECT_FALSE(black_entry_of(access_entries(), "127.0.0.5")) << access_entries();
    EXPECT_EQ(output().find("The IP address 127.0.0.5"), std::string::npos);
}

// 10,000 SUBSCRIBEs under new Call-IDs in eight seconds from one socket of
// 127.0.0.1, which the administrator white-listed (so black-listing does
// not stop it), and more at that rate until the phones are done: the first
// couple of hundred are answered, then nothing, with one log line;
// meanwhile phones of 127.0.0.2 register and call.
TEST_F(blacklisting_program, a_flood_of_new_dialogs_stops_being_answered_while_others_register_and_call)
{
    start_with("");
    EXPECT_EQ(white_list("127.0.0.1"), "true");
    const auto register_from = [&](const char* user, int port) {
        return run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                           "phone_register.xml -s " + user + " -au " + user + " -ap secret-" + user +
                           " -key domain example.com -key expires 300 -m 1 -t u1 -i 127.0.0.2 -p " +
                           std::to_string(port) + " -mp 0 -recv_timeout 30000 -timeout 60s -nostdin 2>&1; "
                           "echo \"exit=$?\"");
    };
    // 41 answers on its registered port of 127.0.0.2.
    const int caller_port = free_udp_port();
    const int callee_port = free_udp_port();
    std::string out = register_from("41", callee_port);
    ASSERT_NE(out.find("exit=0"), std::string::npos) << out;
    sipp_run callee("sipp -sf " + sipp_data + "phone_answer.xml -m 1 -t u1 -i 127.0.0.2 -p " +
                    std::to_string(callee_port) + " -mi 127.0.0.2 -mp " + std::to_string(free_udp_port()) +
                    " -recv_timeout 60000 -timeout 150s -nostdin");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(callee_port, "127.0.0.2"); }, 60000));

    // The flood goes on at its rate until the test has registered and
    // called, however long that takes on a loaded machine.
    sipp_run flood("/usr/bin/python3 " + script_dir + "dialog_flood.py " + std::to_string(sip_port) +
                   " 127.0.0.1 10000 8 dialog-flood.stop");
    ASSERT_TRUE(wait_until([] { return path_exists("dialog-flood.started"); }, 60000)) << flood.output;
    const std::string marker =
        "opens new dialogs faster than 100 a second; its new dialogs are dropped until it slows down";
    ASSERT_TRUE(served_pbx::output_has(marker, 30000)) << output();

    // While the flood goes on: 40 registers and calls 41.
    out = register_from("40", caller_port);
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    out = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                      "quick_call_uac.xml -s 41 -key from 40 -au 40 -ap secret-40 -auth_uri 41@example.com -m 1 -l 1"
                      " -t u1 -i 127.0.0.2 -p " + std::to_string(caller_port) + " -mi 127.0.0.2 -mp " +
                      std::to_string(free_udp_port()) + " -recv_timeout 30000 -timeout 120s -nostdin 2>&1; "
                      "echo \"exit=$?\"");
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out << output();
    write_whole("dialog-flood.stop", "");
    flood.join();
    callee.join();
    EXPECT_TRUE(callee.passed()) << callee.output;

    EXPECT_GE(script_value(flood.output, "sent"), 10000) << flood.output;
    const int answered = script_value(flood.output, "answered");
    EXPECT_GT(answered, 0) << flood.output;
    EXPECT_LE(answered, 400) << flood.output;
    // The last answer came early in the eight seconds of the flood.
    EXPECT_GE(script_value(flood.output, "last_answer_ms"), 0) << flood.output;
    EXPECT_LT(script_value(flood.output, "last_answer_ms"), 4000) << flood.output;
    EXPECT_EQ(lines_with(output(), marker), 1);
}

// Sixty wrong passwords for extension 40 from sixty addresses (each
// address fails once, so none is black-listed), over Basic credentials and
// the REST session login: the account is locked, its owner's correct
// password fails on both routes and the administrator sees the lock; once
// the lock (thirty seconds here) has ended, the correct password works. A
// user refused a forbidden path forty times still uses what is allowed.
TEST_F(blacklisting_program, wrong_passwords_from_sixty_addresses_lock_the_account_until_the_lock_ends)
{
    start_with("<login_lock_seconds>30</login_lock_seconds>");
    const std::string wrong_hash(md5_hex(str("wrong")).data(), 32);
    for (int i = 0; i < 60; i++) {
        const std::string from = "127.0.0." + std::to_string(10 + i);
        if (i % 2 == 0)
            EXPECT_EQ(curl(from, "GET", "/rest/user/40@example.com/registration", "", "-u 40:wrong").status, "403");
        else
            EXPECT_EQ(curl(from, "POST", "/rest/system/session",
                           "{\"name\":\"auth\",\"value\":\"40@example.com " + wrong_hash + "\"}", "-H 'Host: example.com'")
                          .body,
                      "\"\"");
    }
    const std::string right_hash(md5_hex(str("Web-40-pw")).data(), 32);
    const std::string owner = "127.0.0.100";
    EXPECT_EQ(curl(owner, "GET", "/rest/user/40@example.com/registration", "", "-u 40:Web-40-pw").status, "403");
    EXPECT_EQ(curl(owner, "POST", "/rest/system/session",
                   "{\"name\":\"auth\",\"value\":\"40@example.com " + right_hash + "\"}", "-H 'Host: example.com'")
                  .body,
              "\"\"");
    const std::string locks = curl("", "GET", "/rest/system/access?type=logins", "", "-u admin:").body;
    EXPECT_TRUE(std::regex_search(locks, std::regex("\\{\"account\":\"40@example.com\",\"failures\":60,\"locked\":[1-9][0-9]*\\}")))
        << locks;
    EXPECT_TRUE(served_pbx::output_has("Password logins of 40@example.com locked for 30 seconds after 10 failed logins",
                                       30000));
    EXPECT_EQ(access_entries().find("\"enabled\":false"), std::string::npos) << access_entries();

    EXPECT_TRUE(wait_until(
        [&] { return curl(owner, "GET", "/rest/user/40@example.com/registration", "", "-u 40:Web-40-pw").status == "200"; },
        180000));
    EXPECT_TRUE(std::regex_match(curl(owner, "POST", "/rest/system/session",
                                      "{\"name\":\"auth\",\"value\":\"40@example.com " + right_hash + "\"}",
                                      "-H 'Host: example.com'")
                                     .body,
                                 std::regex("\"[0-9a-z]{20}\"")));

    // Extension 41, right password, a path for administrators forty times.
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(curl("127.0.0.101", "GET", "/rest/domain/example.com/extensions", "", "-u 41:Web-41-pw").status,
                  "403");
    EXPECT_EQ(curl("127.0.0.101", "GET", "/rest/user/41@example.com/registration", "", "-u 41:Web-41-pw").status, "200");
    EXPECT_EQ(access_entries().find("\"enabled\":false"), std::string::npos) << access_entries();
    EXPECT_EQ(curl("", "GET", "/rest/system/access?type=logins", "", "-u admin:").body, "[]");
}

// testssl against the SIP-TLS and HTTPS ports, twice, from 127.0.0.1 once
// the administrator has put it on the access list: hundreds of refused
// handshakes, with the connection threshold at its default, and 127.0.0.1
// still registers over TLS and logs in over HTTPS afterwards. A browser's
// page of 110 missing images, each on a new connection from an address on
// no list, black-lists nothing either: connections that carried a request
// are no refused connections.
TEST_F(blacklisting_program, testssl_from_a_white_listed_address_and_missing_images_black_list_nothing)
{
    const int tls_port = free_tcp_port();
    const int https_port = free_tcp_port();
    start_with("<ip_sip_tls_port>127.0.0.1:" + std::to_string(tls_port) + "</ip_sip_tls_port><ip_https_port>127.0.0.1:" +
               std::to_string(https_port) + "</ip_https_port>");
    EXPECT_EQ(white_list("127.0.0.1"), "true");

    for (int i = 0; i < 110; i++)
        ASSERT_EQ(curl("127.0.0.6", "GET", "/img/missing-" + std::to_string(i) + ".png").status, "404") << i;

    // The scans of both ports run side by side; a whole run takes a minute
    // or two on a quiet machine and several times that on a busy one, so
    // each is cut short only after fourteen minutes.
    for (int round = 0; round < 2; round++) {
        std::string command;
        for (int port : {tls_port, https_port})
            command += "timeout 840 testssl --quiet --color 0 --warnings off --nodns none --connect-timeout 30"
                       " --openssl-timeout 30 --protocols --std --jsonfile testssl-" + std::to_string(round) + "-" +
                       std::to_string(port) + ".json 127.0.0.1:" + std::to_string(port) + " > testssl-" +
                       std::to_string(port) + ".txt 2>&1 & ";
        run_command(command + "wait");
        for (int port : {tls_port, https_port})
            ASSERT_NE(read_whole("testssl-" + std::to_string(round) + "-" + std::to_string(port) + ".json")
                          .find("\"TLS1_2\""),
                      std::string::npos)
                << "no scan of " << port << ":\n" << read_whole("testssl-" + std::to_string(port) + ".txt");
    }
    EXPECT_GT(lines_with(output(), "Accept connection"), 100) << "the scans made their connections";

    const std::string entries = access_entries();
    EXPECT_EQ(entries.find("\"enabled\":false"), std::string::npos) << entries;
    EXPECT_EQ(output().find("has been blacklisted"), std::string::npos);
    const std::string registered = run_command("timeout 120 /usr/bin/python3 " + script_dir + "tls_register.py " +
                                               std::to_string(tls_port) + " 40 secret-40 example.com 2>&1");
    EXPECT_NE(registered.find("answer 401\nanswer 200"), std::string::npos) << registered;
    EXPECT_EQ(curl("", "GET", "/rest/user/40@example.com/registration", "", "-u 40:Web-40-pw", "https", https_port)
                  .status,
              "200");
    EXPECT_EQ(curl("127.0.0.6", "GET", "/img/one-more.png").status, "404");
}
