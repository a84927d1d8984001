// Calls through the whole program to an extension that cannot take them:
// its phone is gone (registered, but nothing listens any more) or never
// registered, it rings without answering, or it refuses. The caller gets
// the extension's unavailable outcome promptly, a CANCEL at any moment of
// the attempt is answered 200 with the INVITE ended by 487, and no call or
// leg row outlives the attempt. The call handler serves the calls as
// registered; a mailbox answers the caller it takes and ends the call
// when no key comes.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/call_handler.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// The row of the account's extension, in the tables the test prepared.
int extension_row(int domain, const char* name)
{
    ctrl_run_mutex.lock("unreached", 1);
    const int account = find_account(domain, str(name));
    const int row = account > 0 ? tbl_users.get(account, col::users::id).to_int() : 0;
    ctrl_run_mutex.unlock("unreached", 2);
    return row;
}

// A cell of the extension saved before the program starts.
void set_extension_cell(int row, const char* column, const char* value)
{
    ctrl_run_mutex.lock("unreached", 3);
    tbl_extensions.set(row, str(column), str(value), save::now);
    ctrl_run_mutex.unlock("unreached", 4);
}

using call_rows = std::vector<std::map<std::string, std::string>>;

class unreached_callee : public sipp_road_test {
protected:
    struct outcome {
        int final_code = 0;      // the INVITE's final answer, 0 when none came
        bool passed = false;     // the scenario ran to its end
        double seconds = 0;      // from the start of the caller to its end
        std::string output;
    };

    // Extension 40 calls the number with the scenario (phone_call.xml or
    // a cancelling caller), its limits well above what the call may take.
    outcome call(const std::string& scenario, const std::string& number)
    {
        // sipp takes the media port and the three after it; another test
        // may hold one of those by chance: sipp then stops before sending
        // anything, and the call is made again on other ports.
        for (int attempt = 1;; attempt++) {
            outcome o = call_once(scenario, number);
            if (attempt == 3 || o.passed || o.output.find("Unable to bind") == std::string::npos)
                return o;
        }
    }

    outcome call_once(const std::string& scenario, const std::string& number)
    {
        const std::string log = "caller-" + std::to_string(++calls) + ".log";
        const auto began = std::chrono::steady_clock::now();
        outcome o;
        o.output = run_command(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + scenario + " -s " + number +
            " -key to_user " + number + " -key from 40 -key from_host example.com -key to_host example.com"
            " -key extra 'Subject: call' -au 40 -ap secret-40 -auth_uri " + number +
            "@example.com -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
            " -recv_timeout 90000 -timeout 120s -nostdin -trace_logs -log_file " + log + " 2>&1; echo \"exit=$?\"");
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        o.passed = o.output.find("exit=0") != std::string::npos;
        const std::string text = read_whole(log);
        const size_t at = text.find("final=");
        if (at != std::string::npos)
            o.final_code = std::stoi(text.substr(at + 6));
        o.output += "\n--- log:\n" + text;
        return o;
    }

