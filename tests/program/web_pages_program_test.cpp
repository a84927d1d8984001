// The web pages as a new installation meets them, in Debian's Chromium
// run headless against the started program (tests/data/web_pages_browser.py
// drives it: it types into the pages and presses their buttons, and sends
// nothing to the server beside them). The system administrator logs in
// without a password, sets the first one and creates a domain with its
// administrator; that administrator creates two extensions and a trunk and
// turns the offer of a call-back off, so that an unanswered call goes to
// the mailbox at once; the user of the first extension sets forwarding.
// Then a sipp phone of the second extension calls the first and leaves a
// message, which the user plays in the browser and deletes. A wrong
// password shows the wrong_password state and counts toward black-listing:
// a browser that guesses from ::1 (the program serves the web on 127.0.0.1
// and on ::1, and the browser's connections to either come from that same
// address) gets the address black-listed; it is listed on the access page
// of the administrator's browser (from 127.0.0.1), who lifts it. Last, the
// other public pages: the plain administrator login, the users' login and
// the app's login with its mobile portal, and the remaining forms of each
// level (the rest are in web_pages_forms_program_test.cpp). The settings
// filters are typed into and counted, every save is read back over REST,
// and every page is opened once more as a phone shows it (nothing wider
// than its screen, no error logged). A screenshot of each
// page, as a desktop and as a phone shows it, stays in the build folder
// (web_pages_screenshots).
#include <string>
#include <vector>

#include "key_capture_fixture.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "web_pages_fixture.h"

