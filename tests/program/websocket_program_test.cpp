// The started program's WebSocket channel through its HTTP port: a
// python3-websockets client with an extension's Basic credentials opens it
// (permessage-deflate negotiated, compressed commands inflated), keep-alive
// commands are answered, refused and ignored upgrades, a client that never
// answers the server's pings is removed, chat lines reach every page of
// their account but not a forged sender's, and an administrator's page
// opened with a REST session clears a ringing call; a user's page opened
// the same way reads the accounts of its domain as JSON.
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <regex>
#include <string>

#include "crypto/hash.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/schema_columns.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// Whether python3-aiortc, which the browser phone stand-in runs on, is
// missing.
bool aiortc_missing()
{
    return !run_command("/usr/bin/python3 -c 'import aiortc' 2>&1").empty();
}

// The command that runs the browser phone stand-in logged in as 41 (web
// password "wp41") at the HTTP port, with the stand-in's further
// arguments (and any redirection) after it.
std::string browser_phone_41(int http_port, const std::string& arguments = "")
{
    return "timeout 300 /usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/browser_phone_standin.py " +
           std::to_string(http_port) + " 41 wp41" + arguments;
}

// The setting of the HTTP listener on the loopback port.
std::string http_listener(int http_port)
{
    return "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>";
}

// With the control half's tables taken for the while: each extension
// named of the domain gets the web password "wp<name>".
void set_web_passwords(int domain, std::initializer_list<const char*> names)
{
    ctrl_run_mutex.lock("websocket_test", 1);
    for (const char* name : names)
        set_account_setting(find_account(domain, str(name)), str("web_pass"), str("wp") + str(name));
    ctrl_run_mutex.unlock("websocket_test", 2);
}

// Whether the program holds one call object, and that one a mailbox.
bool holds_one_mailbox(served_pbx& server)
{
    const auto rows = server.records("cobjs");
    return rows.size() == 1 && rows[0].count("type") && rows[0].at("type") == "mailbox";
}

class websocket_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // Extensions 41, 42 and 43 of example.com with the web passwords
    // "wp41" ..., and the HTTP listener on loopback; with pages, the
    // build's program data beside the program, so that the web pages are
    // served (a browser logs in on them).
    void start(const std::string& extra = "", bool pages = false)
    {
        server = std::make_unique<served_pbx>([] {});
        if (pages) {
            const std::string binary = PBX_BINARY;
            ASSERT_EQ(run_command("cp " + binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat meltrix.dat && echo copied"),
                      "copied\n");
        }
        const int domain = prepare_call_tables("example.com", {{"41", "s41", ""}, {"42", "s42", ""}, {"43", "s43", ""}},
                                               {}, {});
        ASSERT_NE(domain, 0);
        set_web_passwords(domain, {"41", "42", "43"});
        sip_port = free_udp_port();
        http_port = free_tcp_port();
        write_call_settings(sip_port, http_listener(http_port) + extra);
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why))
            << why;
    }

    std::string client(const std::string& arguments, const std::string& host = "example.com")
    {
        return run_command("WS_HOST=" + host + " timeout 120 /usr/bin/python3 " PBX_SOURCE_DIR
                           "/tests/program/websocket_client.py " +
                           std::to_string(http_port) + " " + arguments + " 2>&1");
    }

    // 42 calls 41's browser phone (the stand-in, run with the environment
    // given), which answers; audio goes both ways, the browser hangs up.
    void answer_a_call(const std::string& environment);

    // A phone of the extension (SIP password "s<from>") calls 41 and talks
    // until the far end hangs up, its media on the port and its log in
    // "caller.log"; sipp's output, ending with its exit status ("exit=0").
    std::string call_41_until_bye(const std::string& from, int media)
    {
        return run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " PBX_TEST_DATA "/sipp/phone_call_until_bye.xml -s 41" +
            " -key to_user 41 -key from " + from + " -key from_host example.com -key to_host example.com -key extra "
            "'Subject: call' -au " + from + " -ap s" + from + " -auth_uri 41@example.com -m 1 -t u1 -i 127.0.0.1 -p 0"
            " -mi 127.0.0.1 -mp " + std::to_string(media) +
            " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file caller.log 2>&1; echo \"exit=$?\"");
    }

    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
};

