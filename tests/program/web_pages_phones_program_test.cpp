// Phones set up in the web pages, in Debian's Chromium run headless against
// the started program: the domain's administrator creates extensions
// without typing a SIP password, and the page draws one, shows it once and
// says what a phone needs (the system administrator's view of the same
// page also names the SIP ports); sipp phones register with exactly what
// the pages show, the accounts list shows the registration, and a call
// between them is listed on the domain's start page while it lasts and in
// either side's call history, as placed and as received, afterwards. A hunt
// group whose first stage is ticked in the page rings that member, an IVR
// node whose key 1 is set in the page's table of keys connects a caller who
// presses 1 (RFC 4733) after its greeting to its destination, and so does
// the key 1 of an auto attendant's menu set in the page. A user without a
// phone is told that click-to-dial did not come up, and weak passwords and
// PINs are refused with the rule they break. Last, a certificate of the domain
// uploaded in the page is what the HTTPS server presents to the domain's
// name by SNI. Screenshots stay in the build folder
// (web_pages_phones_screenshots, a folder per test).
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "rtp_key_sender.h"
#include "sipp_road_fixture.h"
#include "support/own_network.h"
#include "support/sipp_run.h"
#include "web_pages_fixture.h"

namespace {

// The call button test runs again in a network namespace of its own, whose
// only interface is loopback: the browser's WebRTC then offers loopback
// addresses alone, and the media of the call stays on them. The variable
// tells the run inside that it is there.
constexpr const char* own_network_variable = "PBX_WEB_PAGES_OWN_NETWORK";

class web_pages_phones : public web_pages_test {
protected:
    void SetUp() override { set_up("web_pages_phones_screenshots/" + test_name()); }

    // A registration of the account with what the pages showed: user,
    // authentication name, password, the domain and the server's address
    // and port.
    std::string register_phone(const std::string& user, const std::string& auth, const std::string& password,
                               const std::string& domain, const std::string& server, int server_port, int port)
    {
        return run_command("sipp " + server + ":" + std::to_string(server_port) + " -sf " + sipp_data +
                           "phone_register.xml -s " + user + " -au " + auth + " -ap '" + password + "' -key domain " +
                           domain + " -key expires 300 -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
                           " -mp 0 -recv_timeout 30000 -timeout 60s -nostdin 2>&1; echo \"exit=$?\"");
    }

    // The phones wait through a step of the browser: for the call its page
    // places, or in a call for the test's hang-up after the step. Each wait
    // of a step may take three minutes (the start page's graphs took over
    // one under the thread sanitizer), so a phone's own time for a message
    // is longer than that, not the minute that ran out first.
    static constexpr const char* phone_patience = " -recv_timeout 300000 -timeout 600s";

    // The phone of an extension that answers one call on its port.
    std::unique_ptr<sipp_run> answering_phone(int port, const std::string& log)
    {
        auto run = std::make_unique<sipp_run>("sipp -sf " + sipp_data + "phone_answer.xml -m 1 -t u1 -i 127.0.0.1 -p " +
                                              std::to_string(port) + " -mi 127.0.0.1 -mp " +
                                              std::to_string(free_udp_port()) + " -rtp_echo" + phone_patience +
                                              " -nostdin -trace_logs -log_file " + log);
        EXPECT_TRUE(wait_until([&] { return udp_port_taken(port); }, 60000)) << "sipp did not listen on " << port;
        return run;
    }

    // The call of the extension from its registered port to the number,
    // which stays up until the test nudges it.
    std::unique_ptr<sipp_run> caller(const std::string& scenario, const std::string& from, const std::string& password,
                                     const std::string& number, int port, const std::string& call_id,
                                     const std::string& log, const std::string& extra = "")
    {
        return std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + scenario + " -s " + number +
            " -key from " + from + " -key to_host example.com -au " + from + " -ap '" + password + "' -auth_uri " +
            number + "@example.com -cid_str " + call_id + extra + " -m 1 -t u1 -i 127.0.0.1 -p " +
            std::to_string(port) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) + phone_patience +
            " -nostdin -trace_logs -log_file " + log + " -trace_msg -message_file " + log + ".msg");
    }

    static bool logged(const std::string& file, const std::string& line)
    {
        return wait_until([&] { return read_whole(file).find(line) != std::string::npos; }, 60000);
    }
};