    // No call or leg row is left, and every call record says the call was
    // not answered.
    static void expect_nothing_left_unanswered(served_pbx& server)
    {
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; },
                               60000))
            << "cobjs " << server.row_count("cobjs") << " legs " << server.row_count("legs");
        for (const auto& record : server.records("cdr"))
            EXPECT_EQ(cell(record, "t1"), "") << "a call that nobody answered is recorded as answered";
    }

    // The program with extensions 40, 41 and 42 (41's cells set first);
    // its domain row, 0 on failure.
    int prepare(const std::map<std::string, std::string>& callee_cells,
                const std::map<std::string, std::string>& domain_cells = {})
    {
        const int domain = prepare_call_tables(
            "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}}, {},
            domain_cells);
        if (domain <= 0)
            return 0;
        const int row = extension_row(domain, "41");
        for (const auto& [column, value] : callee_cells)
            set_extension_cell(row, column.c_str(), value.c_str());
        return domain;
    }

    // Starts the program with its HTTP listener on loopback as well.
    void start_with_http(served_pbx& server, const std::string& extra = "")
    {
        http_port = free_tcp_port();
        ASSERT_NO_FATAL_FAILURE(
            start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>" + extra));
        ASSERT_TRUE(wait_until([&] { return rest_curl(http_port, {.path = "rest/system/config"}) != "000"; }, 60000));
    }

    // 41's call history as its user's page reads it, once the call's
    // records are written: the head, then the newest record's call type
    // and read mark ("{\"total\":1,\"missed\":1, m/").
    std::string history_of_41(served_pbx& server)
    {
        EXPECT_TRUE(wait_until([&] { return server.records("cdr").size() == 1; }, 60000)) << output();
        if (rest_curl(http_port, {.credentials = "admin:", .path = "rest/user/41@example.com/history"}) != "200")
            return "status " + rest_answer();
        const std::string page = rest_answer();
        const auto member = [&](const std::string& name) {
            const size_t at = page.find("\"" + name + "\":\"");
            if (at == std::string::npos)
                return std::string("?");
            const size_t start = at + name.size() + 4;
            return page.substr(start, page.find('"', start) - start);
        };
        return page.substr(0, page.find("\"data\"")) + " " + member("call_type") + "/" + member("read");
    }

    int calls = 0;
    int http_port = 0;
};

}  // namespace

// B's phone registered and went away without unregistering (nothing
// listens on its port any more), or B never registered (as after a
// restart): A's call gets B's unavailable outcome, the refusal (B's
// mailbox is off), at once, well before an INVITE to the gone phone could
// time out.
TEST_F(unreached_callee, a_call_to_an_extension_without_a_live_phone_is_refused_at_once)
{
    const int domain = prepare({{"mb_enable", "false"}});
    ASSERT_GT(domain, 0);
    set_extension_cell(extension_row(domain, "42"), "mb_enable", "false");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    struct row {
        const char* what;
        const char* callee;
        bool registered;
    };
    const row rows[] = {{"the phone is gone", "41", true}, {"no phone registered", "42", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.registered)
            register_phone(r.callee, free_udp_port());
        const outcome o = call("phone_call.xml", r.callee);
        EXPECT_TRUE(o.passed) << o.output;
        EXPECT_TRUE(o.final_code == 480 || o.final_code == 486) << o.output << output();
        // An unanswered INVITE over UDP gives up after 32 seconds; the
        // refusal must not wait for that.
        EXPECT_LT(o.seconds, 25.0) << o.output;
    }
    expect_nothing_left_unanswered(server);
}