TEST_F(websocket_program, a_library_client_keeps_the_channel_alive)
{
    if (!run_command("/usr/bin/python3 -c 'import websockets' 2>&1").empty())
        SKIP_FOR_MISSING_TOOL() << "python3-websockets is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string out = client("lib 41 wp41");
    EXPECT_NE(out.find("extensions ['permessage-deflate']"), std::string::npos) << out;
    // Both commands answered: the long one came compressed.
    EXPECT_NE(out.find("answer {\"wskeepalive\":\"true\"}\nanswer {\"wskeepalive\":\"true\"}\npong\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("closed 1000"), std::string::npos) << out;
    EXPECT_TRUE(served_pbx::output_has("Websocket connection ", 30000));
}

// An account logs in as "41@example.com" whatever the Host names, or as
// "41" in the Host's domain, as the REST API takes it; a wrong password in
// either form counts toward the account's lock.
TEST_F(websocket_program, a_login_as_name_at_domain_opens_the_channel)
{
    if (!run_command("/usr/bin/python3 -c 'import websockets' 2>&1").empty())
        SKIP_FOR_MISSING_TOOL() << "python3-websockets is not installed";
    ASSERT_NO_FATAL_FAILURE(start("<login_lock_attempts>3</login_lock_attempts>"));
    const std::string out = client("lib 41@example.com wp41", "127.0.0.1");
    EXPECT_NE(out.find("answer {\"wskeepalive\":\"true\"}\nanswer {\"wskeepalive\":\"true\"}\npong\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("closed 1000"), std::string::npos) << out;
    struct login {
        const char* user;
        const char* password;
        const char* host;
        const char* status;
    } logins[] = {
        {"41@example.com", "wp41", "127.0.0.1", "HTTP/1.1 101 WebSocket Protocol Handshake"},
        {"41@example.com", "wp41", "example.com", "HTTP/1.1 101 WebSocket Protocol Handshake"},
        {"41", "wp41", "example.com", "HTTP/1.1 101 WebSocket Protocol Handshake"},
        {"41", "wp41", "127.0.0.1", "HTTP/1.1 403 Forbidden"},
        {"41@other.example", "wp41", "example.com", "HTTP/1.1 403 Forbidden"},
        {"42@example.com", "wrong-1", "127.0.0.1", "HTTP/1.1 403 Forbidden"},
        {"42", "wrong-2", "example.com", "HTTP/1.1 403 Forbidden"},
        {"42@example.com", "wrong-3", "127.0.0.1", "HTTP/1.1 403 Forbidden"},
        // Locked by the three failures: the right password is refused too.
        {"42@example.com", "wp42", "127.0.0.1", "HTTP/1.1 403 Forbidden"},
        {"43@example.com", "wp43", "127.0.0.1", "HTTP/1.1 101 WebSocket Protocol Handshake"},
    };
    for (const login& l : logins) {
        SCOPED_TRACE(std::string(l.user) + " at " + l.host);
        EXPECT_EQ(client(std::string("raw-login ") + l.user + " " + l.password, l.host), std::string(l.status) + "\n");
    }
    EXPECT_TRUE(served_pbx::output_has("Password logins of 42@example.com locked for 60 seconds after 3 failed logins",
                                       30000))
        << read_whole("output.txt");
}

TEST_F(websocket_program, upgrades_without_an_account_or_with_an_old_version_are_not_opened)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::string out = client("raw-refused");
    EXPECT_NE(out.find("HTTP/1.1 403 Forbidden"), std::string::npos) << out;
    EXPECT_NE(out.find("Session not found"), std::string::npos) << out;
    // Version 8 gets no answer: the next request's answer is the first.
    out = client("raw-version8");
    EXPECT_EQ(out, "HTTP/1.1 404 Not Found\n") << out;
}

TEST_F(websocket_program, a_client_that_never_answers_pings_is_removed)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string out = client("raw-silent 41 wp41");
    EXPECT_EQ(out, "HTTP/1.1 101 WebSocket Protocol Handshake\nframe 9\nremoved\n") << out;
    EXPECT_TRUE(served_pbx::output_has("Delete websocket connection ", 30000)) << read_whole("output.txt");
}

TEST_F(websocket_program, chat_reaches_every_page_of_the_account_but_not_from_a_forged_sender)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string out = client("chat");
    const std::string expected_frames =
        "['{\"action\":\"chat\",\"dest\":\"41\",\"message\":\"hello \\\\\"42\\\\\"\"}', "
        "'{\"action\":\"chat\",\"dest\":\"41\",\"message\":\"done\"}']";
    EXPECT_NE(out.find("b1 " + expected_frames), std::string::npos) << out;
    EXPECT_NE(out.find("b2 " + expected_frames), std::string::npos) << out;
    // The sender's own page got nothing but the refused wake-up's
    // confirmation and its keep-alive answer.
    EXPECT_NE(out.find("a ['{\"action\":\"fcm-confirm\",\"id\":\"5\",\"confirm\":\"false\"}', "
                       "'{\"wskeepalive\":\"true\"}']"),
              std::string::npos)
        << out;
    EXPECT_TRUE(served_pbx::output_has("chat from 43 refused", 30000)) << read_whole("output.txt");
}

// The user page of 41, logged in with a REST session, asks for the
// domain's accounts: the answer is JSON a browser reads, and each account
// says whether it has a page open (41 itself) or not.
TEST_F(websocket_program, a_users_page_reads_the_accounts_of_its_domain)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string hash(md5_hex(str("wp41")).data(), 32);
    write_whole("login.txt", "{\"name\":\"auth\",\"value\":\"41@example.com " + hash + "\"}");
    const std::string status = run_command(
        "curl -s --max-time 30 -o body.txt -D head.txt -w '%{http_code}' -H 'Host: example.com' -X POST "
        "--data-binary @login.txt 'http://127.0.0.1:" + std::to_string(http_port) + "/rest/system/session' 2>/dev/null");
    ASSERT_EQ(status, "200") << read_whole("head.txt") << read_whole("body.txt");
    std::smatch found;
    const std::string head = read_whole("head.txt");
    ASSERT_TRUE(std::regex_search(head, found, std::regex("Set-Cookie: (session=[0-9a-z]{20})"))) << head;
    const std::string out = client("session-accounts " + std::string(found[1]));
    EXPECT_NE(out.find("HTTP/1.1 101 "), std::string::npos) << out;
    EXPECT_NE(out.find("\n41:online 42:offline 43:offline\n"), std::string::npos) << out;
}

} // namespace

namespace {

// The registration rows whose contact is a browser phone's.
int browser_registrations(served_pbx& server)
{
    int n = 0;
    for (const auto& row : server.records("registrations")) {
        auto it = row.find("contact");
        if (it != row.end() && it->second.find(";wrtc=true") != std::string::npos)
            n++;
    }
    return n;
}

TEST_F(websocket_program, a_browser_phone_registers_over_its_channel_until_it_closes)
{
    ASSERT_NO_FATAL_FAILURE(start("<log_sip_watchlist>127.0.0.1</log_sip_watchlist>"));
    run_command("timeout 300 /usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/websocket_client.py " +
                std::to_string(http_port) + " register 41 wp41 done.flag > register.txt 2>&1 &");
    // The second sip-register holds: one row, written by the REGISTER the
    // channel handed to the registrar.
    bool registered = false;
    for (int i = 0; i < 1200 && !registered; i++) {
        registered = browser_registrations(*server) == 1;
        if (!registered)
            usleep(100000);
    }
    EXPECT_TRUE(registered) << read_whole("register.txt") << read_whole("output.txt");
    EXPECT_TRUE(served_pbx::output_has("sip-register with control characters refused", 30000));
    write_whole("done.flag", "");
    bool removed = false;
    for (int i = 0; i < 1200 && registered && !removed; i++) {
        removed = browser_registrations(*server) == 0;
        if (!removed)
            usleep(100000);
    }
    EXPECT_TRUE(removed) << read_whole("register.txt");
}

// The contact of the one browser registration, empty when there is not
// exactly one.
std::string browser_contact(served_pbx& server)
{
    std::string contact;
    int n = 0;
    for (const auto& row : server.records("registrations")) {
        auto it = row.find("contact");
        if (it != row.end() && it->second.find(";wrtc=true") != std::string::npos) {
            contact = it->second;
            n++;
        }
    }
    return n == 1 ? contact : std::string();
}

// The line id of the one browser registration's Contact, empty when there
// is not exactly one.
std::string browser_line(served_pbx& server)
{
    static const std::regex line(";line=([0-9a-z]+)");
    const std::string contact = browser_contact(server);
    std::smatch found;
    return std::regex_search(contact, found, line) ? found[1].str() : std::string();
}

// Whether Chromium, which the browser phone of chromium_phone.py runs in,
// or its driver is missing.
bool chromium_missing()
{
    return run_command("command -v chromium").empty() || run_command("command -v chromedriver").empty() ||
           !run_command("/usr/bin/python3 -c 'import selenium' 2>&1").empty();
}

// The command of a browser phone in Chromium (chromium_phone.py) that logs
// in to the web server on http_port and runs the steps, for at most
// seconds.
std::string chromium_phone(int http_port, const std::string& login, const std::string& steps, int seconds)
{
    return "timeout " + std::to_string(seconds) + " /usr/bin/python3 " PBX_SOURCE_DIR
           "/tests/program/chromium_phone.py http://127.0.0.1:" + std::to_string(http_port) + " " + login + " " +
           steps;
}

// 43 calls 41 with the Call-ID, echoing what it hears, until 41 hangs up;
// sipp's output and "exit=<status>", its log in caller.log.
std::string call_41_from_43(int sip_port, const std::string& call_id)
{
    return run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " PBX_TEST_DATA "/sipp/phone_call_talk.xml -s 41" +
        " -key from 43 -key to_host example.com -au 43 -ap s43 -auth_uri 41@example.com -cid_str " + call_id +
        " -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -rtp_echo -recv_timeout 400000 -timeout 500s -nostdin -trace_logs -log_file caller.log 2>&1; echo \"exit=$?\"");
}

