// The mail queue through the whole program: rows of table "emails" left in
// the folder before the start are delivered by the started program to a
// real SMTP server (aiosmtpd on loopback) and their rows go; a server that
// refuses the recipient gets its e-mail back in the queue with the attempt
// counted; the administrator's e-mail status and the system status show
// both. A server that does not answer holds up no other server's mail left
// from before the start.
#include <memory>
#include <string>

#include "core/mutex.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "pbx/mail/email_records.h"
#include "system/smtp_peer.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class mail_queue_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // One stored e-mail for the server text, as the composer leaves it.
    static void store(const std::string& server_text, const std::string& to)
    {
        queued_email e;
        e.body = str("A queued message.\r\n");
        e.addresses = {{str("From"), str("<pbx@example.com>")}, {str("To"), str(("<" + to + ">").c_str())}};
        e.headers = {{str("From"), str("<pbx@example.com>")}, {str("To"), str(to.c_str())},
                     {str("Subject"), str("Queued before the start")}};
        e.recipients = {str(("<" + to + ">").c_str())};
        ctrl_run_mutex.lock("mail_queue_program", 1);
        EXPECT_GT(e.save(str(server_text.c_str())), 0);
        tbl_emails.flush();
        ctrl_run_mutex.unlock("mail_queue_program", 2);
    }

    std::vector<std::map<std::string, std::string>> rows_of(const std::string& server_text)
    {
        std::vector<std::map<std::string, std::string>> out;
        for (const auto& row : server->records("emails"))
            if (row.count("adr") && row.at("adr") == server_text)
                out.push_back(row);
        return out;
    }

    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
};

TEST_F(mail_queue_program, stored_emails_are_delivered_or_counted_and_shown)
{
    // The program's child is forked before the peers start their threads
    // (a process with threads cannot fork a child that starts its own
    // under ThreadSanitizer).
    server = std::make_unique<served_pbx>([] {});
    smtp_peer accepting("accepting", "");
    smtp_peer refusing("refusing", "refuse-rcpt");
    ASSERT_FALSE(accepting.port.empty());
    ASSERT_FALSE(refusing.port.empty());
    ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    store(accepting.server(), "ann@example.com");
    store(refusing.server(), "bob@example.com");
    std::string why;
    ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why, "<email_retry>5</email_retry>")) << why;

    ASSERT_TRUE(wait_until([&] { return accepting.record().find("to=ann@example.com") != std::string::npos; }, 90000))
        << accepting.record() << read_whole("output.txt");
    EXPECT_NE(accepting.record().find("Subject:Queued before the start"), std::string::npos);
    ASSERT_TRUE(wait_until([&] { return rows_of(accepting.server()).empty(); }, 60000));

    // The other server's row was started at once too: refused, it is
    // written again with the attempt counted.
    std::vector<std::map<std::string, std::string>> rows;
    ASSERT_TRUE(wait_until(
        [&] {
            rows = rows_of(refusing.server());
            return rows.size() == 1 && rows[0]["retry"] == "1";
        },
        90000))
        << refusing.record() << read_whole("output.txt");
    EXPECT_NE(refusing.record().find("RCPT bob@example.com"), std::string::npos);

    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/testemail"}), "200");
    const std::string status = rest_answer();
    EXPECT_NE(status.find("{\"name\":\"" + refusing.server() + "\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"pending\":1"), std::string::npos) << status;
    EXPECT_EQ(status.find(accepting.server()), std::string::npos) << status;

    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/status"}), "200");
    const std::string overview = rest_answer();
    EXPECT_NE(overview.find("\"email_sent\":1,\"email_rejected\":0"), std::string::npos) << overview;
    EXPECT_TRUE(served_pbx::output_has("Sent email to <ann@example.com>", 30000));
    EXPECT_TRUE(served_pbx::output_has("1 retries to <bob@example.com>", 30000));
}

// Rows of two servers left from before the start, the older one for a
// server where nothing listens: the other server's mail goes at once,
// while the first stays queued for its next attempts.
TEST_F(mail_queue_program, a_server_that_does_not_answer_holds_up_no_other_server)
{
    server = std::make_unique<served_pbx>([] {});
    smtp_peer accepting("behind", "");
    ASSERT_FALSE(accepting.port.empty());
    ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    const std::string silent = "127.0.0.1:1";
    store(silent, "cat@example.com");
    store(accepting.server(), "dan@example.com");
    std::string why;
    ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why, "<email_retry>20</email_retry>")) << why;

    ASSERT_TRUE(wait_until([&] { return accepting.record().find("to=dan@example.com") != std::string::npos; }, 120000))
        << accepting.record() << read_whole("output.txt");
    ASSERT_TRUE(wait_until([&] { return rows_of(accepting.server()).empty(); }, 60000));
    EXPECT_TRUE(served_pbx::output_has("Sent email to <dan@example.com>", 30000));
    const auto waiting = rows_of(silent);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_NE(waiting[0].at("to").find("cat@example.com"), std::string::npos);
}

// A mail server that is down refuses the connection: the log says so,
// with the system's reason, and does not tell of a connection made.
TEST_F(mail_queue_program, a_refused_connection_is_logged_as_one)
{
    server = std::make_unique<served_pbx>([] {});
    ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    // A port that nothing listens on.
    const int port = reserved_test_port();
    const std::string down = "127.0.0.1:" + std::to_string(port);
    store(down, "eve@example.com");
    std::string why;
    ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why, "<email_retry>20</email_retry>")) << why;
    ASSERT_TRUE(served_pbx::output_has(down + ": Could not connect to " + down + ": Connection refused", 120000))
        << read_whole("output.txt");
    EXPECT_EQ(read_whole("output.txt").find(down + ": Connected"), std::string::npos) << read_whole("output.txt");
    const auto waiting = rows_of(down);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_NE(waiting[0].at("to").find("eve@example.com"), std::string::npos);
}

// A greylisting server that answers with bare codes ("250"): the first
// e-mail goes, the second meets the greylisting and is tried again by the
// timer, not at once after the server's close, and then goes too.
TEST_F(mail_queue_program, a_greylisted_email_is_tried_again_after_a_wait)
{
    server = std::make_unique<served_pbx>([] {});
    smtp_peer peer("greylisting", "greylist=20 bare-replies");
    ASSERT_FALSE(peer.port.empty());
    ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    store(peer.server(), "ann@example.com");
    store(peer.server(), "grey-bob@example.com");
    std::string why;
    ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why, "<email_retry>5</email_retry>")) << why;

    ASSERT_TRUE(wait_until([&] { return peer.record().find("to=ann@example.com") != std::string::npos; }, 90000))
        << peer.record() << read_whole("output.txt");
    EXPECT_TRUE(served_pbx::output_has("1 retries to <grey-bob@example.com>", 60000)) << peer.record();
    ASSERT_TRUE(wait_until([&] { return peer.record().find("to=grey-bob@example.com") != std::string::npos; },
                           180000))
        << peer.record() << read_whole("output.txt");
    const std::string record = peer.record();
    size_t attempts = 0;
    for (size_t at = record.find("RCPT grey-bob@example.com"); at != std::string::npos;
         at = record.find("RCPT grey-bob@example.com", at + 1))
        attempts++;
    EXPECT_EQ(attempts, 2u) << record;
    EXPECT_FALSE(served_pbx::output_has("Dropping email to <grey-bob@example.com>", 0));
    ASSERT_TRUE(wait_until([&] { return rows_of(peer.server()).empty(); }, 60000));
}

} // namespace