// B (mailbox off) is busy: its phone refuses A's call with 486, and B is
// told by mail that it missed the call. The time of the call is B's own
// zone's local time (not the domain's), written the way the domain's
// country writes dates (day.month.year on the 24-hour clock for country
// 49).
TEST_F(unreached_callee, the_missed_call_mail_gives_the_time_in_the_extensions_zone_and_form)
{
    // The zone table and the mail templates come from the program's data
    // file.
    const std::string binary = PBX_BINARY;
    ASSERT_EQ(run_command("cp " + binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat meltrix.dat && echo copied"),
              "copied\n");
    const int domain = prepare({{"mb_enable", "false"}, {"email_address", "b@example.com"}, {"email_missed", "email"},
                                {"tz", "America/New_York"}, {"first_name", "Bea"}},
                               {{"country_code", "49"}, {"area_code", "030"}, {"tz", "Asia/Tokyo"}});
    ASSERT_GT(domain, 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_http(server, "<email_from>pbx@example.com</email_from>"));
    auto new_york = [](int64_t t) {
        return run_command("TZ=America/New_York date -d @" + std::to_string(t) + " '+%d.%m.%Y %H:%M' | tr -d '\\n'");
    };
    const int phone_port = free_udp_port();
    register_phone("41", phone_port);
    auto busy = phone("extcall_trunk_486_uas.xml", phone_port, free_udp_port(), "phone-41.log");
    const int64_t before = int64_t(time(nullptr));
    const outcome o = call("phone_call.xml", "41");
    const int64_t after = int64_t(time(nullptr));
    busy->join();
    EXPECT_TRUE(busy->passed()) << busy->output << read_whole("phone-41.log");
    EXPECT_EQ(o.final_code, 486) << o.output << output();
    std::map<std::string, std::string> mail;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& m : server.mails())
                if (cell(m, "to").find("b@example.com") != std::string::npos)
                    mail = m;
            return !mail.empty();
        },
        60000))
        << output();
    const std::string body = cell(mail, "body");
    const size_t at = body.find("<td>Time:</td><td>");
    ASSERT_NE(at, std::string::npos) << body;
    const std::string shown = body.substr(at + 18, body.find("</td>", at + 18) - at - 18);
    std::vector<std::string> expected;
    for (int64_t t = before - 1; t <= after; t += 30)
        expected.push_back(new_york(t));
    expected.push_back(new_york(after));
    EXPECT_NE(std::find(expected.begin(), expected.end(), shown), expected.end())
        << shown << " is none of the New York times from " << expected.front() << " to " << expected.back();
    EXPECT_NE(body.find("on extension 41"), std::string::npos) << body;
    EXPECT_NE(cell(mail, "subject").find("Missed call from"), std::string::npos) << cell(mail, "subject");
    expect_nothing_left_unanswered(server);
    // The call B was told of is a missed call in B's own history too.
    EXPECT_EQ(history_of_41(server), "{\"total\":1,\"missed\":1, m/") << output();
}