namespace {

class web_pages : public web_pages_test {
protected:
    void SetUp() override { set_up("web_pages_screenshots"); }
};

TEST_F(web_pages, each_level_does_its_work_in_the_pages_of_a_headless_browser)
{
    key_capture::tone(1000, 0, 250).write("caller-audio.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));

    // The login page answers at the root, and a start page without a
    // session goes back to it.
    EXPECT_EQ(page_status(""), "200");
    EXPECT_EQ(page_status("usr_index.htm"), "302");
    std::string out = browser("public");
    ASSERT_TRUE(done(out, "public")) << out;

    out = browser("admin example.com admin Dom-Adm1n-pw Sys-Adm1n-pw");
    ASSERT_TRUE(done(out, "admin")) << out << read_whole("output.txt");
    out = browser("domain example.com admin Dom-Adm1n-pw 200 201 Sip-Ph0ne-pw Web-Us3r-pw trunk1");
    ASSERT_TRUE(done(out, "domain")) << out << read_whole("output.txt");
    out = browser("forward 200@example.com Web-Us3r-pw 201");
    ASSERT_TRUE(done(out, "forward")) << out << read_whole("output.txt");

    // 201 calls 200, which has no phone: the mailbox answers at once. Once
    // it records, the caller sends four seconds of a tone and hangs up.
    const int port = free_udp_port();
    const std::string call_id = "web-voicemail@test";
    {
        sipp_run caller("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                        "mailbox_caller.xml -s 200 -key from 201 -key to_host example.com -au 201 -ap Sip-Ph0ne-pw "
                        "-auth_uri 200@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " +
                        std::to_string(port) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
                        " -recv_timeout 60000 -timeout 180s -nostdin -trace_logs -log_file caller.log");
        ASSERT_TRUE(wait_until([&] { return server.records("messages").size() == 1; }, 90000))
            << read_whole("caller.log") << read_whole("output.txt");
        nudge(port, call_id);
        caller.join();
        EXPECT_TRUE(caller.passed()) << caller.output << read_whole("caller.log");
    }
    ASSERT_TRUE(wait_until(
        [&] {
            const auto rows = server.records("messages");
            return rows.size() == 1 && std::atoi(cell(rows[0], "duration").c_str()) >= 3;
        },
        60000))
        << read_whole("output.txt");

    out = browser("voicemail 200@example.com Web-Us3r-pw");
    ASSERT_TRUE(done(out, "voicemail")) << out << read_whole("output.txt");
    EXPECT_TRUE(wait_until([&] { return server.records("messages").empty(); }, 30000));
    // The call is in the call records of the system, with its domain, and
    // in those of the domain.
    out = browser("records admin Sys-Adm1n-pw reg_cdrs.htm 201@example.com example.com");
    EXPECT_TRUE(done(out, "records")) << out;
    out = browser("records admin@example.com Dom-Adm1n-pw dom_cdrs.htm 201@example.com");
    EXPECT_TRUE(done(out, "records")) << out;
    // An account that the list cannot be narrowed to is refused, never
    // answered with every call: a name without its domain on the system's
    // page, and a name that no account has.
    out = browser("records_refused admin Sys-Adm1n-pw reg_cdrs.htm 201 name@domain");
    EXPECT_TRUE(done(out, "records_refused")) << out;
    out = browser("records_refused admin Sys-Adm1n-pw reg_cdrs.htm 299@example.com 'no account 299@example.com'");
    EXPECT_TRUE(done(out, "records_refused")) << out;
    out = browser("records_refused admin@example.com Dom-Adm1n-pw dom_cdrs.htm 299 'no account 299'");
    EXPECT_TRUE(done(out, "records_refused")) << out;

    // The caller calls back from the history, without a phone: the page
    // says that the call did not come up.
    out = browser("call_back 201@example.com Web-Us3r-pw 200");
    EXPECT_TRUE(done(out, "call_back")) << out << read_whole("output.txt");

    // Every page of each level draws itself (and leaves its screenshot).
    for (const char* step : {"tour admin admin Sys-Adm1n-pw", "tour domain admin@example.com Dom-Adm1n-pw",
                             "tour user 200@example.com Web-Us3r-pw"}) {
        out = browser(step);
        EXPECT_TRUE(done(out, "tour")) << step << "\n" << out;
    }

    // Wrong passwords from ::1: the page shows the state each time; the
    // tenth (the default of blacklist_attempts) black-lists the address,
    // which then gets no page at all. They are tried for 201, whose
    // password logins are then locked for a while too; 200 logs in again
    // below.
    for (int attempt = 0; attempt < 10; attempt++) {
        out = browser("wrong 201@example.com Not-the-pw-" + std::to_string(attempt), "[::1]");
        ASSERT_TRUE(done(out, "wrong")) << out << read_whole("output.txt");
    }
    EXPECT_TRUE(wait_until([&] { return page_status("", "[::1]") == "000"; }, 30000))
        << read_whole("output.txt");
    // The administrator sees it on the access page and lifts it.
    out = browser("lift admin Sys-Adm1n-pw ::1");
    ASSERT_TRUE(done(out, "lift")) << out << read_whole("output.txt");
    EXPECT_TRUE(wait_until([&] { return page_status("", "[::1]") == "200"; }, 30000));
    EXPECT_EQ(page_status("", "127.0.0.1"), "200");

    // The other public pages: the plain login of an administrator of the
    // system (on a host that names a domain: 127.0.0.1 becomes a further
    // name of example.com), the users' login, the app's login and its
    // mobile portal.
    out = browser("logins admin Sys-Adm1n-pw example.com 127.0.0.1 helper Help3r-adm1n-pw 200@example.com Web-Us3r-pw");
    EXPECT_TRUE(done(out, "logins")) << out << read_whole("output.txt");
    // The other forms of each level, their effects read back over REST.
    out = browser("forms admin Sys-Adm1n-pw example.com admin Dom-Adm1n-pw 200@example.com Web-Us3r-pw");
    EXPECT_TRUE(done(out, "forms")) << out << read_whole("output.txt");

    // The screenshots of the start pages are there for a person to see.
    for (const char* page : {"welcome", "reg_index", "dom_index", "usr_index", "usr_voicemail", "wrong_password"})
        EXPECT_TRUE(path_exists(shots + "/" + page + ".png")) << page;
}

}  // namespace