// 41's browser phone in Chromium registers, and registers again on the same
// channel (a page that renews its registration): the first registration
// gives way to the second, which carries a new line id and still reaches
// the browser, which answers a call with its own WebRTC and hears the
// caller.
TEST_F(websocket_program, a_browser_phone_in_chromium_that_registers_again_is_still_reached)
{
    if (chromium_missing())
        SKIP_FOR_MISSING_TOOL() << "chromium, chromedriver or python3-selenium is not installed";
    ASSERT_NO_FATAL_FAILURE(start("", true));
    sipp_run browser(chromium_phone(http_port, "41@example.com wp41", "register register:2 answer audio bye", 600));
    std::string first;
    ASSERT_TRUE(wait_until([&] { return !(first = browser_line(*server)).empty(); }, 240000)) << browser.output;
    write_whole("41@example.com.registered", "");
    std::string second;
    EXPECT_TRUE(wait_until([&] { return !(second = browser_line(*server)).empty() && second != first; }, 120000))
        << server->records("registrations").size() << " registrations\n" << browser.output;
    write_whole("41@example.com.registered2", "");
    if (HasFailure())
        return;
    // The caller echoes the browser's microphone and ends when the browser
    // hangs up.
    const std::string out = call_41_from_43(sip_port, "registered-again@test");
    browser.join();
    EXPECT_TRUE(browser.passed()) << browser.output;
    EXPECT_NE(browser.output.find("ok audio"), std::string::npos) << browser.output;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out << read_whole("caller.log");
    EXPECT_NE(read_whole("caller.log").find("ended by the program"), std::string::npos) << read_whole("caller.log");
}

// An app whose channel dropped, and whose end the server noticed first,
// registers again with the same push token (its Call-ID) on a new channel:
// the new registration holds and still reaches it.
TEST_F(websocket_program, an_app_that_registers_again_after_its_old_channel_ended_is_still_reached)
{
    if (chromium_missing())
        SKIP_FOR_MISSING_TOOL() << "chromium, chromedriver or python3-selenium is not installed";
    ASSERT_NO_FATAL_FAILURE(start("", true));
    sipp_run browser(chromium_phone(http_port, "41@example.com wp41",
                                    "app:token-41 close wait:ended reopen app:token-41,2 answer audio bye", 600));
    std::string first;
    ASSERT_TRUE(wait_until([&] { return !(first = browser_line(*server)).empty(); }, 240000)) << browser.output;
    write_whole("41@example.com.registered", "");
    EXPECT_TRUE(wait_until([&] { return browser_registrations(*server) == 0; }, 120000)) << browser_contact(*server);
    write_whole("ended", "");
    std::string second;
    EXPECT_TRUE(wait_until([&] { return !(second = browser_line(*server)).empty() && second != first; }, 120000))
        << server->records("registrations").size() << " registrations\n" << browser.output;
    write_whole("41@example.com.registered2", "");
    if (HasFailure())
        return;
    const std::string out = call_41_from_43(sip_port, "app-again@test");
    browser.join();
    EXPECT_TRUE(browser.passed()) << browser.output;
    EXPECT_NE(browser.output.find("ok audio"), std::string::npos) << browser.output;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out << read_whole("caller.log");
}

// Two browser phones in Chromium: 41 calls 42, whose browser answers; both
// hear each other, 41 holds the call and takes it back, and both hear each
// other again before 41 hangs up.
TEST_F(websocket_program, a_browser_phone_in_chromium_calls_another_holds_and_resumes)
{
    if (chromium_missing())
        SKIP_FOR_MISSING_TOOL() << "chromium, chromedriver or python3-selenium is not installed";
    ASSERT_NO_FATAL_FAILURE(start("", true));
    const auto phone = [&](const std::string& login, const std::string& steps, const std::string& out) {
        return chromium_phone(http_port, login, steps, 900) + " > " + out;
    };
    sipp_run callee(phone("42@example.com wp42", "register answer audio wait:resumed audio byed", "callee.txt"));
    sipp_run caller(phone("41@example.com wp41", "register call:42 audio hold resume audio wait:heard bye", "caller.txt"));
    ASSERT_TRUE(wait_until([&] { return browser_registrations(*server) == 2; }, 240000))
        << read_whole("caller.txt") << read_whole("callee.txt");
    write_whole("41@example.com.registered", "");
    write_whole("42@example.com.registered", "");
    // The callee's second wait for audio begins once the caller took the
    // call back, and the caller hangs up once the callee heard it again.
    EXPECT_TRUE(wait_until([&] { return read_whole("caller.txt").find("ok resume") != std::string::npos; }, 600000))
        << read_whole("caller.txt");
    write_whole("resumed", "");
    EXPECT_TRUE(wait_until([&] { return read_whole("callee.txt").find("ok wait:resumed\nok audio") != std::string::npos; },
                           300000))
        << read_whole("callee.txt");
    write_whole("heard", "");
    caller.join();
    callee.join();
    EXPECT_TRUE(caller.passed()) << read_whole("caller.txt");
    EXPECT_TRUE(callee.passed()) << read_whole("callee.txt");
    EXPECT_NE(read_whole("caller.txt").find("ok resume\nok audio"), std::string::npos) << read_whole("caller.txt");
    EXPECT_NE(read_whole("callee.txt").find("ok byed"), std::string::npos) << read_whole("callee.txt");
}