// An INVITE from 40 to 41 and its CANCEL sent together from a socket of
// loopback, so that the CANCEL finds the call not yet taken in: the
// answers as "status method" lines, in order, once the INVITE had its
// final answer (which is acknowledged) or the time is up.
std::vector<std::string> invite_and_cancel_at_once(int sip_port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    const std::string me = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(uint16_t(sip_port));
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio " + std::to_string(free_udp_port()) + " RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
    auto request = [&](const std::string& method, const std::string& to_tag, const std::string& body) {
        return method + " sip:41@example.com SIP/2.0\r\nVia: SIP/2.0/UDP " + me +
               ";branch=z9hG4bK-burst-1\r\nFrom: \"Phone 40\" <sip:40@example.com>;tag=burst\r\nTo: "
               "<sip:41@example.com>" + to_tag + "\r\nCall-ID: burst@test\r\nCSeq: 1 " + method +
               "\r\nContact: <sip:40@" + me + ">\r\nMax-Forwards: 70\r\n" +
               (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string invite = request("INVITE", "", sdp), cancel = request("CANCEL", "", "");
    sendto(fd, invite.data(), invite.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    sendto(fd, cancel.data(), cancel.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    std::vector<std::string> answers;
    std::string final_to;
    bool cancel_answered = false;
    // Both answers are awaited: when the caller check beats the CANCEL, the
    // INVITE's challenge can come before the CANCEL's 200.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((final_to.empty() || !cancel_answered) && std::chrono::steady_clock::now() < until) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            continue;
        const std::string text(buffer, size_t(n));
        const std::string status = text.substr(8, 3);
        const size_t cseq = text.find("CSeq: 1 ");
        const std::string method = cseq == std::string::npos ? "" : text.substr(cseq + 8, text.find("\r\n", cseq) - cseq - 8);
        answers.push_back(status + " " + method);
        if (method == "CANCEL" && status[0] != '1')
            cancel_answered = true;
        if (method == "INVITE" && status[0] != '1') {
            const size_t to = text.find("\r\nTo: ");
            final_to = text.substr(to + 6, text.find("\r\n", to + 6) - to - 6);
        }
    }
    if (!final_to.empty()) {
        const std::string tag = final_to.substr(final_to.find('>') + 1);
        const std::string ack = request("ACK", tag, "");
        sendto(fd, ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    }
    close(fd);
    return answers;
}

// A CANCEL at any moment of the attempt gets 200, and the INVITE 487:
// sent together with the INVITE (the call not yet taken in), and a moment
// after the 100 of the authenticated INVITE while B's phone takes the
// INVITE without a word.
TEST_F(unreached_callee, a_cancel_at_any_moment_of_the_attempt_gets_200_and_the_invite_487)
{
    ASSERT_GT(prepare({}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    // B's phone: a socket that takes every request and never answers.
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);
    const int silent = bound_udp_socket(phone_b);
    ASSERT_GE(silent, 0);

    // Before the caller was checked: 200 and 487, nothing else final. Only
    // when the check beat the CANCEL did the INVITE get its challenge
    // first; the CANCEL of a finished transaction then gets 200 alone.
    const std::vector<std::string> answers = invite_and_cancel_at_once(sip_port);
    std::string all;
    for (const std::string& a : answers)
        all += a + "\n";
    std::vector<std::string> finals;
    for (const std::string& a : answers)
        if (a[0] != '1')
            finals.push_back(a);
    const bool challenged_first = !finals.empty() && (finals[0] == "407 INVITE" || finals[0] == "401 INVITE");
    if (challenged_first) {
        EXPECT_EQ(finals, (std::vector<std::string>{finals[0], "200 CANCEL"})) << all << output();
    } else {
        EXPECT_EQ(finals, (std::vector<std::string>{"200 CANCEL", "487 INVITE"})) << all << output();
        EXPECT_TRUE(served_pbx::output_has("INVITE cancelled before the call was taken in", 30000)) << output();
    }

    const outcome o = call("caller_cancels_after_trying.xml", "41");
    EXPECT_TRUE(o.passed) << o.output << output();
    EXPECT_NE(o.output.find("cancel answered"), std::string::npos) << o.output;
    EXPECT_EQ(o.final_code, 487) << o.output;
    close(silent);
    expect_nothing_left_unanswered(server);
}

// B rings and never answers: after B's no-answer time (short here) the
// ringing phone is cancelled and A's call takes the outcome: without
// camp-on and mailbox the refusal 408; with camp-on the callback offer,
// for which A is answered and which ends the call with a BYE when no key
// comes (after its 30 s); with a mailbox an answer, the greeting and a
// recording of at most a second, after which the mailbox waits 30 s for a
// key and ends the call with a BYE. B refusing with 503 gets the
// unavailable outcome, the mailbox, at once (A hangs up: the mailbox's
// wait is the row before's). Nothing stays up. Each row is a test of its
// own, so that the waits run side by side.
namespace {

struct unreached_row {
    const char* what;
    const char* camp_enabled;
    std::map<std::string, std::string> cells;
    const char* phone;
    const char* caller;   // "phone_call_until_bye.xml": the program ends the call
    int code;
    double limit_s;
    const char* history;  // the head of B's call history afterwards
};

const char* const missed_once = "{\"total\":1,\"missed\":1, m/";

const unreached_row unreached_rows[] = {
    {"no_answer_no_mailbox", "false", {{"mb_enable", "false"}, {"cfn_timeout", "3"}}, "phone_cancelled.xml",
     "phone_call_until_bye.xml", 408, 25, missed_once},
    {"no_answer_callback_offer", "", {{"mb_enable", "false"}, {"cfn_timeout", "3"}}, "phone_cancelled.xml",
     "phone_call_until_bye.xml", 200, 3 + offer_timeout_s + 25, missed_once},
    // The caller left a message: the missed call counts as seen.
    {"no_answer_mailbox", "false", {{"mb_enable", ""}, {"cfn_timeout", "3"}, {"mb_timeout", "3"}},
     "phone_cancelled.xml", "phone_call_until_bye.xml", 200, 75, "{\"total\":1,\"missed\":0, m/true"},
    // The phone itself turned the call away; the mailbox took it at once.
    {"refused_with_503", "", {{"mb_enable", ""}, {"cfn_timeout", "3"}, {"mb_timeout", "30"}},
     "extcall_trunk_503_uas.xml", "phone_call.xml", 200, 45, "{\"total\":1,\"missed\":0, r/"},
};

// The row's name in the test's listing.
void PrintTo(const unreached_row& r, std::ostream* out)
{
    *out << r.what;
}

class unreached_outcome : public unreached_callee, public ::testing::WithParamInterface<unreached_row> {};

}  // namespace

TEST_P(unreached_outcome, a_callee_that_never_answers_or_refuses_ends_the_attempt)
{
    const unreached_row& r = GetParam();
    const int domain = prepare({});
    ASSERT_GT(domain, 0);
    const int b_row = extension_row(domain, "41");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_http(server));
    ASSERT_TRUE(server.set_cell("domains", domain, "max_mb_duration", "1"));
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);
    ASSERT_TRUE(server.set_cell("domains", domain, "camp_enabled", r.camp_enabled));
    for (const auto& [column, value] : r.cells)
        ASSERT_TRUE(server.set_cell("extensions", b_row, column, value));
    auto b = phone(r.phone, phone_b, free_udp_port(), "phone-b.log");
    const outcome o = call(r.caller, "41");
    b->join();
    EXPECT_TRUE(o.passed) << o.output << output();
    EXPECT_EQ(o.final_code, r.code) << o.output << output();
    if (std::string(r.caller) == "phone_call_until_bye.xml" && r.code == 200) {
        EXPECT_NE(o.output.find("ended by the server"), std::string::npos) << o.output;
    }
    EXPECT_LT(o.seconds, r.limit_s) << o.output;
    EXPECT_TRUE(b->passed()) << b->output << read_whole("phone-b.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; }, 60000));
    // A refused call's record has no answer time: nobody answered it.
    const auto records = server.records("cdr");
    ASSERT_FALSE(records.empty());
    if (r.code != 200) {
        EXPECT_EQ(cell(records.back(), "t1"), "");
    }
    EXPECT_EQ(history_of_41(server), r.history) << output();
}

INSTANTIATE_TEST_SUITE_P(rows, unreached_outcome, ::testing::ValuesIn(unreached_rows),
                         [](const ::testing::TestParamInfo<unreached_row>& info) { return std::string(info.param.what); });

// A BYE that names the Call-ID of a phone's registration finds no dialog
// there: 481, like any BYE without a call.
TEST_F(unreached_callee, a_bye_on_a_registrations_call_id_gets_481)
{
    ASSERT_GT(prepare({}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone = free_udp_port();
    const std::string out = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_register.xml -s 41 -au 41 -ap secret-41 -key domain example.com -key expires 300 -cid_str "
        "reg-bye@test -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(phone) +
        " -recv_timeout 30000 -timeout 60s -nostdin 2>&1; echo \"exit=$?\"");
    ASSERT_NE(out.find("exit=0"), std::string::npos) << out;

    const int fd = bound_udp_socket(phone);
    ASSERT_GE(fd, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(sip_port));
    const std::string me = "127.0.0.1:" + std::to_string(phone);
    const std::string bye = "BYE sip:40@example.com SIP/2.0\r\nVia: SIP/2.0/UDP " + me +
                            ";branch=z9hG4bK-regbye\r\nFrom: <sip:41@example.com>;tag=1\r\nTo: "
                            "<sip:41@example.com>;tag=2\r\nCall-ID: reg-bye@test\r\nCSeq: 9 BYE\r\n"
                            "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    std::string answer;
    for (int i = 0; i < 30 && answer.empty(); i++) {
        sendto(fd, bye.data(), bye.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1)
            continue;
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            answer.assign(buffer, size_t(n));
    }
    close(fd);
    EXPECT_EQ(answer.rfind("SIP/2.0 481 Call/Transaction Does Not Exist\r\n", 0), 0u) << answer << output();
}
