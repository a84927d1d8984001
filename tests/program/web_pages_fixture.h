#pragma once
// The program as a new installation starts it for the tests of the web
// pages in Debian's Chromium (tests/data/web_pages_browser.py drives the
// browser: it types into the pages and presses their buttons, and sends
// nothing to the server beside them): no table, no password, the default
// settings, SIP over UDP and the web on loopback only, the web also on ::1.
// A screenshot of each page the browser opens, as a desktop and as a phone
// shows it, stays in the build folder under the name given.
#include <string>

#include "system/program_runner.h"
#include "served_pbx.h"
#include "system/system_fixture.h"

class web_pages_test : public system_test {
protected:
    static std::string build_folder()
    {
        const std::string binary = PBX_BINARY;
        return binary.substr(0, binary.rfind('/') + 1);
    }

    // The test's own name, for a folder of screenshots per test where the
    // tests of one class run side by side (each empties its folder first).
    static std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    void set_up(const std::string& screenshots)
    {
        system_test::SetUp();
        sip_port = free_udp_port();
        http_port = free_tcp_port();
        shots = build_folder() + screenshots;
        run_command("rm -rf " + shots + " && mkdir -p " + shots);
    }

    // extra: settings elements added to the file (the TLS port, say).
    void start(served_pbx& server, const std::string& extra = "")
    {
        const std::string web = "127.0.0.1:" + std::to_string(http_port) + " [::1]:" + std::to_string(http_port);
        std::string settings = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pbx-config>";
        for (const char* closed : {"ip_https_port", "ip_ldap_port", "ip_ldaps_port", "ip_sip_tcp_port", "ip_sip_tls_port",
                                   "ip_snmp_port", "ip_syslog_port", "ip_dhcp_monitor"})
            if (extra.find("<" + std::string(closed) + ">") == std::string::npos)
                settings += "<" + std::string(closed) + "></" + closed + ">";
        settings += "<ip_sip_udp_port>127.0.0.1:" + std::to_string(sip_port) + "</ip_sip_udp_port><ip_http_port>" + web +
                    "</ip_http_port>" + extra + "</pbx-config>\n";
        write_whole("pbx.xml", settings);
        // The program data beside the program: the pages, prompts and tones.
        ASSERT_EQ(run_command("cp " + build_folder() + "meltrix.dat meltrix.dat && echo copied"), "copied\n");
        std::string why;
        ASSERT_TRUE(server.start({"--no-daemon", "--dir", ".", "--log", "9"}, sip_port, why)) << why;
        ASSERT_TRUE(wait_until([&] { return page_status("") == "200"; }, 60000)) << read_whole("output.txt");
    }

    // The status of a GET of the page without a session, "000" when the
    // server does not answer.
    std::string page_status(const std::string& page, const char* address = "127.0.0.1")
    {
        return run_command("curl -g -s -o /dev/null -w '%{http_code}' --max-time 30 http://" + std::string(address) + ":" +
                           std::to_string(http_port) + "/" + page);
    }

    // One step of the browser (see web_pages_browser.py); its output.
    std::string browser(const std::string& step, const char* address = "127.0.0.1")
    {
        return run_command("/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/web_pages_browser.py " +
                           std::string(address) + ":" + std::to_string(http_port) + " " + shots + " " + step +
                           " 2>&1; echo \"exit=$?\"");
    }

    static bool done(const std::string& out, const std::string& step)
    {
        return out.find("ok " + step + "\n") != std::string::npos && out.find("exit=0") != std::string::npos;
    }

    // The value of "name=" on the last line of the output that begins with
    // the word given ("phone password=..."); empty when there is none.
    static std::string printed(const std::string& out, const std::string& word, const std::string& name)
    {
        std::string value;
        size_t at = 0;
        while ((at = out.find(word + " ", at)) != std::string::npos) {
            const size_t end = out.find('\n', at);
            const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const size_t key = line.find(" " + name + "=");
            if (key != std::string::npos) {
                const size_t from = key + name.size() + 2;
                const size_t stop = name == "ports" ? std::string::npos : line.find(' ', from);
                value = line.substr(from, stop == std::string::npos ? std::string::npos : stop - from);
            }
            at = end == std::string::npos ? out.size() : end;
        }
        return value;
    }

    int sip_port = 0;
    int http_port = 0;
    std::string shots;
};