// An app whose socket dropped registers again over a new channel with the
// same push token (its Call-ID); the old channel's end, noticed later, must
// not take the new channel's registration with it.
TEST_F(websocket_program, an_app_that_registers_again_on_a_new_channel_stays_registered_when_the_old_one_ends)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string client = "timeout 300 /usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/websocket_client.py " +
                               std::to_string(http_port) + " app-register 41 wp41 token-41 ";
    run_command(client + "old.flag > old.txt 2>&1 &");
    ASSERT_TRUE(wait_until([&] { return read_whole("old.txt").find("wskeepalive") != std::string::npos; }, 120000))
        << read_whole("old.txt");
    ASSERT_TRUE(wait_until([&] { return !browser_contact(*server).empty(); }, 60000)) << read_whole("output.txt");
    run_command(client + "new.flag > new.txt 2>&1 &");
    // The port is copied out while the text it was found in lives.
    std::string out, port;
    ASSERT_TRUE(wait_until([&] {
        out = read_whole("new.txt");
        std::smatch m;
        if (out.find("wskeepalive") == std::string::npos || !std::regex_search(out, m, std::regex("port (\\d+)")))
            return false;
        port = m[1].str();
        return true;
    }, 120000)) << read_whole("new.txt");
    const std::string at_new = "@127.0.0.1:" + port + ";";
    ASSERT_TRUE(wait_until([&] { return browser_contact(*server).find(at_new) != std::string::npos; }, 60000))
        << browser_contact(*server);
    // The old channel ends; once the server has let it go, the new
    // channel's registration is still there.
    write_whole("old.flag", "");
    ASSERT_TRUE(wait_until([&] { return read_whole("old.txt").find("done") != std::string::npos; }, 120000));
    ASSERT_TRUE(served_pbx::output_has("Delete websocket connection", 60000));
    EXPECT_NE(browser_contact(*server).find(at_new), std::string::npos) << read_whole("output.txt");
    write_whole("new.flag", "");
    EXPECT_TRUE(wait_until([&] { return browser_registrations(*server) == 0; }, 120000));
}

} // namespace

namespace {

void websocket_program::answer_a_call(const std::string& environment)
{
    if (aiortc_missing())
        SKIP_FOR_MISSING_TOOL() << "python3-aiortc is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    sipp_run browser(environment + browser_phone_41(http_port));
    ASSERT_TRUE(wait_until([&] { return browser_registrations(*server) == 1; }, 120000)) << browser.output;
    const int media = free_udp_port();
    std::unique_ptr<loopback_capture> capture;
    if (!run_command("command -v tshark").empty()) {
        capture = std::make_unique<loopback_capture>("call.pcapng", "udp port " + std::to_string(media));
        ASSERT_TRUE(capture->ready) << read_whole("capture.txt");
    }
    const std::string out = call_41_until_bye("42", media);
    browser.join();
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out << read_whole("caller.log") << browser.output;
    EXPECT_NE(read_whole("caller.log").find("final=200"), std::string::npos) << read_whole("caller.log");
    EXPECT_NE(browser.output.find("offer True True"), std::string::npos) << browser.output;
    EXPECT_NE(browser.output.find("state connected frames True"), std::string::npos) << browser.output;
    EXPECT_TRUE(wait_until([&] { return server->records("cdr").size() == 1; }, 60000));
    // The phone's side of the call: audio both ways, as tshark sees it.
    if (capture) {
        capture->stop();
        const std::vector<rtp_stream> streams = rtp_streams("call.pcapng", {media});
        const port_streams at_phone = streams_of_port(streams, media);
        EXPECT_EQ(at_phone.from, 1) << describe_streams(streams);
        EXPECT_EQ(at_phone.to, 1) << describe_streams(streams);
    }
}

TEST_F(websocket_program, a_browser_phone_answers_a_call_with_dtls_srtp_and_hangs_up)
{
    answer_a_call("");
}

// The same browser behind a NAT: its answer names an address where nothing
// listens, its handshake and media come from another; both sides hear.
TEST_F(websocket_program, a_browser_phone_behind_a_nat_answers_a_call_and_both_sides_hear)
{
    answer_a_call("STANDIN_SDP_ADDRESS=127.0.0.99 ");
}

} // namespace

namespace {

class websocket_road : public sipp_road_test {
protected:
    // Starts the program over the prepared folder with its HTTP listener on
    // a free loopback port (http_port) and more settings in extra; the
    // extensions named of the domain get the web password "wp<name>".
    void start_serving(served_pbx& server, int domain, std::initializer_list<const char*> web_users,
                       const std::string& extra = "")
    {
        set_web_passwords(domain, web_users);
        http_port = free_tcp_port();
        start(server, http_listener(http_port) + extra);
    }

