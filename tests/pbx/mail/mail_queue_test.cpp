// The mail queue and SMTP client against a real SMTP server (aiosmtpd, on a
// loopback port): plain delivery, STARTTLS with AUTH PLAIN or LOGIN,
// refusals counted and retried until dropped, two e-mails of one server in
// turn, the status JSON and the refusals at queueing. The test drives the
// main loop's two steps itself, under the control lock.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/mutex.h"
#include "core/tlv_message.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "net/poll_set.h"
#include "system/program_runner.h"
#include "server/dns_lookup.h"
#include "pbx/mail/email_templates.h"
#include "pbx/mail/mail_queue.h"
#include "system/smtp_peer.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }

class mail_queue_test : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        declare_tables();
        ctrl_run_mutex.lock("mail_queue_test", 1);
        tbl_emails.clear();
        smtp_clients.clear();
        emails_sent = 0;
        emails_dropped = 0;
        ctrl_write_registry(setting::email_certs, str("false"), false);
        ctrl_write_registry(setting::smtp_starttls, str("true"), false);
    }
    void TearDown() override
    {
        smtp_clients.clear();
        tbl_emails.clear();
        ctrl_run_mutex.unlock("mail_queue_test", 2);
        system_test::TearDown();
    }

    // Runs the main loop's client steps until done holds; false after the
    // limit (generous: the machine may be loaded).
    static bool pump_until(const std::function<bool()>& done, int limit_ms = 60000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            poll_set set;
            smtp_clients_add_to_poll(set);
            ctrl_run_mutex.unlock("mail_queue_test", 3);
            set.wait(100);
            ctrl_run_mutex.lock("mail_queue_test", 4);
            smtp_clients_serve(set, time_ns::now());
        }
        return true;
    }

    static queued_email mail(const std::string& to, const std::string& subject)
    {
        queued_email e;
        e.body = str("Hello.\r\n..a line that began with a dot\r\nBye.\r\n");
        e.addresses = {{str("From"), str("<pbx@example.com>")}, {str("To"), str(("<" + to + ">").c_str())}};
        e.headers = {{str("From"), str("PBX <pbx@example.com>")},
                     {str("To"), str(to.c_str())},
                     {str("Subject"), str(subject.c_str())},
                     {str("-internal"), str("kept from the wire")},
                     {str("-template"), str("email_off_the_wire.htm")},
                     {str("sms"), str("kept from the wire")}};
        e.recipients = {str(("<" + to + ">").c_str())};
        return e;
    }

    static int count_of(const std::string& all, const std::string& part)
    {
        int n = 0;
        for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1))
            n++;
        return n;
    }
};

