// Subscriptions through the whole program, written by hand from a socket
// of loopback: extension 40 subscribes to the message-waiting state of its
// own mailbox and to the dialog state of extension 41, passing the digest
// challenge. The program grants at most what was asked, refuses less than
// its minimum with 423, and ends a subscription asked with Expires 0 with
// a NOTIFY whose state is terminated.
#include <string>
#include <vector>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sip_digest_answer.h"
#include "sip_udp_socket.h"
#include "sipp_road_fixture.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// One subscriber on its own socket, its dialog's requests numbered in
// order.
class subscriber {
public:
    subscriber(int server_port, std::string event, std::string target)
        : socket(server_port), event(std::move(event)), target(std::move(target))
    {
    }

    // A SUBSCRIBE of the dialog with the expiry; the first one carries no To
    // tag, later ones the tag the program gave.
    std::string subscribe(const std::string& expires, const std::string& authorization = "")
    {
        const std::string me = "127.0.0.1:" + std::to_string(socket.local_port);
        const std::string n = std::to_string(cseq++);
        const std::string accept = event == "dialog" ? "application/dialog-info+xml"
                                                     : "application/simple-message-summary";
        return "SUBSCRIBE " + uri() + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-" + call_id() + "-" + n +
               "\r\nFrom: <sip:40@example.com>;tag=watcher\r\nTo: <sip:" + target +
               "@example.com>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\nCall-ID: " + call_id() +
               "\r\nCSeq: " + n + " SUBSCRIBE\r\nContact: <sip:40@" + me +
               ">\r\nEvent: " + event + "\r\nAccept: " + accept + "\r\n" + authorization +
               "Max-Forwards: 70\r\nExpires: " + expires + "\r\nContent-Length: 0\r\n\r\n";
    }
    std::string uri() const { return "sip:" + target + "@example.com"; }
    std::string call_id() const { return "sub-" + event + "-" + target + "@test"; }

    // Sends and gives the final answer to it; every NOTIFY that comes
    // meanwhile is answered 200 and kept in notifies.
    std::string request(const std::string& text)
    {
        socket.send_text(text);
        std::string answer;
        wait_until(
            [&] {
                const std::string got = socket.receive(200);
                take(got);
                if (got.rfind("SIP/2.0 ", 0) == 0 && got.rfind("SIP/2.0 1", 0) != 0)
                    answer = got;
                return !answer.empty();
            },
            60000);
        // Only a 2xx makes the dialog; a refused SUBSCRIBE is asked again
        // as a new one.
        const std::string tag = sip_header(answer, "To");
        const size_t at = tag.find(";tag=");
        if (answer.rfind("SIP/2.0 2", 0) == 0 && at != std::string::npos && to_tag.empty())
            to_tag = tag.substr(at + 5);
        return answer;
    }
    // Waits for a NOTIFY whose Subscription-State begins with the text.
    bool notified(const std::string& state, int limit_ms)
    {
        return wait_until(
            [&] {
                take(socket.receive(200));
                for (const std::string& n : notifies)
                    if (sip_header(n, "Subscription-State").rfind(state, 0) == 0)
                        return true;
                return false;
            },
            limit_ms);
    }
    // The SUBSCRIBE with the expiry, challenged and answered with 40's
    // password; the final answer.
    std::string subscribe_with_digest(const std::string& expires)
    {
        std::string answer = request(subscribe(expires));
        if (answer.rfind("SIP/2.0 401 ", 0) == 0)
            answer = request(subscribe(expires, digest_authorization(answer, "SUBSCRIBE", uri(), "40", "secret-40")));
        return answer;
    }

    sip_udp_socket socket;
    std::vector<std::string> notifies;

private:
    void take(const std::string& got)
    {
        if (got.rfind("NOTIFY ", 0) != 0)
            return;
        notifies.push_back(got);
        std::string ok = "SIP/2.0 200 OK\r\n";
        for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"})
            ok += std::string(name) + ": " + sip_header(got, name) + "\r\n";
        socket.send_text(ok + "Content-Length: 0\r\n\r\n");
    }

    std::string event;
    std::string target;
    std::string to_tag;
    int cseq = 1;
};

using subscription_program = sipp_road_test;

}  // namespace

TEST_F(subscription_program, subscriptions_get_at_most_what_they_ask_and_end_with_a_terminating_notify)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    struct row {
        const char* event;
        const char* target;
    };
    for (const row& r : {row{"message-summary", "40"}, row{"dialog", "41"}}) {
        SCOPED_TRACE(r.event);
        subscriber s(sip_port, r.event, r.target);
        ASSERT_GE(s.socket.fd, 0);

        // Less than the minimum (30 seconds) is refused with the minimum.
        std::string answer = s.subscribe_with_digest("10");
        ASSERT_EQ(answer.rfind("SIP/2.0 423 ", 0), 0u) << answer << output();
        EXPECT_EQ(sip_header(answer, "Min-Expires"), "30") << answer;

        // 60 seconds asked: granted at most 60 (the program tells a little
        // less, so that subscribers refresh apart), and active.
        answer = s.request(s.subscribe("60"));
        if (answer.rfind("SIP/2.0 401 ", 0) == 0)
            answer = s.request(s.subscribe("60", digest_authorization(answer, "SUBSCRIBE", s.uri(), "40", "secret-40")));
        ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << output();
        const int granted = std::stoi(sip_header(answer, "Expires"));
        EXPECT_LE(granted, 60) << answer;
        EXPECT_GE(granted, 58) << answer;
        EXPECT_TRUE(s.notified("active;expires=", 60000)) << output();

        // The same again as a refresh (the program may answer it itself):
        // still no more than asked.
        answer = s.request(s.subscribe("60"));
        ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer;
        EXPECT_LE(std::stoi(sip_header(answer, "Expires")), 60) << answer;

        // Expires 0 ends it: granted 0, and a NOTIFY that says so.
        s.notifies.clear();
        answer = s.request(s.subscribe("0"));
        ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer;
        EXPECT_EQ(sip_header(answer, "Expires"), "0") << answer;
        EXPECT_TRUE(s.notified("terminated", 60000)) << output();
        for (const std::string& n : s.notifies)
            if (sip_header(n, "Subscription-State").rfind("terminated", 0) == 0) {
                EXPECT_EQ(sip_header(n, "Event"), r.event) << n;
                EXPECT_EQ(sip_header(n, "Call-ID"), s.call_id()) << n;
            }
    }
    EXPECT_EQ(server.row_count("registrations"), 0);
}