    // The browser stand-in, logged in as 41 over the WebSocket gateway,
    // calls 42, whose phone answers and echoes; mode is the stand-in's
    // (empty: talk, "hold": hold and resume). Its output, once the phone's
    // call and the call record are done.
    std::string browser_calls_42(const std::string& mode, const std::string& environment = "")
    {
        const int domain =
            prepare_call_tables("example.com", {{"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
        EXPECT_NE(domain, 0);
        served_pbx server([] {});
        start_serving(server, domain, {"41"});
        if (HasFatalFailure())
            return std::string();
        const int phone_42 = free_udp_port();
        register_phone("42", phone_42);
        auto answering = phone("phone_answer.xml", phone_42, free_udp_port(), "b.log");
        const std::string out = run_command(environment + browser_phone_41(http_port, " 42 " + mode + " 2>&1"));
        answering->join();
        EXPECT_TRUE(answering->passed()) << answering->output << read_whole("b.log");
        EXPECT_TRUE(wait_until([&] { return server.records("cdr").size() == 1; }, 60000));
        return out;
    }

    // The stand-in's output (browser_calls_42) of a call it placed: the
    // answer came with the secure profile, and once connected audio flowed.
    static void expect_answered_and_heard(const std::string& out)
    {
        EXPECT_NE(out.find("answer True"), std::string::npos) << out << output();
        EXPECT_NE(out.find("state connected frames True"), std::string::npos) << out << output();
    }

    // The stand-in's output (browser_calls_42) of a call it held and took
    // back: audio flowed before the hold, the hold and the resume were
    // answered with 200, and audio flowed again after the resume.
    static void expect_held_and_resumed(const std::string& out)
    {
        EXPECT_NE(out.find("talking True"), std::string::npos) << out << output();
        EXPECT_NE(out.find("held True"), std::string::npos) << out;
        EXPECT_NE(out.find("resumed True"), std::string::npos) << out;
        EXPECT_NE(out.find("after resume frames True"), std::string::npos) << out << output();
    }

    int http_port = 0;
};

TEST_F(websocket_road, a_browser_phone_places_a_call_that_a_phone_answers)
{
    if (aiortc_missing())
        SKIP_FOR_MISSING_TOOL() << "python3-aiortc is not installed";
    expect_answered_and_heard(browser_calls_42(""));
}

// A browser behind a NAT offers an address where nothing listens (its
// ICE checks and media come from another): the phone is still heard,
// since the media go where the browser's checks came from.
TEST_F(websocket_road, a_browser_phone_behind_a_nat_hears_the_phone)
{
    if (aiortc_missing())
        SKIP_FOR_MISSING_TOOL() << "python3-aiortc is not installed";
    expect_answered_and_heard(browser_calls_42("", "STANDIN_SDP_ADDRESS=127.0.0.99 "));
}

// The same hold and resume from a browser behind a NAT: after the resume
// (a new ICE start) the phone is heard again where the browser really is.
TEST_F(websocket_road, a_browser_phone_behind_a_nat_holds_and_resumes_and_hears_the_phone_again)
{
    if (aiortc_missing())
        SKIP_FOR_MISSING_TOOL() << "python3-aiortc is not installed";
    expect_held_and_resumed(browser_calls_42("hold", "STANDIN_SDP_ADDRESS=127.0.0.99 "));
}

// The browser phone holds its answered call and takes it back: the phone
// that echoes what it hears is heard again after the resume.
TEST_F(websocket_road, a_browser_phone_holds_and_resumes_and_hears_the_phone_again)
{
    if (aiortc_missing())
        SKIP_FOR_MISSING_TOOL() << "python3-aiortc is not installed";
    expect_held_and_resumed(browser_calls_42("hold"));
}

} // namespace

namespace {

// 41's page is open while 40 calls 41, whose phone is busy: the page is
// told of 41's missed calls with this one counted, though the record of
// 41's busy phone is written only as that leg ends.
TEST_F(websocket_road, a_missed_call_reaches_the_users_page_counted_in_its_missed_calls)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    ASSERT_NE(domain, 0);
    ctrl_run_mutex.lock("websocket_test", 3);
    set_account_setting(find_account(domain, str("41")), str("mb_enable"), str("false"));
    ctrl_run_mutex.unlock("websocket_test", 4);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_serving(server, domain, {"41"}));
    run_command("timeout 300 /usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/websocket_client.py " +
                std::to_string(http_port) +
                " watch 41 wp41 '{\"action\":\"blf\",\"add\":[\"40\"]}' frames.txt watched.flag > watch.txt 2>&1 &");
    struct watch_stop {
        ~watch_stop() { write_whole("watched.flag", ""); }
    } stop_watch;
    ASSERT_TRUE(wait_until([&] { return read_whole("frames.txt").find("subscribed") != std::string::npos; }, 120000))
        << read_whole("watch.txt");
    register_phone("40", free_udp_port());
    const int phone_41 = free_udp_port();
    register_phone("41", phone_41);
    auto busy = phone("extcall_trunk_486_uas.xml", phone_41, free_udp_port(), "phone-41.log");
    const std::string said = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "phone_call.xml -s 41" +
        " -key to_user 41 -key from 40 -key from_host example.com -key to_host example.com -key extra 'Subject: x'" +
        " -au 40 -ap secret-40 -auth_uri 41@example.com -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " +
        std::to_string(free_udp_port()) + " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file caller.log" +
        " 2>&1; echo \"exit=$?\"");
    busy->join();
    EXPECT_TRUE(busy->passed()) << busy->output << read_whole("phone-41.log");
    EXPECT_NE(read_whole("caller.log").find("final=486"), std::string::npos) << said << read_whole("caller.log");
    EXPECT_TRUE(wait_until([&] {
        return read_whole("frames.txt").find("{\"action\":\"missed-calls\",\"count\":") != std::string::npos;
    }, 60000)) << read_whole("frames.txt") << output();
    const std::string frames = read_whole("frames.txt");
    EXPECT_NE(frames.find("{\"action\":\"missed-calls\",\"count\":1}"), std::string::npos) << frames;
}

TEST_F(websocket_road, a_ringing_call_is_cleared_by_a_party_but_not_by_another_user)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
    ASSERT_NE(domain, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_serving(server, domain, {"40", "42"}));
    const int phone_41 = free_udp_port();
    register_phone("41", phone_41);
    auto ringing = phone("phone_cancelled.xml", phone_41, free_udp_port(), "b.log", "");
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                    "phone_call.xml -s 41 -key to_user 41 -key from 40 -key from_host example.com -key to_host "
                    "example.com -key extra 'Subject: call' -au 40 -ap secret-40 -auth_uri 41@example.com "
                    "-cid_str clear-me@test -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " +
                    std::to_string(free_udp_port()) +
                    " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file a.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("legs") >= 2; }, 60000));
    auto clear_as = [&](const char* user) {
        return run_command("timeout 120 /usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/websocket_client.py " +
                           std::to_string(http_port) + " command " + user + " wp" + user +
                           " '{\"action\":\"clear-call\",\"id\":\"clear-me@test\"}' 2>&1");
    };
    // 42 has no leg in the call: refused, the call rings on.
    std::string out = clear_as("42");
    EXPECT_NE(out.find("wskeepalive"), std::string::npos) << out;
    EXPECT_TRUE(served_pbx::output_has("No permission to clear call from user ", 30000));
    EXPECT_GE(server.row_count("legs"), 2);
    // The caller clears it: it hears 486 and the phone's ringing is cancelled.
    out = clear_as("40");
    EXPECT_NE(out.find("wskeepalive"), std::string::npos) << out;
    caller.join();
    ringing->join();
    EXPECT_NE(read_whole("a.log").find("final=486"), std::string::npos) << read_whole("a.log") << caller.output;
    EXPECT_TRUE(ringing->passed()) << ringing->output;
}

} // namespace

namespace {

// The system administrator logs in through the REST session door (from
// this machine with the empty password of a fresh installation), opens the
// WebSocket with the session's cookie and clears 40's ringing call to 41:
// the caller is refused with 600 "Administrative" and 41's ringing is
// cancelled.
TEST_F(websocket_road, a_ringing_call_is_cleared_by_an_administrators_page)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const int domain =
        prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    ASSERT_NE(domain, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_serving(server, domain, {}));
    write_whole("login.txt", "{\"name\":\"auth\",\"value\":\"admin \"}");
    const std::string status = run_command(
        "curl -s --max-time 30 -o body.txt -D head.txt -w '%{http_code}' -X POST --data-binary @login.txt "
        "'http://127.0.0.1:" + std::to_string(http_port) + "/rest/system/session' 2>/dev/null");
    ASSERT_EQ(status, "200") << read_whole("head.txt") << read_whole("body.txt");
    std::smatch found;
    const std::string head = read_whole("head.txt");
    ASSERT_TRUE(std::regex_search(head, found, std::regex("Set-Cookie: (session=[0-9a-z]{20})"))) << head;
    const std::string cookie = found[1];