TEST_F(mail_queue_test, a_plain_delivery_sends_the_message_and_deletes_its_row)
{
    smtp_peer peer("plain", "");
    ASSERT_FALSE(peer.port.empty());
    const str server(peer.server().c_str());
    queue_email(smtp_client_for(server), mail("ann@example.com", "Plain test"));
    EXPECT_EQ(tbl_emails.size(), 1);
    ASSERT_TRUE(pump_until([&] { return emails_sent == 1 && smtp_clients.empty(); })) << peer.record();
    EXPECT_EQ(tbl_emails.size(), 0);
    const std::string record = peer.record();
    EXPECT_NE(record.find("EHLO localhost\n"), std::string::npos) << record;
    EXPECT_NE(record.find("message from=pbx@example.com to=ann@example.com tls=no auth=no"), std::string::npos)
        << record;
    EXPECT_NE(record.find("Subject:Plain test\r\n"), std::string::npos) << record;
    EXPECT_NE(record.find("To:ann@example.com\r\n"), std::string::npos) << record;
    EXPECT_NE(record.find("MIME-Version:1.0\r\n"), std::string::npos) << record;
    EXPECT_NE(record.find("Content-Length:"), std::string::npos) << record;
    EXPECT_NE(record.find("\nDate:"), std::string::npos) << record;
    // The server undoes the dot doubling of the stored body.
    EXPECT_NE(record.find("\n.a line that began with a dot\r\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("kept from the wire"), std::string::npos) << record;
    EXPECT_EQ(record.find("email_off_the_wire"), std::string::npos) << record;
    EXPECT_EQ(record.find("\nAUTH "), std::string::npos) << record;
    EXPECT_TRUE(log_contains("Sent email to <ann@example.com>"));
    EXPECT_TRUE(log_contains("Closing connection " + peer.server()));
}

TEST_F(mail_queue_test, starttls_and_authentication_with_each_mechanism)
{
    ASSERT_EQ(run_command("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
                          "-subj /CN=localhost 2>/dev/null && echo made"),
              "made\n");
    const struct {
        const char* name;
        const char* options;
        const char* auth_line;
    } rows[] = {
        {"plainauth", "", "AUTH PLAIN ok"},
        {"loginauth", " login-only", "AUTH LOGIN ok"},
    };
    int sent = 0;
    for (const auto& r : rows) {
        smtp_peer peer(r.name, "tls=cert.pem,key.pem auth=mailer:s3cret-pass" + std::string(r.options));
        ASSERT_FALSE(peer.port.empty()) << r.name;
        ctrl_write_registry(setting::email_user, str("mailer"), false);
        ctrl_write_registry(setting::email_pass, str("s3cret-pass"), false);
        queue_email(smtp_client_for(str(peer.server().c_str())), mail("bob@example.com", "Secure test"));
        sent++;
        ASSERT_TRUE(pump_until([&] { return emails_sent == sent && smtp_clients.empty(); })) << peer.record();
        const std::string record = peer.record();
        EXPECT_NE(record.find("EHLO localhost\n"), std::string::npos) << record;
        EXPECT_NE(record.find("EHLO localhost tls\n"), std::string::npos) << record;
        EXPECT_NE(record.find(r.auth_line), std::string::npos) << record;
        EXPECT_NE(record.find("message from=pbx@example.com to=bob@example.com tls=yes auth=yes"), std::string::npos)
            << record;
    }
    // The password and its AUTH encodings never reach the log.
    for (const std::string& line : log_texts()) {
        EXPECT_EQ(line.find("s3cret-pass"), std::string::npos) << line;
        EXPECT_EQ(line.find("czNjcmV0LXBhc3M"), std::string::npos) << line;
        EXPECT_EQ(line.find("AG1haWxlcgBzM2NyZXQtcGFzcw"), std::string::npos) << line;
    }
}

// TLS mode "tls": the connection speaks TLS from its first byte, and the
// server's AUTH (offered only inside TLS) is used.
TEST_F(mail_queue_test, tls_from_the_first_byte)
{
    ASSERT_EQ(run_command("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
                          "-subj /CN=localhost 2>/dev/null && echo made"),
              "made\n");
    smtp_peer peer("implicit", "implicit-tls=cert.pem,key.pem auth=mailer:s3cret-pass");
    ASSERT_FALSE(peer.port.empty());
    ctrl_write_registry(setting::smtp_starttls, str("tls"), false);
    ctrl_write_registry(setting::email_user, str("mailer"), false);
    ctrl_write_registry(setting::email_pass, str("s3cret-pass"), false);
    queue_email(smtp_client_for(str(peer.server().c_str())), mail("ida@example.com", "Implicit TLS"));
    ASSERT_TRUE(pump_until([&] { return emails_sent == 1 && smtp_clients.empty(); })) << peer.record();
    const std::string record = peer.record();
    EXPECT_NE(record.find("EHLO localhost tls\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("STARTTLS"), std::string::npos) << record;
    EXPECT_NE(record.find("AUTH PLAIN ok"), std::string::npos) << record;
    EXPECT_NE(record.find("message from=pbx@example.com to=ida@example.com tls=yes auth=yes"), std::string::npos)
        << record;
}

// Every refused RCPT TO counts an attempt: the e-mail goes to a new row at
// the back with the count, and the third failure drops it.
TEST_F(mail_queue_test, refusals_are_counted_retried_and_dropped_at_the_limit)
{
    smtp_peer peer("refusing", "refuse-rcpt");
    ASSERT_FALSE(peer.port.empty());
    ctrl_write_registry(setting::email_retry, str("3"), false);
    const str server(peer.server().c_str());
    smtp_client& client = smtp_client_for(server);
    queue_email(client, mail("carl@example.com", "Refused"));
    const int first_row = tbl_emails.first();
    ASSERT_TRUE(pump_until([&] { return client.state == smtp_idle && client.socket.get_fd() < 0; }))
        << peer.record();
    ASSERT_EQ(tbl_emails.size(), 1);
    const int second_row = tbl_emails.first();
    EXPECT_GT(second_row, first_row);
    EXPECT_EQ(text(tbl_emails.get(second_row, col::emails::retry)), "1");
    EXPECT_EQ(text(tbl_emails.get(second_row, col::emails::adr)), peer.server());
    EXPECT_TRUE(log_contains("SMTP Server returned 550"));
    EXPECT_TRUE(log_contains("1 retries to <carl@example.com>")) << [] {
        std::string all;
        for (const auto& l : log_texts())
            all += l + "\n";
        return all;
    }();
    EXPECT_EQ(text(smtp_status_json()),
              "[{\"name\":\"" + peer.server() + "\",\"state\":\"idle\",\"address\":\"127.0.0.1\",\"port\":" +
                  peer.port + ",\"pending\":1,\"next\":null}]");

    // The client's timer (what the job thread would run) starts the e-mail
    // put back; two more refusals reach the limit.
    for (int attempt = 2; attempt <= 3; attempt++) {
        smtp_retry_timeout(server);
        ASSERT_TRUE(pump_until([&] { return client.state == smtp_idle && client.socket.get_fd() < 0; }))
            << peer.record();
    }
    EXPECT_EQ(count_of(peer.record(), "RCPT carl@example.com"), 3);
    EXPECT_TRUE(log_contains("2 retries to <carl@example.com>"));
    EXPECT_TRUE(log_contains("Dropping email to <carl@example.com> after 3 retries"));
    EXPECT_EQ(emails_dropped, 1);
    EXPECT_EQ(emails_sent, 0);
    EXPECT_EQ(tbl_emails.size(), 0);
    ASSERT_TRUE(pump_until([&] { return smtp_clients.empty(); }));
}

TEST_F(mail_queue_test, two_emails_of_one_server_go_in_turn)
{
    smtp_peer peer("turns", "");
    ASSERT_FALSE(peer.port.empty());
    smtp_client& client = smtp_client_for(str(peer.server().c_str()));
    queue_email(client, mail("first@example.com", "One"));
    queue_email(client, mail("second@example.com", "Two"));
    EXPECT_TRUE(log_contains(peer.server() + ": Scheduling email to <first@example.com>"));
    EXPECT_TRUE(log_contains(peer.server() + ": Adding email to <second@example.com>"));
    EXPECT_EQ(client.pending_count(), 2);
    ASSERT_TRUE(pump_until([&] { return emails_sent == 2 && smtp_clients.empty(); })) << peer.record();
    const std::string record = peer.record();
    EXPECT_LT(record.find("to=first@example.com"), record.find("to=second@example.com")) << record;
    EXPECT_EQ(count_of(record, "connection\n"), 2) << record;
}

TEST_F(mail_queue_test, status_of_an_idle_client_and_its_removal)
{
    smtp_client_for(str("127.0.0.1:9"));
    EXPECT_EQ(text(smtp_status_json()),
              "[{\"name\":\"127.0.0.1:9\",\"state\":\"idle\",\"address\":\"\",\"port\":0,\"pending\":0,"
              "\"next\":null}]");
    poll_set set;
    smtp_clients_add_to_poll(set);
    EXPECT_EQ(text(smtp_status_json()), "[]");
    EXPECT_TRUE(log_contains("Closing connection 127.0.0.1:9"));
}

TEST_F(mail_queue_test, what_cannot_be_sent_safely_is_refused_at_queueing)
{
    smtp_client& client = smtp_client_for(str("127.0.0.1:9"));
    // A client that is busy only stores what it is given.
    client.state = smtp_dns;
    queued_email big = mail("dan@example.com", "Big");
    while (big.headers.size() < 1001)
        big.headers.push_back({str("X-Filler"), str("x")});
    queue_email(client, big);
    EXPECT_TRUE(log_contains("127.0.0.1:9: Email too big"));
    EXPECT_EQ(tbl_emails.size(), 0);
    big.headers.pop_back();
    queue_email(client, big);
    EXPECT_EQ(tbl_emails.size(), 1);

    const struct {
        const char* label;
        std::function<void(queued_email&)> spoil;
        const char* line;
    } rows[] = {
        {"header name", [](queued_email& e) { e.headers.push_back({str("X\r\nBcc"), str("eve@example.com")}); },
         "Email header name refused"},
        {"colon", [](queued_email& e) { e.headers.push_back({str("Bcc:"), str("x")}); }, "Email header name refused"},
        {"address", [](queued_email& e) { e.addresses.push_back({str("To"), str("<a@b>\r\nRCPT TO:<eve@c>")}); },
         "Email address refused"},
        {"body", [](queued_email& e) { e.body = str("Hi\r\n.\r\nMAIL FROM:<eve@c>\r\n"); }, "Email body refused"},
    };
    for (const auto& r : rows) {
        queued_email e = mail("dan@example.com", "Spoiled");
        r.spoil(e);
        queue_email(client, e);
        EXPECT_TRUE(log_contains(std::string("127.0.0.1:9: ") + r.line)) << r.label;
        EXPECT_EQ(tbl_emails.size(), 1) << r.label;
    }
    // A value with a line break is written encoded, never as a new line.
    queued_email e = mail("dan@example.com", "Subject\r\nBcc: eve@example.com");
    queue_email(client, e);
    EXPECT_EQ(tbl_emails.size(), 2);
    client.state = smtp_idle;
}

// What a stored row holds and how it is read back.
TEST_F(mail_queue_test, rows_hold_the_email_as_json_and_load_oldest_first)
{
    queued_email e = mail("erin@example.com", "Stored \"quoted\"");
    e.attempts = 2;
    e.domain = 7;
    const int row = e.save(str("mail.example.com:2525"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(text(tbl_emails.get(row, col::emails::to)), "[\"<erin@example.com>\"]");
    EXPECT_EQ(text(tbl_emails.get(row, col::emails::addresses)),
              "[[\"From\",\"<pbx@example.com>\"],[\"To\",\"<erin@example.com>\"]]");
    EXPECT_EQ(text(tbl_emails.get(row, col::emails::retry)), "2");
    EXPECT_EQ(text(tbl_emails.get(row, col::emails::domain)), "7");
    const std::string header = text(tbl_emails.get(row, col::emails::header));
    EXPECT_NE(header.find("[\"Subject\",\"Stored \\\"quoted\\\"\"]"), std::string::npos) << header;


    queued_email loaded;
    loaded.load_next(str("mail.example.com:2525"));
    ASSERT_TRUE(loaded.is_loaded());
    EXPECT_EQ(loaded.row, row);
    EXPECT_EQ(loaded.attempts, 2);
    EXPECT_EQ(loaded.domain, 7);
    EXPECT_EQ(text(loaded.address_of(str("to"))), "<erin@example.com>");
    EXPECT_EQ(text(loaded.address_of(str("from"))), "<pbx@example.com>");
    EXPECT_EQ(loaded.headers.size(), e.headers.size());
    EXPECT_EQ(text(loaded.body), text(e.body));
    EXPECT_EQ(text(loaded.status_json()),
              "{\"to\":\"<erin@example.com>\",\"from\":\"<pbx@example.com>\",\"attempts\":2}");

    // A row without recipients is deleted when the queue reaches it.
    queued_email empty_to = mail("x@example.com", "none");
    empty_to.recipients.clear();
    const int bad = empty_to.save(str("bad.example.com"));
    queued_email none;
    none.load_next(str("bad.example.com"));
    EXPECT_FALSE(none.is_loaded());
    EXPECT_FALSE(tbl_emails.row_exists(bad));
    EXPECT_EQ(text(none.status_json()), "null");

    // A mail whose template came out empty has no body: it is dropped too,
    // with a line at the default level that names the template and the
    // recipient. The template's name reaches the row through the queue.
    queued_email no_body = mail("fay@example.com", "Voicemail");
    no_body.body = str();
    no_body.headers.clear();
    EXPECT_TRUE(expand_email_template(str(), 0, {}, str("email_voicemail.htm"), no_body.headers).is_empty());
    ASSERT_EQ(no_body.headers.size(), 1u);
    smtp_client& client = smtp_client_for(str("empty.example.com"));
    client.state = smtp_dns;  // busy: the mail only waits in the queue
    ASSERT_TRUE(queue_email(client, no_body));
    const int waiting = tbl_emails.find_first(col::emails::adr, str("empty.example.com"));
    ASSERT_GT(waiting, 0);
    EXPECT_NE(text(tbl_emails.get(waiting, col::emails::header)).find("[\"-template\",\"email_voicemail.htm\"]"),
              std::string::npos);
    queued_email nothing;
    nothing.load_next(str("empty.example.com"));
    EXPECT_FALSE(nothing.is_loaded());
    EXPECT_FALSE(tbl_emails.row_exists(waiting));
    EXPECT_TRUE(log_contains("empty.example.com: Dropping the email to <fay@example.com> from the template "
                             "email_voicemail.htm: it has no body"));
    EXPECT_TRUE(log_contains("bad.example.com: Dropping the email to <x@example.com> from the template "
                             "email_off_the_wire.htm: it has no recipient"));
    client.state = smtp_idle;
}

// A host name is looked up first for A and then, when that finds nothing,
// for AAAA; the answers come through the DNS router under the request id
// "email <server>".
TEST_F(mail_queue_test, a_host_name_is_resolved_through_the_dns_router)
{
    smtp_peer peer("named", "");
    ASSERT_FALSE(peer.port.empty());
    const std::string server = "mail.example.test:" + peer.port;
    const auto answer = [&](const char* type, const char* value) {
        str datagram = tlv_encode(4, str("mail.example.test"));
        datagram.append(tlv_encode(119, str(value)));
        datagram.append(tlv_encode(149, str(type)));
        datagram.append(tlv_encode(11, str(("email " + server).c_str())));
        handle_dns_response(datagram);
    };
    smtp_client& client = smtp_client_for(str(server.c_str()));
    queue_email(client, mail("fay@example.com", "Named"));
    EXPECT_EQ(client.state, smtp_dns);
    EXPECT_EQ(text(dns_last_lookup_name), "mail.example.test");
    EXPECT_EQ(text(dns_last_lookup_id), "email " + server);
    EXPECT_EQ(text(dns_last_lookup_type), "a");
    EXPECT_NE(text(smtp_status_json()).find("\"name\":\"" + server + "\",\"state\":\"dns\""), std::string::npos);
    answer("a", "");
    EXPECT_EQ(text(dns_last_lookup_type), "aaaa");
    EXPECT_EQ(client.state, smtp_dns);
    answer("aaaa", "127.0.0.1");
    EXPECT_TRUE(log_contains(server + ": DNS AAAA returned 127.0.0.1"));
    EXPECT_EQ(client.state, smtp_connect);
    EXPECT_EQ(client.port, std::stoi(peer.port));
    ASSERT_TRUE(pump_until([&] { return emails_sent == 1 && smtp_clients.empty(); })) << peer.record();
    EXPECT_NE(peer.record().find("to=fay@example.com"), std::string::npos);
}

// Neither an A nor an AAAA record: the attempt counts as failed.
TEST_F(mail_queue_test, a_host_without_address_fails_the_attempt)
{
    smtp_client& client = smtp_client_for(str("nowhere.example.test"));
    queue_email(client, mail("gus@example.com", "Nowhere"));
    ASSERT_EQ(client.state, smtp_dns);
    smtp_dns_answer(str("nowhere.example.test"), str("a"), str("nowhere.example.test"), str());
    smtp_dns_answer(str("nowhere.example.test"), str("aaaa"), str("nowhere.example.test"), str());
    EXPECT_TRUE(log_contains("nowhere.example.test: Could not locate server"));
    EXPECT_TRUE(log_contains("1 retries to <gus@example.com>"));
    EXPECT_EQ(client.state, smtp_idle);
    EXPECT_EQ(client.port, 25);
    ASSERT_EQ(tbl_emails.size(), 1);
    EXPECT_EQ(text(tbl_emails.get(tbl_emails.first(), col::emails::retry)), "1");
    // A late answer only logs.
    smtp_dns_answer(str("nowhere.example.test"), str("a"), str("nowhere.example.test"), str("192.0.2.1"));
    EXPECT_EQ(client.state, smtp_idle);
}

// The dialogue's reactions, reply by reply, on a client without a socket
// (what it sends goes nowhere, and a failure sends no QUIT, so the state
// stays): the state it reaches, the line it logs and the attempt counted.
TEST_F(mail_queue_test, the_dialogue_reacts_to_each_reply_by_state)
{
    const struct {
        const char* label;
        smtp_state start;
        const char* mechanism;
        const char* user;
        std::vector<const char*> replies;
        smtp_state end;
        const char* line; // a log line the replies leave; "" for none
        bool failed;      // the attempt was counted
        const char* cleartext = "false";  // email_auth_cleartext
    } rows[] = {
        {"greeting", smtp_connected, "", "", {"220 mail ready\r\n"}, smtp_ehlo, "", false},
        {"greeting refused", smtp_connected, "", "", {"554 go away\r\n"}, smtp_connected, "SMTP Server returned 554", true},
        {"split greeting", smtp_connected, "", "", {"220 mail ", "ready\r\n"}, smtp_ehlo, "", false},
        {"ehlo refused", smtp_ehlo, "", "", {"502 unknown\r\n"}, smtp_helo, "", false},
        {"helo then envelope", smtp_helo, "", "", {"250 hello\r\n"}, smtp_from_to, "", false},
        {"helo refused", smtp_helo, "", "", {"501 no\r\n"}, smtp_helo, "SMTP Server returned 501", true},
        {"no user no auth", smtp_ehlo, "", "", {"250-peer\r\n250 AUTH PLAIN LOGIN\r\n"}, smtp_from_to, "", false},
        // No password goes out on a plain connection unless the setting
        // allows it.
        {"auth without tls", smtp_ehlo, "", "mailer", {"250-peer\r\n250 AUTH LOGIN PLAIN\r\n"}, smtp_ehlo,
         "127.0.0.1:9: No TLS, so no AUTH: the password is not sent in the clear (email_auth_cleartext)", true},
        {"auth plain", smtp_ehlo, "", "mailer", {"250-peer\r\n250 AUTH LOGIN PLAIN\r\n"}, smtp_auth_login, "", false,
         "true"},
        {"starttls refused", smtp_starttls, "", "", {"454 TLS not available\r\n"}, smtp_starttls,
         "SMTP Server returned 454", true},
        {"auth login prompt", smtp_auth_login, "LOGIN", "mailer", {"334 VXNlcm5hbWU6\r\n"}, smtp_auth_login, "",
         false},
        {"auth accepted", smtp_auth_login, "PLAIN", "mailer", {"235 ok\r\n"}, smtp_from_to, "", false},
        {"auth plain challenged", smtp_auth_login, "PLAIN", "mailer", {"334 \r\n"}, smtp_auth_login,
         "SMTP Server returned unexpected authentication result 334", true},
        {"auth refused", smtp_auth_login, "LOGIN", "mailer", {"535 bad\r\n"}, smtp_auth_login, "SMTP Server returned 535",
         true},
        {"data needs 3xx", smtp_data, "", "", {"250 odd\r\n"}, smtp_data, "SMTP Server returned 250", true},
        {"data accepted", smtp_data, "", "", {"354 go ahead\r\n"}, smtp_body, "", false},
        {"quit ignores", smtp_quit, "", "", {"500 whatever\r\n"}, smtp_quit, "", false},
        {"reply while idle", smtp_idle, "", "", {"220 hi\r\n"}, smtp_idle, "SMTP: Illegal state 0 (220 hi\r\n)", true},
        {"reply while resolving", smtp_dns, "", "", {"220 hi\r\n"}, smtp_dns, "SMTP: Illegal state 1 (220 hi\r\n)", true},
    };
    for (const auto& r : rows) {
        tbl_emails.clear();
        smtp_clients.clear();
        smtp_client& client = smtp_client_for(str("127.0.0.1:9"));
        queued_email e = mail("grey-hal@example.com", r.label);
        e.row = e.save(client.server);
        client.email = e;
        client.state = r.start;
        client.auth_mechanism = str(r.mechanism);
        ctrl_write_registry(setting::email_user, str(r.user), false);
        ctrl_write_registry(setting::email_auth_cleartext, str(r.cleartext), false);
        client.user = str(r.user);
        for (const char* reply : r.replies)
            smtp_session(client, str(reply));
        EXPECT_EQ(client.state, r.end) << r.label;
        if (*r.line) {
            EXPECT_TRUE(log_contains(r.line)) << r.label;
        }
        ASSERT_EQ(tbl_emails.size(), 1) << r.label;
        const std::string retry = text(tbl_emails.get(tbl_emails.first(), col::emails::retry));
        EXPECT_EQ(retry, r.failed ? "1" : "0") << r.label;
        EXPECT_EQ(client.email.is_loaded(), !r.failed) << r.label;
    }
}

// A greylisting server that answers with bare codes ("250", "451"): the
// replies are whole, the transient refusal is counted, and the e-mail is
// tried again by the timer rather than at once after the server's close,
// although the server has taken mail before; mail queued meanwhile waits
// too. Once the greylisting time has passed, the timer's start delivers.
TEST_F(mail_queue_test, a_transient_refusal_waits_for_the_timer)
{
    smtp_peer peer("greylisting", "greylist=1 bare-replies");
    ASSERT_FALSE(peer.port.empty());
    ctrl_write_registry(setting::email_retry, str("5"), false);
    const str server(peer.server().c_str());
    smtp_client& client = smtp_client_for(server);
    client.delivered_before = true;
    queue_email(client, mail("grey-gail@example.com", "Greylisted"));
    ASSERT_TRUE(pump_until([&] { return client.state == smtp_idle && client.socket.get_fd() < 0; }))
        << peer.record();
    EXPECT_TRUE(log_contains("SMTP Server returned 451"));
    EXPECT_TRUE(log_contains("1 retries to <grey-gail@example.com>"));
    EXPECT_TRUE(client.retry_later);
    EXPECT_TRUE(client.timer.is_armed());
    queue_email(client, mail("grey-hal@example.com", "Queued while waiting"));
    EXPECT_TRUE(log_contains(peer.server() + ": Adding email to <grey-hal@example.com>"));
    // Past the greylisting time, nothing was tried again.
    const auto waited = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    pump_until([&] { return std::chrono::steady_clock::now() > waited; });
    EXPECT_EQ(count_of(peer.record(), "RCPT grey-gail@example.com"), 1) << peer.record();
    EXPECT_EQ(count_of(peer.record(), "connection\n"), 1) << peer.record();

    // The timer's start delivers the oldest row, the e-mail put back; the
    // one queued meanwhile follows at once and meets the greylisting.
    smtp_retry_timeout(server);
    ASSERT_TRUE(pump_until([&] {
        return emails_sent == 1 && count_of(peer.record(), "RCPT grey-hal@example.com") == 1 &&
               client.state == smtp_idle && client.socket.get_fd() < 0;
    })) << peer.record();
    const std::string record = peer.record();
    EXPECT_NE(record.find("reply 250\n"), std::string::npos) << record;
    EXPECT_NE(record.find("to=grey-gail@example.com"), std::string::npos) << record;
    EXPECT_TRUE(client.retry_later);
    EXPECT_EQ(client.pending_count(), 1);
    EXPECT_EQ(emails_dropped, 0);
}

// A close in the middle of a dialogue leaves the e-mail loaded and waits
// for the timer, which counts the attempt and starts again; a close after
// a finished exchange starts the next e-mail at once.
TEST_F(mail_queue_test, a_close_in_the_middle_waits_for_the_timer)
{
    smtp_client& client = smtp_client_for(str("127.0.0.1:9"));
    client.delivered_before = true;
    queued_email e = mail("jo@example.com", "Dropped connection");
    e.row = e.save(client.server);
    client.email = e;
    client.state = smtp_from_to;
    client.on_closed();
    EXPECT_EQ(client.state, smtp_idle);
    EXPECT_TRUE(client.email.is_loaded());
    EXPECT_TRUE(client.timer.is_armed());
    EXPECT_EQ(text(tbl_emails.get(tbl_emails.first(), col::emails::retry)), "0");

    smtp_retry_timeout(client.server);
    EXPECT_TRUE(log_contains("1 retries to <jo@example.com>"));
    EXPECT_EQ(client.state, smtp_connect);
    EXPECT_TRUE(client.email.is_loaded());
    EXPECT_EQ(client.email.attempts, 1);

    // The exchange over (nothing loaded): the next e-mail goes at once.
    client.email = queued_email();
    client.socket.close();
    client.state = smtp_quit;
    client.on_closed();
    EXPECT_EQ(client.state, smtp_connect);
    EXPECT_TRUE(client.email.is_loaded());
    client.abort();
}

// A server that answers QUIT but never closes: the timer ends the
// connection and starts the mail still queued, rather than leaving it
// until some other mail comes for the server.
TEST_F(mail_queue_test, a_server_that_keeps_the_connection_after_quit_holds_up_no_mail)
{
    smtp_client& client = smtp_client_for(str("127.0.0.1:9"));
    client.delivered_before = true;
    queued_email e = mail("kim@example.com", "Queued behind");
    e.row = e.save(client.server);
    client.state = smtp_quit;
    smtp_retry_timeout(client.server);
    EXPECT_EQ(client.state, smtp_connect);
    EXPECT_TRUE(client.email.is_loaded());
    EXPECT_EQ(text(client.email.address_of(str("to"))), "<kim@example.com>");
    client.abort();
}

} // namespace