TEST_F(web_pages_phones, phones_set_up_in_the_pages_register_and_calls_follow_the_pages)
{
    if (run_command("command -v sipp").empty())
        GTEST_SKIP() << "sipp (sip-tester) is not installed";
    served_pbx server([] {});
    const int https_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_https_port>127.0.0.1:" + std::to_string(https_port) + "</ip_https_port>"));
    std::string out = browser("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "admin")) << out << read_whole("output.txt");

    // Two phones set up in the pages; the passwords are those the pages
    // drew and showed.
    struct shown_phone {
        std::string user, auth, domain, server, password;
        int port = 0;
    } phones[2];
    const char* const names[2] = {"202", "203"};
    for (int i = 0; i < 2; i++) {
        out = browser(std::string("phone admin@example.com Dom-Adm1n-pw ") + names[i] + " Web-Us3r-pw");
        ASSERT_TRUE(done(out, "phone")) << out << read_whole("output.txt");
        phones[i] = {printed(out, "phone", "user"), printed(out, "phone", "auth"), printed(out, "phone", "domain"),
                     printed(out, "phone", "server"), printed(out, "phone", "password")};
        EXPECT_EQ(phones[i].user, names[i]) << out;
        EXPECT_EQ(phones[i].domain, "example.com") << out;
        EXPECT_EQ(phones[i].server, "127.0.0.1") << out;
        ASSERT_GE(phones[i].password.size(), 16u) << out;
        phones[i].port = free_udp_port();
    }
    out = browser("ports admin Sys-Adm1n-pw example.com 202");
    ASSERT_TRUE(done(out, "ports")) << out;
    const std::string ports = printed(out, "phone", "ports");
    ASSERT_EQ(ports, "UDP " + std::to_string(sip_port)) << out;
    for (const shown_phone& p : phones) {
        const std::string registered =
            register_phone(p.user, p.auth, p.password, p.domain, p.server, std::atoi(ports.c_str() + 4), p.port);
        ASSERT_NE(registered.find("exit=0"), std::string::npos) << p.user << " did not register\n" << registered;
    }
    out = browser("registered admin@example.com Dom-Adm1n-pw 202 127.0.0.1:" + std::to_string(phones[0].port));
    EXPECT_TRUE(done(out, "registered")) << out;

    // A call from 202 to 203, listed on the start page while it lasts.
    {
        auto callee = answering_phone(phones[1].port, "callee.log");
        auto call = caller("phone_call_talk.xml", "202", phones[0].password, "203", phones[0].port, "live@web", "live.log");
        ASSERT_TRUE(logged("callee.log", "answered")) << read_whole("live.log") << read_whole("output.txt");
        out = browser("live admin@example.com Dom-Adm1n-pw 202");
        EXPECT_TRUE(done(out, "live")) << out;
        nudge(phones[0].port, "live@web");
        call->join();
        EXPECT_TRUE(call->passed()) << call->output << read_whole("live.log");
        callee->join();
    }
    // The call in the history of either side, by what became of it.
    out = browser("history 202@example.com Web-Us3r-pw 203 placed");
    EXPECT_TRUE(done(out, "history")) << out;
    out = browser("history 203@example.com Web-Us3r-pw 202 received");
    EXPECT_TRUE(done(out, "history")) << out;

    // A hunt group whose first stage is 203, set in the page.
    out = browser("hunt admin@example.com Dom-Adm1n-pw example.com 300 203");
    ASSERT_TRUE(done(out, "hunt")) << out << read_whole("output.txt");
    {
        auto member = answering_phone(phones[1].port, "member.log");
        auto call = caller("phone_call_talk.xml", "202", phones[0].password, "300", phones[0].port, "hunt@web", "hunt.log");
        EXPECT_TRUE(logged("member.log", "answered")) << read_whole("hunt.log") << read_whole("output.txt");
        EXPECT_NE(read_whole("member.log").find("rung by"), std::string::npos);
        nudge(phones[0].port, "hunt@web");
        call->join();
        EXPECT_TRUE(call->passed()) << call->output << read_whole("hunt.log");
        member->join();
    }

    // An IVR node whose key 1 leads to 203, set in the page's table. The
    // caller hears the node's greeting (the page's upload) to its end, as
    // callers who listen to a whole menu do, and then presses 1.
    out = browser("ivr admin@example.com Dom-Adm1n-pw example.com 400 1 203");
    ASSERT_TRUE(done(out, "ivr")) << out << read_whole("output.txt");
    {
        auto member = answering_phone(phones[1].port, "ivr-member.log");
        const int media = free_udp_port();
        rtp_key_sender keys(media);
        ASSERT_GE(keys.socket_fd, 0);
        auto call = caller("phone_call_keys_at.xml", "202", phones[0].password, "400", phones[0].port, "ivr@web",
                           "ivr.log", " -key rtp_port " + std::to_string(media));
        int port = 0;
        ASSERT_TRUE(wait_until([&] { return (port = rtp_key_sender::program_port(read_whole("ivr.log.msg"))) > 0; }, 60000))
            << read_whole("ivr.log") << read_whole("output.txt");
        keys.destination = port;
        keys.silence(25);
        // The greeting has played to its end once the node notes it (E);
        // the caller's media keep flowing meanwhile, as a phone's do.
        for (int waited = 0; waited < 3000 && read_whole("output.txt").find("IVR Node: Received DTMF E") == std::string::npos;
             waited++)
            keys.silence(5);
        ASSERT_NE(read_whole("output.txt").find("IVR Node: Received DTMF E"), std::string::npos) << read_whole("output.txt");
        keys.key('1');
        keys.silence(25);
        EXPECT_TRUE(logged("ivr-member.log", "answered")) << read_whole("ivr.log") << read_whole("output.txt");
        nudge(phones[0].port, "ivr@web");
        call->join();
        EXPECT_TRUE(call->passed()) << call->output << read_whole("ivr.log");
        member->join();
    }

    // An auto attendant whose menu key 1 leads to 203, set in the page's
    // menu: the caller presses 1 during the greeting and 203 is rung.
    out = browser("attendant admin@example.com Dom-Adm1n-pw example.com 500 1 203");
    ASSERT_TRUE(done(out, "attendant")) << out << read_whole("output.txt");
    {
        auto member = answering_phone(phones[1].port, "menu-member.log");
        const int media = free_udp_port();
        rtp_key_sender keys(media);
        ASSERT_GE(keys.socket_fd, 0);
        auto call = caller("phone_call_keys_at.xml", "202", phones[0].password, "500", phones[0].port, "menu@web",
                           "menu.log", " -key rtp_port " + std::to_string(media));
        int port = 0;
        ASSERT_TRUE(wait_until([&] { return (port = rtp_key_sender::program_port(read_whole("menu.log.msg"))) > 0; }, 60000))
            << read_whole("menu.log") << read_whole("output.txt");
        keys.destination = port;
        keys.silence(25);
        keys.key('1');
        keys.silence(25);
        EXPECT_TRUE(logged("menu-member.log", "answered")) << read_whole("menu.log") << read_whole("output.txt");
        nudge(phones[0].port, "menu@web");
        call->join();
        EXPECT_TRUE(call->passed()) << call->output << read_whole("menu.log");
        member->join();
    }

    // A user without a phone: weak secrets refused, click-to-dial told
    // that the call did not come up.
    out = browser("phone admin@example.com Dom-Adm1n-pw 204 Web-Us3r-pw");
    ASSERT_TRUE(done(out, "phone")) << out;
    out = browser("refusals 204@example.com Web-Us3r-pw 203");
    EXPECT_TRUE(done(out, "refusals")) << out << read_whole("output.txt");
    // The greeting chosen in the page is the one the mailbox plays.
    {
        std::string account204, row204;
        for (const auto& row : server.records("user_alias"))
            if (cell(row, "name") == "204")
                account204 = cell(row, "user");
        for (const auto& row : server.records("users"))
            if (!account204.empty() && cell(row, "row") == account204)
                row204 = cell(row, "id");
        std::string personal, name_use;
        for (const auto& row : server.records("extensions"))
            if (!row204.empty() && cell(row, "row") == row204) {
                personal = cell(row, "personal");
                name_use = cell(row, "name_use");
            }
        EXPECT_EQ(personal, "1") << out;
        EXPECT_EQ(name_use, "true") << out;
    }

    // A certificate of the domain uploaded in the page is what the TLS
    // server presents to the domain's name (SNI), and only to it.
    ASSERT_EQ(run_command("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=example.com -days 30 -keyout key.pem "
                          "-out cert.pem 2>/dev/null && echo made"), "made\n");
    out = browser("cert admin Sys-Adm1n-pw example.com cert.pem key.pem");
    ASSERT_TRUE(done(out, "cert")) << out << read_whole("output.txt");
    auto presented = [&](const std::string& name) {
        return run_command("echo | timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(https_port) +
                           " -servername " + name + " 2>/dev/null | openssl x509 -noout -fingerprint -sha256 2>&1");
    };
    const std::string uploaded = run_command("openssl x509 -in cert.pem -noout -fingerprint -sha256");
    ASSERT_NE(uploaded.find("Fingerprint="), std::string::npos) << uploaded;
    EXPECT_EQ(presented("example.com"), uploaded);
    EXPECT_NE(presented("other.example.org"), uploaded);
    // Deleted in the page, it is presented no more.
    out = browser("cert_delete admin Sys-Adm1n-pw example.com");
    EXPECT_TRUE(done(out, "cert_delete")) << out << read_whole("output.txt");
    EXPECT_NE(presented("example.com"), uploaded);
}

// A visitor's call from the public call button page (WebRTC from Chromium's
// fake microphone, over the page's WebSocket) reaches the destination of a
// web-phone trunk that the domain's administrator set up over REST (the
// trunk list then offers the call button page of its line): a sipp phone of
// that extension is rung with the visitor's name and answers, the page
// tells the call's state until it is connected, the visitor hears the
// phone (which echoes the page's microphone) over DTLS-SRTP that stays
// up, and hanging up in the page
// ends the call at the phone too; the call record names the extension.
TEST_F(web_pages_phones, a_visitor_calls_an_extension_from_the_call_button_page)
{
    if (std::getenv(own_network_variable) == nullptr) {
        if (!own_network_namespace_available())
            GTEST_SKIP() << "no network namespace of its own (needs root and unshare): the browser's WebRTC would "
                            "offer the machine's other addresses";
        const std::string output = run_in_own_network(
            own_network_variable, "web_pages_phones.a_visitor_calls_an_extension_from_the_call_button_page");
        EXPECT_NE(output.find("\nexit=0\n"), std::string::npos) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    ASSERT_TRUE(bring_loopback_up());
    if (run_command("command -v sipp").empty())
        GTEST_SKIP() << "sipp (sip-tester) is not installed";
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<allow_wrtc_trunk>true</allow_wrtc_trunk>"));
    std::string out = browser("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "admin")) << out << read_whole("output.txt");
    out = browser("phone admin@example.com Dom-Adm1n-pw 210");
    ASSERT_TRUE(done(out, "phone")) << out << read_whole("output.txt");
    const int phone_port = free_udp_port();
    const std::string registered = register_phone("210", printed(out, "phone", "auth"), printed(out, "phone", "password"),
                                                  "example.com", "127.0.0.1", sip_port, phone_port);
    ASSERT_NE(registered.find("exit=0"), std::string::npos) << registered;

    auto callee = answering_phone(phone_port, "callee.log");
    out = browser("callbutton admin Dom-Adm1n-pw example.com 210");
    EXPECT_TRUE(done(out, "callbutton")) << out << read_whole("callee.log") << read_whole("output.txt");
    callee->join();
    EXPECT_TRUE(callee->passed()) << callee->output << read_whole("callee.log");
    EXPECT_NE(read_whole("callee.log").find("Web Visitor"), std::string::npos) << read_whole("callee.log");
    // The call's record, once the call is over.
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& row : server.records("cdr"))
                for (const auto& [column, value] : row)
                    if (value.find("210") != std::string::npos)
                        return true;
            return false;
        },
        60000))
        << read_whole("output.txt");
    for (const char* page : {"dom_trunks-web_phone", "usr_callbutton", "usr_callbutton-connected", "usr_callbutton-ended"})
        EXPECT_TRUE(path_exists(shots + "/" + page + ".png")) << page;
}

}  // namespace