    const int phone_41 = free_udp_port();
    register_phone("41", phone_41);
    auto ringing = phone("phone_cancelled.xml", phone_41, free_udp_port(), "b.log", "");
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                    "phone_call.xml -s 41 -key to_user 41 -key from 40 -key from_host example.com -key to_host "
                    "example.com -key extra 'Subject: call' -au 40 -ap secret-40 -auth_uri 41@example.com "
                    "-cid_str admin-clears@test -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " +
                    std::to_string(free_udp_port()) +
                    " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file a.log");
    ASSERT_TRUE(wait_until([&] { return server.row_count("legs") >= 2; }, 60000)) << output();
    const std::string out =
        run_command("timeout 120 /usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/websocket_client.py " +
                    std::to_string(http_port) + " session-command " + cookie +
                    " '{\"action\":\"clear-call\",\"id\":\"admin-clears@test\"}' 2>&1");
    EXPECT_NE(out.find("HTTP/1.1 101 "), std::string::npos) << out;
    EXPECT_NE(out.find("wskeepalive"), std::string::npos) << out;
    caller.join();
    ringing->join();
    EXPECT_NE(read_whole("a.log").find("final=600 Administrative"), std::string::npos)
        << read_whole("a.log") << caller.output << output();
    EXPECT_TRUE(ringing->passed()) << ringing->output << read_whole("b.log");
    EXPECT_TRUE(served_pbx::output_has("Request to delete call from admin", 30000)) << output();
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
}

} // namespace

namespace {

TEST_F(websocket_road, a_blind_transfer_from_the_callees_page_rings_the_new_number)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"42", "secret-42", ""}, {"43", "secret-43", ""}}, {}, {});
    ASSERT_NE(domain, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_serving(server, domain, {"42"}));
    const int phone_42 = free_udp_port(), phone_43 = free_udp_port();
    register_phone("42", phone_42);
    register_phone("43", phone_43);
    auto answering = phone("phone_answer.xml", phone_42, free_udp_port(), "b.log");
    auto transferred_to = phone("phone_answer.xml", phone_43, free_udp_port(), "c.log");
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                    "phone_call.xml -s 42 -key to_user 42 -key from 40 -key from_host example.com -key "
                    "to_host example.com -key extra 'Subject: call' -au 40 -ap secret-40 -auth_uri 42@example.com "
                    "-cid_str xfer-me@test -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " +
                    std::to_string(free_udp_port()) +
                    " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file a.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("final=200") != std::string::npos; }, 60000))
        << read_whole("a.log");
    const std::string out =
        run_command("timeout 120 /usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/websocket_client.py " +
                    std::to_string(http_port) +
                    " command 42 wp42 '{\"action\":\"blind-transfer\",\"id\":\"xfer-me@test\",\"to\":\"43\"}' 2>&1");
    EXPECT_NE(out.find("wskeepalive"), std::string::npos) << out;
    // 43 is rung with the caller's call (its registered contact is the
    // Request-URI).
    EXPECT_TRUE(wait_until([&] { return read_whole("c.log").find("rung by ") != std::string::npos; }, 60000))
        << read_whole("c.log") << output();
    EXPECT_NE(read_whole("c.log").find("40@example.com"), std::string::npos) << read_whole("c.log");
    // 42 is let go.
    answering->join();
    EXPECT_TRUE(answering->passed()) << answering->output;
    caller.join();
    transferred_to->join();
}

} // namespace

namespace {

TEST_F(websocket_road, the_call_button_rings_its_trunks_destination_only_with_the_domains_token)
{
    const int domain = prepare_call_tables(
        "example.com", {{"42", "secret-42", ""}},
        {{"button", "127.0.0.9", "", "<type>wrtc</type><uuid>button-uuid</uuid><wrtc_dest_number>42</wrtc_dest_number>"}}, {});
    ASSERT_NE(domain, 0);
    ASSERT_NE(prepare_call_tables("other.org", {{"50", "secret-50", ""}},
                                  {{"elsewhere", "127.0.0.10", "", "<type>wrtc</type><uuid>other-uuid</uuid><wrtc_dest_number>42</wrtc_dest_number>"}},
                                  {}),
              0);
    ctrl_run_mutex.lock("websocket_road", 1);
    const std::string token = to_std(md5_hex(str("button-uuid")).left(8));
    const std::string other_token = to_std(md5_hex(str("other-uuid")).left(8));
    ctrl_run_mutex.unlock("websocket_road", 2);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_serving(server, domain, {}, "<allow_wrtc_trunk>true</allow_wrtc_trunk>"));
    const int phone_42 = free_udp_port();
    register_phone("42", phone_42);
    auto answering = phone("phone_answer.xml", phone_42, free_udp_port(), "b.log");
    auto button = [&](const std::string& trunk, const std::string& line, const std::string& from,
                      const std::string& done) {
        return "timeout 120 /usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/websocket_client.py " +
               std::to_string(http_port) + " button " + std::to_string(domain) + " " + trunk + " " + line + " '" +
               from + "' " + done + " 2>&1";
    };
    // The other domain's token, and a caller name with a line break: no call.
    std::string out = run_command(button("2", other_token, "Forged", ""));
    EXPECT_NE(out.find("HTTP/1.1 101 "), std::string::npos) << out;
    out = run_command(button("1", token, "Forged\\r\\nX-Injected: 1", ""));
    EXPECT_NE(out.find("wskeepalive"), std::string::npos) << out;
    // The page of example.com: 42 is rung by the visitor and the page hangs up.
    sipp_run page(button("1", token, "Visitor", "hang-up.flag"));
    EXPECT_TRUE(wait_until([&] { return read_whole("b.log").find("rung by") != std::string::npos; }, 60000))
        << page.output << output();
    EXPECT_NE(read_whole("b.log").find("Visitor"), std::string::npos) << read_whole("b.log");
    EXPECT_EQ(read_whole("b.log").find("Forged"), std::string::npos) << read_whole("b.log");
    write_whole("hang-up.flag", "");
    page.join();
    answering->join();
    EXPECT_TRUE(answering->passed()) << answering->output << page.output;
}

} // namespace

