// Mail sent by the started program, asked for over REST (the
// administrator's test mail), to real SMTP servers (aiosmtpd on loopback):
// no password goes out without TLS unless the setting allows it, a refused
// STARTTLS starts no handshake, and a long password logs in with AUTH
// LOGIN on one line.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "smtp_peer.h"
#include "system/system_fixture.h"

namespace {

class mail_sending_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // The program with the peer as its mail server and the settings given.
    void start(const smtp_peer& peer, const std::string& extra)
    {
        server = std::make_unique<served_pbx>([] {});
        ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why,
                                       "<email_smtp>" + peer.server() + "</email_smtp>"
                                       "<email_from>PBX &lt;pbx@example.com&gt;</email_from>"
                                       "<email_list_performance>ops@example.com</email_list_performance>"
                                       "<email_certs>false</email_certs>" +
                                           extra))
            << why;
    }

    // The administrator's test mail, as the web interface sends it.
    void send_test_mail(const std::string& subject)
    {
        ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/system/testemail",
                                        .body = "{\"subject\":\"" + subject + "\",\"body\":\"Hello.\"}"}),
                  "200");
    }

    // The mail is back in the queue with its failed attempt counted, as the
    // log and the administrator's mail status say.
    bool kept_and_counted(const smtp_peer& peer)
    {
        if (!served_pbx::output_has("1 retries to <ops@example.com>", 90000))
            return false;
        return wait_until(
            [&] {
                if (rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/testemail"}) != "200")
                    return false;
                const std::string status = rest_answer();
                const size_t at = status.find("{\"name\":\"" + peer.server() + "\"");
                if (at == std::string::npos)
                    return false;
                const std::string client = status.substr(at, status.find('}', at) - at);
                return client.find("\"pending\":") != std::string::npos &&
                       client.find("\"pending\":0") == std::string::npos;
            },
            60000);
    }

    static void make_certificate()
    {
        ASSERT_EQ(run_command("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
                              "-subj /CN=localhost 2>/dev/null && echo made"),
                  "made\n");
    }

    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
};

// A server that offers AUTH but no STARTTLS gets no credentials: the
// attempt fails and the mail stays queued. With the setting, it gets them.
TEST_F(mail_sending_program, no_password_goes_out_without_tls)
{
    smtp_peer peer("plainauth", "auth=mailer:s3cret-pass");
    ASSERT_FALSE(peer.port.empty());
    start(peer, "<email_user>mailer</email_user><email_pass>s3cret-pass</email_pass>");
    send_test_mail("No TLS here");
    ASSERT_TRUE(kept_and_counted(peer)) << peer.record() << rest_answer();
    const std::string record = peer.record();
    EXPECT_NE(record.find("EHLO localhost\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("\nAUTH "), std::string::npos) << record;
    EXPECT_EQ(record.find("message from="), std::string::npos) << record;
    EXPECT_TRUE(served_pbx::output_has("No TLS, so no AUTH", 30000));
    EXPECT_EQ(read_whole("output.txt").find("s3cret-pass"), std::string::npos);
}

TEST_F(mail_sending_program, the_setting_allows_a_password_without_tls)
{
    smtp_peer peer("cleartext", "auth=mailer:s3cret-pass");
    ASSERT_FALSE(peer.port.empty());
    start(peer, "<email_user>mailer</email_user><email_pass>s3cret-pass</email_pass>"
                "<email_auth_cleartext>true</email_auth_cleartext>");
    send_test_mail("Allowed in clear");
    ASSERT_TRUE(wait_until([&] { return peer.record().find("to=ops@example.com") != std::string::npos; }, 90000))
        << peer.record() << read_whole("output.txt");
    const std::string record = peer.record();
    EXPECT_NE(record.find("AUTH PLAIN ok"), std::string::npos) << record;
    EXPECT_NE(record.find("message from=pbx@example.com to=ops@example.com tls=no auth=yes"), std::string::npos)
        << record;
}

// "454" to STARTTLS: the client starts no handshake on the plain
// connection (which the server would read as a bad command), says QUIT and
// keeps the mail.
TEST_F(mail_sending_program, no_tls_after_a_refused_starttls)
{
    make_certificate();
    smtp_peer peer("refused", "tls=cert.pem,key.pem refuse-starttls");
    ASSERT_FALSE(peer.port.empty());
    start(peer, "");
    send_test_mail("STARTTLS refused");
    ASSERT_TRUE(kept_and_counted(peer)) << peer.record() << rest_answer();
    ASSERT_TRUE(wait_until([&] { return peer.record().find("reply 221") != std::string::npos; }, 30000))
        << peer.record();
    const std::string record = peer.record();
    const size_t refused = record.find("reply 454");
    ASSERT_NE(refused, std::string::npos) << record;
    EXPECT_EQ(record.find("reply 5", refused), std::string::npos) << record;
    EXPECT_EQ(record.find("message from="), std::string::npos) << record;
    EXPECT_TRUE(served_pbx::output_has("SMTP Server returned 454", 30000));
}

// A 60-byte password is 80 characters of Base64: one line, which the
// server reads whole.
TEST_F(mail_sending_program, a_long_password_logs_in_with_auth_login)
{
    make_certificate();
    const std::string password(60, 'p');
    smtp_peer peer("longlogin", "tls=cert.pem,key.pem auth=mailer:" + password + " login-only");
    ASSERT_FALSE(peer.port.empty());
    start(peer, "<email_user>mailer</email_user><email_pass>" + password + "</email_pass>");
    send_test_mail("Long password");
    ASSERT_TRUE(wait_until([&] { return peer.record().find("to=ops@example.com") != std::string::npos; }, 90000))
        << peer.record() << read_whole("output.txt");
    const std::string record = peer.record();
    EXPECT_NE(record.find("AUTH LOGIN ok"), std::string::npos) << record;
    EXPECT_NE(record.find("message from=pbx@example.com to=ops@example.com tls=yes auth=yes"), std::string::npos)
        << record;
}

} // namespace