// The do-not-disturb lamp of another extension (the DND code and its
// number) is told that extension's state at once, as the program itself
// decides it: lit only while its "dnd" is "true". An extension that never
// touched its DND ("dnd" empty) rings as usual, and its lamp is dark.
TEST_F(subscription_program, a_dnd_lamp_is_lit_only_while_the_extension_is_in_dnd)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}, {"43", "secret-43", ""}},
        {}, {{"code_dndt", "*606"}});
    ASSERT_GT(domain, 0);
    struct row {
        const char* user;
        const char* dnd;
        bool lit;
    };
    const row rows[] = {{"41", "", false}, {"42", "false", false}, {"43", "true", true}};
    ctrl_run_mutex.lock("subscription_program", 1);
    for (const row& r : rows)
        tbl_extensions.set(tbl_users.get(find_account(domain, str(r.user)), col::users::id).to_int(), str("dnd"),
                           str(r.dnd), save::now);
    ctrl_run_mutex.unlock("subscription_program", 2);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    for (const row& r : rows) {
        SCOPED_TRACE(r.user);
        subscriber s(sip_port, "dialog", std::string("*606") + r.user);
        ASSERT_GE(s.socket.fd, 0);
        const std::string answer = s.subscribe_with_digest("600");
        ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << output();
        ASSERT_TRUE(s.notified("active", 60000)) << output();
        const std::string& body = s.notifies.front();
        EXPECT_NE(body.find("entity=\"sip:*606" + std::string(r.user) + "@example.com\""), std::string::npos) << body;
        EXPECT_EQ(body.find("<dialog id=\"1\">") != std::string::npos, r.lit) << body;
        EXPECT_EQ(body.find("<state>confirmed</state>") != std::string::npos, r.lit) << body;
        s.notifies.clear();
        ASSERT_EQ(s.request(s.subscribe("0")).rfind("SIP/2.0 200 ", 0), 0u);
    }
}

// The forwarding lamp watches the subscriber's own forwarding of all
// calls, whether it names the code alone or the code and the forwarding
// target (as phones write the key): 40, who forwards to 41, is told at
// once, in both forms, that its forwarding is on.
TEST_F(subscription_program, a_forwarding_lamp_is_told_the_subscribers_forwarding_at_once)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                           {{"code_cfat", "*64"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("subscription_program", 3);
    tbl_extensions.set(tbl_users.get(find_account(domain, str("40")), col::users::id).to_int(), str("cfa"), str("41"),
                       save::now);
    ctrl_run_mutex.unlock("subscription_program", 4);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    for (const char* target : {"*64", "*6441"}) {
        SCOPED_TRACE(target);
        subscriber s(sip_port, "dialog", target);
        ASSERT_GE(s.socket.fd, 0);
        const std::string answer = s.subscribe_with_digest("600");
        ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << output();
        ASSERT_TRUE(s.notified("active", 60000)) << output();
        const std::string& body = s.notifies.front();
        EXPECT_NE(body.find("entity=\"sip:" + std::string(target) + "@example.com\""), std::string::npos) << body;
        EXPECT_NE(body.find("<dialog id=\"1\">"), std::string::npos) << body;
        EXPECT_NE(body.find("<local><identity display-name=\"40\">sip:40@example.com</identity></local>"),
                  std::string::npos)
            << body;
        s.notifies.clear();
        ASSERT_EQ(s.request(s.subscribe("0")).rfind("SIP/2.0 200 ", 0), 0u);
    }
}

// A key whose code gives the account no state to show (the agent log-in
// code followed by an extension, which is no queue) is still a key the
// program accepted: the phone is told at once that it is dark, with a
// document without dialogs, as every accepted subscription is told its
// state; an unanswered key would stay unknown and be asked for again and
// again.
TEST_F(subscription_program, a_key_without_a_state_is_told_at_once_that_it_is_dark)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                  {{"code_agent_toggle", "*605"}}),
              0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    subscriber s(sip_port, "dialog", "*60541");
    ASSERT_GE(s.socket.fd, 0);
    const std::string answer = s.subscribe_with_digest("600");
    ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer << output();
    ASSERT_TRUE(s.notified("active", 60000)) << output();
    const std::string& notify = s.notifies.front();
    EXPECT_EQ(sip_header(notify, "Event"), "dialog") << notify;
    EXPECT_NE(notify.find("<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\""), std::string::npos) << notify;
    EXPECT_NE(notify.find("entity=\"sip:*60541@example.com\""), std::string::npos) << notify;
    EXPECT_EQ(notify.find("<dialog "), std::string::npos) << notify;
    s.notifies.clear();
    ASSERT_EQ(s.request(s.subscribe("0")).rfind("SIP/2.0 200 ", 0), 0u);
}