namespace {

// The browser phone of 41 calls the auto attendant 500 and keys 42 on its
// keypad ("sip-info"): the attendant rings 42, whose phone answers, and the
// browser hangs up once that call is up.
TEST_F(websocket_road, keys_from_a_browser_phone_reach_an_auto_attendant)
{
    if (aiortc_missing())
        SKIP_FOR_MISSING_TOOL() << "python3-aiortc is not installed";
    const int domain =
        prepare_call_tables("example.com", {{"41", "secret-41", ""}, {"42", "secret-42", ""}}, {}, {});
    ASSERT_NE(domain, 0);
    ctrl_run_mutex.lock("websocket_road", 1);
    for (const char* name : {"41", "42"}) {
        const int row = tbl_users.get(find_account(domain, str(name)), col::users::id).to_int();
        tbl_extensions.set(row, str("mb_enable"), str("false"), save::now);
    }
    const str attendant = create_user(domain, 0, {str("500")}, str("attendants"), true, false);
    if (attendant.is_integer())
        tbl_users.set(attendant.to_int(), col::users::id, str(tbl_attendants.new_row(true), 0), save::now);
    ctrl_run_mutex.unlock("websocket_road", 2);
    ASSERT_TRUE(attendant.is_integer()) << to_std(attendant);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_serving(server, domain, {"41"}));
    const int phone_42 = free_udp_port();
    register_phone("42", phone_42);
    auto answering = phone("phone_answer.xml", phone_42, free_udp_port(), "b.log");
    sipp_run browser(browser_phone_41(http_port, " 500 keys=42 hang-up.flag > browser.txt"));
    EXPECT_TRUE(wait_until([&] { return read_whole("b.log").find("answered") != std::string::npos; }, 120000))
        << read_whole("browser.txt") << read_whole("b.log") << output();
    EXPECT_NE(read_whole("b.log").find("sip:41@example.com"), std::string::npos) << read_whole("b.log");
    write_whole("hang-up.flag", "");
    browser.join();
    EXPECT_NE(read_whole("browser.txt").find("talking True"), std::string::npos) << read_whole("browser.txt");
    EXPECT_NE(read_whole("browser.txt").find("keys sent"), std::string::npos) << read_whole("browser.txt");
    answering->join();
    EXPECT_TRUE(answering->passed()) << answering->output << read_whole("b.log");
}

} // namespace

namespace {

// 41 has its browser phone open in two tabs, each registered over its own
// channel: a call to 41 is offered to both, the first tab answers and
// talks with DTLS-SRTP audio, and the other tab, which only rang, is told
// that the call was taken elsewhere (its offer is cancelled).
TEST_F(websocket_program, a_call_to_a_user_with_two_tabs_rings_both_and_the_one_that_answers_takes_it)
{
    if (aiortc_missing())
        SKIP_FOR_MISSING_TOOL() << "python3-aiortc is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    sipp_run ringing(browser_phone_41(http_port, " ring"));
    ASSERT_TRUE(wait_until([&] { return browser_registrations(*server) == 1; }, 120000)) << ringing.output;
    sipp_run answering(browser_phone_41(http_port));
    ASSERT_TRUE(wait_until([&] { return browser_registrations(*server) == 2; }, 120000)) << answering.output;
    const std::string out = call_41_until_bye("42", free_udp_port());
    answering.join();
    ringing.join();
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out << read_whole("caller.log") << answering.output;
    EXPECT_NE(answering.output.find("state connected frames True"), std::string::npos) << answering.output;
    EXPECT_NE(ringing.output.find("offered"), std::string::npos) << ringing.output;
    EXPECT_NE(ringing.output.find("cancelled"), std::string::npos) << ringing.output << read_whole("output.txt");
    EXPECT_TRUE(wait_until([&] { return server->records("cdr").size() == 1; }, 60000));
}

} // namespace

namespace {

// A phone calls 41's browser phone, which answers; the phone holds the
// call (the browser hears the hold music) and takes it back (the browser
// hears the phone, which echoes the browser's tone, again), then hangs up.
TEST_F(websocket_road, a_phone_holds_and_resumes_its_call_to_a_browser_phone)
{
    if (aiortc_missing())
        SKIP_FOR_MISSING_TOOL() << "python3-aiortc is not installed";
    const int domain =
        prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    ASSERT_NE(domain, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_serving(server, domain, {"41"}));
    sipp_run browser(browser_phone_41(http_port, " stay held.flag resumed.flag > browser.txt"));
    const auto said = [](const char* text) { return read_whole("browser.txt").find(text) != std::string::npos; };
    ASSERT_TRUE(wait_until([&] { return browser_registrations(server) > 0; }, 120000)) << read_whole("browser.txt");
    const int phone_40 = free_udp_port();
    const std::string call_id = "browser-held@test";
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                    "phone_call_hold.xml -s 41 -key from 40 -key to_host example.com -au 40 -ap secret-40 -auth_uri "
                    "41@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone_40) +
                    " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
                    " -rtp_echo -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file a.log");
    ASSERT_TRUE(wait_until([&] { return said("talking"); }, 120000)) << read_whole("browser.txt") << output();
    nudge(phone_40, call_id);
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("held") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    write_whole("held.flag", "");
    ASSERT_TRUE(wait_until([&] { return said("after held.flag"); }, 120000)) << read_whole("browser.txt");
    nudge(phone_40, call_id);
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("resumed") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    write_whole("resumed.flag", "");
    ASSERT_TRUE(wait_until([&] { return said("after resumed.flag"); }, 120000)) << read_whole("browser.txt");
    nudge(phone_40, call_id);
    caller.join();
    browser.join();
    EXPECT_TRUE(caller.passed()) << caller.output << read_whole("a.log");
    EXPECT_TRUE(said("talking True")) << read_whole("browser.txt");
    EXPECT_TRUE(said("after held.flag frames True")) << read_whole("browser.txt") << output();
    EXPECT_TRUE(said("after resumed.flag frames True")) << read_whole("browser.txt") << output();
    EXPECT_TRUE(said("ended")) << read_whole("browser.txt");
}

} // namespace

namespace {

// 42's page watches 41's busy lamp while 41's browser phone takes a call
// from 43: the page hears 41 busy with the call and idle again after it.
TEST_F(websocket_program, a_colleagues_page_sees_the_browser_phones_call_on_its_busy_lamp)
{
    if (aiortc_missing())
        SKIP_FOR_MISSING_TOOL() << "python3-aiortc is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    run_command("timeout 300 /usr/bin/python3 " PBX_SOURCE_DIR "/tests/program/websocket_client.py " +
                std::to_string(http_port) +
                " watch 42 wp42 '{\"action\":\"blf\",\"add\":[\"41\"]}' frames.txt watched.flag > watch.txt 2>&1 &");
    ASSERT_TRUE(wait_until([&] { return read_whole("frames.txt").find("subscribed") != std::string::npos; }, 120000))
        << read_whole("watch.txt");
    sipp_run browser(browser_phone_41(http_port));
    ASSERT_TRUE(wait_until([&] { return browser_registrations(*server) == 1; }, 120000)) << browser.output;
    const std::string out = call_41_until_bye("43", free_udp_port());
    browser.join();
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out << browser.output;
    // The lamp is busy with the caller while the call lasts, idle after it.
    const std::string busy = "{\"action\":\"blf\",\"user\":\"41\",\"calls\":[{\"state\":\"confirmed\","
                             "\"direction\":\"recipient\",\"name\":\"43\",\"number\":\"43\"}]}\n";
    const std::string idle = "{\"action\":\"blf\",\"user\":\"41\",\"calls\":[]}\n";
    EXPECT_TRUE(wait_until([&] {
        const std::string frames = read_whole("frames.txt");
        const size_t at = frames.find(busy);
        return at != std::string::npos && frames.find(idle, at) != std::string::npos;
    }, 60000)) << read_whole("frames.txt");
    write_whole("watched.flag", "");
}

} // namespace

namespace {

// 41's browser phone calls 42, whose phone is not registered, and reaches
// 42's mailbox; 42 registers and takes the caller out of the mailbox with
// the retrieve code and "*": the browser is told that it now talks to 42,
// hears 42's phone (which echoes the browser's tone) and hangs up.
TEST_F(websocket_road, a_browser_phone_taken_out_of_a_mailbox_hears_the_phone_that_took_it)
{
    if (aiortc_missing())
        SKIP_FOR_MISSING_TOOL() << "python3-aiortc is not installed";
    const int domain = prepare_call_tables("example.com", {{"41", "secret-41", ""}, {"42", "secret-42", ""}}, {},
                                           {{"code_retrieve", "*86"}});
    ASSERT_NE(domain, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_serving(server, domain, {"41"}));
    sipp_run browser(browser_phone_41(http_port, " 42 moved > browser.txt"));
    ASSERT_TRUE(wait_until([&] { return holds_one_mailbox(server); }, 120000)) << read_whole("browser.txt") << output();
    const int phone_42 = free_udp_port();
    register_phone("42", phone_42);
    const std::string call_id = "out-of-the-mailbox@test";
    sipp_run retrieving("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                        "phone_call_talk.xml -s '*86*' -key from 42 -key to_host example.com -au 42 -ap secret-42 "
                        "-auth_uri '*86*@example.com' -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " +
                        std::to_string(phone_42) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
                        " -rtp_echo -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file b.log");
    browser.join();
    retrieving.join();
    const std::string said = read_whole("browser.txt");
    EXPECT_NE(said.find("talking True"), std::string::npos) << said << output();
    EXPECT_NE(said.find("now with 42"), std::string::npos) << said << output();
    EXPECT_NE(said.find("after the new party frames True"), std::string::npos) << said << output();
    EXPECT_NE(said.find("done"), std::string::npos) << said;
    EXPECT_TRUE(retrieving.passed()) << retrieving.output << read_whole("b.log");
    EXPECT_NE(read_whole("b.log").find("ended by the program"), std::string::npos) << read_whole("b.log");
}

} // namespace

namespace {

// 41's browser phone answers a call from 43 and its tab closes in the
// middle of the call: the channel and the media end without a hang-up. The
// caller is not left in a silent call: the program ends it. The media
// check's request to the browser finds its channel gone and no way to open
// another (a browser takes no connection), and fails at once instead of
// waiting out its time-out.
TEST_F(websocket_program, a_call_whose_browser_tab_closes_is_ended_for_the_caller)
{
    if (aiortc_missing())
        SKIP_FOR_MISSING_TOOL() << "python3-aiortc is not installed";
    ASSERT_NO_FATAL_FAILURE(start("<timeout_connected>10</timeout_connected>"));
    sipp_run browser(browser_phone_41(http_port, " vanish"));
    ASSERT_TRUE(wait_until([&] { return browser_registrations(*server) == 1; }, 120000)) << browser.output;
    // The caller echoes the browser's tone, answers the program's media
    // checks and ends when the program hangs up.
    const std::string out = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " PBX_TEST_DATA "/sipp/phone_call_talk.xml -s 41" +
        " -key from 43 -key to_host example.com -au 43 -ap s43 -auth_uri 41@example.com -cid_str tab-closes@test"
        " -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -rtp_echo -recv_timeout 240000 -timeout 300s -nostdin -trace_logs -log_file caller.log 2>&1; echo \"exit=$?\"");
    browser.join();
    EXPECT_NE(browser.output.find("talking True"), std::string::npos) << browser.output;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out << read_whole("caller.log") << read_whole("output.txt");
    EXPECT_NE(read_whole("caller.log").find("ended by the program"), std::string::npos) << read_whole("caller.log");
    EXPECT_TRUE(wait_until([&] { return server->row_count("legs") == 0; }, 60000));
    const std::string log = read_whole("output.txt");
    const size_t lost = log.find("@pbx: the connection to 127.0.0.1:");
    ASSERT_NE(lost, std::string::npos) << log;
    const size_t line = log.rfind('\n', lost);
    EXPECT_NE(log.substr(line + 1, lost - line).find(": INFO "), std::string::npos) << log.substr(line + 1, 200);
}

} // namespace

namespace {

// 41's browser phone rejects a call from 43 ("sip-busy"): the caller is
// not rung on but reaches 41's mailbox at once, as from a busy phone.
TEST_F(websocket_program, a_call_the_browser_phone_rejects_goes_to_the_mailbox)
{
    if (aiortc_missing())
        SKIP_FOR_MISSING_TOOL() << "python3-aiortc is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    sipp_run browser(browser_phone_41(http_port, " busy"));
    ASSERT_TRUE(wait_until([&] { return browser_registrations(*server) == 1; }, 120000)) << browser.output;
    const int phone_43 = free_udp_port();
    const std::string call_id = "rejected-by-the-browser@test";
    sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " PBX_TEST_DATA
                    "/sipp/phone_call_talk.xml -s 41 -key from 43 -key to_host example.com -au 43 -ap s43"
                    " -auth_uri 41@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " +
                    std::to_string(phone_43) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
                    " -recv_timeout 60000 -timeout 120s -nostdin -trace_logs -log_file caller.log");
    EXPECT_TRUE(wait_until([&] { return holds_one_mailbox(*server); }, 60000))
        << read_whole("caller.log") << read_whole("output.txt");
    EXPECT_TRUE(wait_until([&] { return read_whole("caller.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("caller.log");
    nudge(phone_43, call_id);
    caller.join();
    browser.join();
    EXPECT_NE(browser.output.find("rejected"), std::string::npos) << browser.output;
    EXPECT_TRUE(caller.passed()) << caller.output << read_whole("caller.log");
    EXPECT_NE(read_whole("caller.log").find("hung up"), std::string::npos) << read_whole("caller.log");
}

} // namespace
