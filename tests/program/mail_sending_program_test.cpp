// Mail sent by the started program, asked for over REST (the
// administrator's test mail), to real SMTP servers (aiosmtpd on loopback):
// no password goes out without TLS unless the setting allows it, a refused
// STARTTLS starts no handshake, a long password logs in with AUTH LOGIN on
// one line, and TLS from the first byte is a mode the administrator can
// set. And to a stand-in of the outside mail relay over
// HTTPS: a refused message stays queued, across a restart too, until the
// relay takes it.
#include <cctype>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <csignal>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "pbx/mail/email_relay.h"
#include "system/smtp_peer.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class mail_sending_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // The program's child, forked before any peer starts a thread (a
    // process with threads cannot fork a child that starts its own under
    // ThreadSanitizer).
    void fork_program() { server = std::make_unique<served_pbx>([] {}); }

    // The program (forked by fork_program) with the peer as its mail server
    // and the settings given.
    void start(const smtp_peer& peer, const std::string& extra)
    {
        ASSERT_NE(server, nullptr);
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
    fork_program();
    smtp_peer peer("plainauth", "auth=mailer:s3cret-pass");
    ASSERT_FALSE(peer.port.empty());
    ASSERT_NO_FATAL_FAILURE(start(peer, "<email_user>mailer</email_user><email_pass>s3cret-pass</email_pass>"));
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
    fork_program();
    smtp_peer peer("cleartext", "auth=mailer:s3cret-pass");
    ASSERT_FALSE(peer.port.empty());
    ASSERT_NO_FATAL_FAILURE(start(peer, "<email_user>mailer</email_user><email_pass>s3cret-pass</email_pass>"
                "<email_auth_cleartext>true</email_auth_cleartext>"));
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
    fork_program();
    smtp_peer peer("refused", "tls=cert.pem,key.pem refuse-starttls");
    ASSERT_FALSE(peer.port.empty());
    ASSERT_NO_FATAL_FAILURE(start(peer, ""));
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
    fork_program();
    smtp_peer peer("longlogin", "tls=cert.pem,key.pem auth=mailer:" + password + " login-only");
    ASSERT_FALSE(peer.port.empty());
    ASSERT_NO_FATAL_FAILURE(start(peer, "<email_user>mailer</email_user><email_pass>" + password + "</email_pass>"));
    send_test_mail("Long password");
    ASSERT_TRUE(wait_until([&] { return peer.record().find("to=ops@example.com") != std::string::npos; }, 90000))
        << peer.record() << read_whole("output.txt");
    const std::string record = peer.record();
    EXPECT_NE(record.find("AUTH LOGIN ok"), std::string::npos) << record;
    EXPECT_NE(record.find("message from=pbx@example.com to=ops@example.com tls=yes auth=yes"), std::string::npos)
        << record;
}

// The administrator sets TLS from the first byte (a server on the SMTPS
// port, which speaks no plain text): the setting is taken, and the mail
// goes out through TLS with the password.
TEST_F(mail_sending_program, tls_from_the_first_byte_as_the_administrator_sets_it)
{
    make_certificate();
    fork_program();
    smtp_peer peer("implicit", "implicit-tls=cert.pem,key.pem auth=mailer:s3cret-pass");
    ASSERT_FALSE(peer.port.empty());
    // No mail server while it starts: the start's notice would go out in
    // plain text and wait for the server's time-out.
    ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    std::string why;
    ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why,
                                   "<email_from>PBX &lt;pbx@example.com&gt;</email_from>"
                                   "<email_list_performance>ops@example.com</email_list_performance>"
                                   "<email_certs>false</email_certs>"
                                   "<email_user>mailer</email_user><email_pass>s3cret-pass</email_pass>"))
        << why;
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/system/config",
                                    .body = "{\"email_smtp\":\"" + peer.server() + "\",\"smtp_starttls\":\"tls\"}"}),
              "200");
    EXPECT_EQ(rest_answer(), "{}");
    send_test_mail("Secure from the start");
    ASSERT_TRUE(wait_until([&] { return peer.record().find("to=ops@example.com") != std::string::npos; }, 90000))
        << peer.record() << read_whole("output.txt");
    const std::string record = peer.record();
    EXPECT_NE(record.find("EHLO localhost tls\n"), std::string::npos) << record;
    EXPECT_NE(record.find("message from=pbx@example.com to=ops@example.com tls=yes auth=yes"), std::string::npos)
        << record;
    EXPECT_NE(record.find("Subject:Secure from the start"), std::string::npos) << record;
}

// The mail server's certificate comes from the operator's own authority,
// whose root is a file of the folder certs: the server is trusted, and the
// mail goes out through TLS with the server's certificate checked.
TEST_F(mail_sending_program, a_server_certified_by_a_root_of_the_folder_certs_is_trusted)
{
    ASSERT_EQ(run_command("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
                          "-subj '/CN=Operator Mail CA' -addext basicConstraints=critical,CA:true "
                          "-addext keyUsage=critical,keyCertSign 2>/dev/null && "
                          "openssl req -newkey rsa:2048 -nodes -keyout key.pem -out server.csr -subj /CN=localhost "
                          "2>/dev/null && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n"
                          "extendedKeyUsage=serverAuth\\n' > server.ext && "
                          "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                          "-extfile server.ext -out cert.pem 2>/dev/null && mkdir certs && cp ca.pem certs/ca.cer && "
                          "echo made"),
              "made\n");
    fork_program();
    smtp_peer peer("operatorca", "tls=cert.pem,key.pem auth=mailer:s3cret-pass");
    ASSERT_FALSE(peer.port.empty());
    ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    std::string why;
    ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why,
                                   "<email_smtp>" + peer.server() + "</email_smtp>"
                                   "<email_from>PBX &lt;pbx@example.com&gt;</email_from>"
                                   "<email_list_performance>ops@example.com</email_list_performance>"
                                   "<email_user>mailer</email_user><email_pass>s3cret-pass</email_pass>"))
        << why;
    EXPECT_TRUE(served_pbx::output_has("Trusted 1 certificates from certs/ca.cer", 30000));
    send_test_mail("Checked server");
    ASSERT_TRUE(wait_until([&] { return peer.record().find("Subject:Checked server") != std::string::npos; }, 90000))
        << peer.record() << read_whole("output.txt");
    EXPECT_NE(peer.record().find("message from=pbx@example.com to=ops@example.com tls=yes auth=yes"),
              std::string::npos)
        << peer.record();
    EXPECT_EQ(read_whole("output.txt").find("could not be verified"), std::string::npos);
}

// The relay stand-in: tests/data/relay_peer.py with the test certificate
// of 127.0.0.1, answering the requests that hold the marker with the
// statuses given in turn, every other one (the start's notice) with 200.
// It runs in the background of a shell, so the test process keeps no
// thread for it and can fork the program again for a restart.
struct relay_peer {
    std::string port;

    relay_peer(const std::string& marker, const std::string& statuses)
    {
        const std::string data = PBX_TEST_DATA;
        run_command("/usr/bin/python3 " + data + "/relay_peer.py relay.port relay.txt " + data +
                    "/tls_engine/server.pem " + data + "/tls_engine/server.key '" + marker + "' " + statuses +
                    " > relay.log 2>&1 &");
        if (wait_until([&] { return !read_whole("relay.port").empty(); }, 60000))
            port = read_whole("relay.port");
    }
    // It ends within a second of its stop file.
    ~relay_peer()
    {
        write_whole("relay.port.stop", "stop");
        wait_until([] { return !read_whole("relay.port.done").empty(); }, 30000);
    }
    relay_peer(const relay_peer&) = delete;
    relay_peer& operator=(const relay_peer&) = delete;
    static std::string record() { return read_whole("relay.txt"); }
};

// The requests of the record that begin with the status text and hold the
// part.
int requests(const std::string& status, const std::string& part)
{
    int n = 0;
    std::istringstream lines(relay_peer::record());
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(status + " POST ", 0) == 0 && line.find(part) != std::string::npos)
            n++;
    return n;
}

// The files of the relay's queue in the working folder.
std::string queue_files()
{
    return run_command("ls email_relay 2>/dev/null");
}

// A sender's name as people write it (a comma, letters beyond ASCII): a
// mail reader finds the address and the whole name in the From line.
TEST_F(mail_sending_program, a_sender_name_beyond_ascii_leaves_the_address_readable)
{
    fork_program();
    smtp_peer peer("names", "");
    ASSERT_FALSE(peer.port.empty());
    ASSERT_NO_FATAL_FAILURE(start(peer, ""));
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/system/config",
                                    .body = "{\"email_from\":\"Zentrale M\u00fcller, S\u00fcd <pbx@example.com>\"}"}),
              "200");
    EXPECT_EQ(rest_answer(), "{}");
    send_test_mail("Names");
    // The start's notice went to the same list first.
    std::string mail;
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string all = peer.record();
            const size_t subject = all.find("\nSubject:Names\r\n");
            if (subject == std::string::npos || all.find("\n=====\n", subject) == std::string::npos)
                return false;
            const size_t start = all.rfind(" to=ops@example.com ", subject);
            mail = all.substr(all.find('\n', start) + 1);
            mail = mail.substr(0, mail.find("\n=====\n"));
            return true;
        },
        90000))
        << peer.record() << read_whole("output.txt");
    write_whole("mail.eml", mail);
    // (Python's address parser puts a blank between two encoded words of a
    // name, which RFC 2047 6.2 drops: the name is decoded as words.)
    EXPECT_EQ(run_command("python3 -c 'import email,email.policy,email.header\n"
                          "m=email.message_from_bytes(open(\"mail.eml\",\"rb\").read(),policy=email.policy.default)\n"
                          "raw=email.message_from_bytes(open(\"mail.eml\",\"rb\").read())[\"From\"].split(\"<\")[0]\n"
                          "print(m[\"From\"].addresses[0].addr_spec)\n"
                          "print(str(email.header.make_header(email.header.decode_header(raw.strip()))))'"),
              "pbx@example.com\nZentrale M\u00fcller, S\u00fcd\n")
        << mail;
}

// Names that hold angle brackets, in the sender and in the recipient list:
// the envelope goes to the addresses and a mail reader finds both names
// and both addresses in the From and To lines.
TEST_F(mail_sending_program, a_name_holding_a_bracket_keeps_its_address)
{
    fork_program();
    smtp_peer peer("brackets", "");
    ASSERT_FALSE(peer.port.empty());
    ASSERT_NO_FATAL_FAILURE(start(peer, ""));
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/system/config",
                                    .body = "{\"email_from\":\"Desk <2> <pbx@example.com>\","
                                            "\"email_list_performance\":\"\\\"Ops <Night>\\\" <night@example.com>\"}"}),
              "200");
    EXPECT_EQ(rest_answer(), "{}");
    send_test_mail("Brackets");
    std::string mail;
    ASSERT_TRUE(wait_until(
        [&] {
            mail = peer.message_to("night@example.com");
            return mail.find("Subject:Brackets") != std::string::npos;
        },
        90000))
        << peer.record() << read_whole("output.txt");
    EXPECT_NE(peer.record().find("MAIL pbx@example.com\n"), std::string::npos) << peer.record();
    write_whole("mail.eml", mail);
    EXPECT_EQ(run_command("python3 -c 'import email,email.policy\n"
                          "m=email.message_from_bytes(open(\"mail.eml\",\"rb\").read(),policy=email.policy.default)\n"
                          "for h in (\"From\",\"To\"):\n"
                          "  a=m[h].addresses[0]\n"
                          "  print(a.display_name+\"|\"+a.addr_spec)'"),
              "Desk <2>|pbx@example.com\nOps <Night>|night@example.com\n")
        << mail;
}

// The installation's template gives the password-reset notice a blind
// copy: the copy's address gets the mail through the envelope, but the
// message the user reads names no Bcc.
TEST_F(mail_sending_program, a_blind_copy_stays_blind)
{
    fork_program();
    smtp_peer peer("blind", "");
    ASSERT_FALSE(peer.port.empty());
    ASSERT_NO_FATAL_FAILURE(start(peer, "<recovery_duration>600</recovery_duration>"));
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST",
                                    .path = "rest/domain/example.com/account/40/user_settings",
                                    .body = "{\"table\":\"users\",\"settings\":[{\"name\":\"email_address\","
                                            "\"value\":\"Mia <mia@example.com>\"}]}"}),
              "200");
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST",
                                    .path = "rest/system/pagetemplate/email_pwreset.htm",
                                    .body = "\"<html><head><title>New password</title></head>"
                                            "{ssi header Bcc}Audit <audit@example.com>{ssi header}"
                                            "<body>{ssi htmvar password}</body></html>\""}),
              "200");
    ASSERT_EQ(rest_curl(http_port, {.method = "POST", .path = "rest/system/session",
                                    .body = "{\"name\":\"reset\",\"value\":\"40@example.com\"}"}),
              "200");
    EXPECT_EQ(rest_answer(), "true");
    ASSERT_TRUE(wait_until([&] { return peer.record().find("Subject:New password") != std::string::npos &&
                                        peer.record().find("\n=====\n") != std::string::npos; },
                           90000))
        << peer.record() << read_whole("output.txt");
    const std::string record = peer.record();
    EXPECT_NE(record.find("RCPT audit@example.com\n"), std::string::npos) << record;
    EXPECT_NE(record.find("RCPT mia@example.com\n"), std::string::npos) << record;
    // The start's notice went to the administrators' list first.
    const size_t to_mia = record.find("mia@example.com tls=");
    ASSERT_NE(to_mia, std::string::npos) << record;
    const size_t at = record.rfind("message from=pbx@example.com to=", to_mia);
    ASSERT_NE(at, std::string::npos) << record;
    const std::string message = record.substr(at, record.find("\n=====\n", at) - at);
    EXPECT_NE(message.find("\nTo:Mia"), std::string::npos) << message;
    // The header block, after the record's own line: the body is base64
    // of a random password.
    const size_t headers_at = message.find('\n') + 1;
    std::string headers = message.substr(headers_at, message.find("\r\n\r\n") - headers_at);
    for (char& ch : headers)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    for (const char* hidden : {"bcc", "audit"})
        EXPECT_EQ(headers.find(hidden), std::string::npos) << hidden << "\n" << message;
}

// A name with "&" and "<" in the subject of a notice: the mail's body is
// HTML and shows it escaped, while the subject line, which is no HTML,
// reads as the name was written.
TEST_F(mail_sending_program, a_notice_subject_shows_the_name_as_written)
{
    // The shipped templates come from the program's data file.
    const std::string binary = PBX_BINARY;
    ASSERT_EQ(run_command("cp " + binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat meltrix.dat && echo copied"),
              "copied\n");
    fork_program();
    smtp_peer peer("subject", "");
    ASSERT_FALSE(peer.port.empty());
    ASSERT_NO_FATAL_FAILURE(start(peer, ""));
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST",
                                    .path = "rest/domain/example.com/account/40/user_settings",
                                    .body = "{\"table\":\"users\",\"settings\":["
                                            "{\"name\":\"first_name\",\"value\":\"Tom & Jerry <Sales>\"},"
                                            "{\"name\":\"display_name\",\"value\":\"M\u00fcller\"},"
                                            "{\"name\":\"email_address\",\"value\":\"tom@example.com\"}]}"}),
              "200");
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST",
                                    .path = "rest/domain/example.com/domain_action",
                                    .body = "{\"type\":\"accounts\",\"action\":\"welcome_email\",\"selected\":\"40\"}"}),
              "200");
    std::string mail;
    ASSERT_TRUE(wait_until(
        [&] {
            mail = peer.message_to("tom@example.com");
            return !mail.empty();
        },
        90000))
        << peer.record() << read_whole("output.txt");
    write_whole("mail.eml", mail);
    EXPECT_EQ(run_command("python3 -c 'import email,email.policy\n"
                          "m=email.message_from_bytes(open(\"mail.eml\",\"rb\").read(),policy=email.policy.default)\n"
                          "print(m[\"Subject\"])\n"
                          "print(m.get_body((\"html\",)).get_content().count(\"Hello Tom &#38; Jerry &#60;Sales&#62;\"))'"),
              "Welcome, Tom & Jerry <Sales> M\u00fcller\n1\n")
        << mail;
}

// A domain's administrator names a mail server of the domain's own and
// no login for it: the domain's mail goes there without the system's
// login, which only the system's server gets.
TEST_F(mail_sending_program, the_systems_login_stays_with_the_systems_server)
{
    fork_program();
    smtp_peer system("system", "auth=mailer:s3cret-pass");
    smtp_peer tenant("tenant", "auth=mailer:s3cret-pass");
    ASSERT_FALSE(system.port.empty());
    ASSERT_FALSE(tenant.port.empty());
    ASSERT_NO_FATAL_FAILURE(start(system, "<email_user>mailer</email_user><email_pass>s3cret-pass</email_pass>"
                                          "<email_auth_cleartext>true</email_auth_cleartext>"
                                          "<recovery_duration>600</recovery_duration>"));
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/domain/example.com/config",
                                    .body = "{\"admins\":[{\"name\":\"dora\",\"password\":\"Dora-pw-1234\"}]}"}),
              "200");
    ASSERT_EQ(rest_curl(http_port, {.credentials = "dora:Dora-pw-1234", .method = "POST",
                                    .path = "rest/domain/example.com/settings",
                                    .body = "{\"email_smtp\":\"" + tenant.server() + "\"}"}),
              "200");
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST",
                                    .path = "rest/domain/example.com/account/40/user_settings",
                                    .body = "{\"table\":\"users\",\"settings\":[{\"name\":\"email_address\","
                                            "\"value\":\"mia@example.com\"}]}"}),
              "200");
    // The installation's notice (the test folder holds no program data).
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST",
                                    .path = "rest/system/pagetemplate/email_pwreset.htm",
                                    .body = "\"<html><head><title>New password</title></head>"
                                            "<body>{ssi htmvar password}</body></html>\""}),
              "200");
    ASSERT_EQ(rest_curl(http_port, {.method = "POST", .path = "rest/system/session",
                                    .body = "{\"name\":\"reset\",\"value\":\"40@example.com\"}"}),
              "200");
    EXPECT_EQ(rest_answer(), "true");
    ASSERT_TRUE(wait_until([&] { return tenant.record().find("message from=pbx@example.com to=mia@example.com") !=
                                        std::string::npos; },
                           90000))
        << tenant.record() << read_whole("output.txt");
    const std::string record = tenant.record();
    EXPECT_NE(record.find("to=mia@example.com tls=no auth=no\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("\nAUTH "), std::string::npos) << record;
    EXPECT_TRUE(served_pbx::output_has("the system's login is not offered", 30000));
    // The system's own mail still logs in at the system's server.
    send_test_mail("System mail");
    ASSERT_TRUE(wait_until([&] { return system.record().find("Subject:System mail") != std::string::npos; }, 90000))
        << system.record();
    EXPECT_NE(system.record().find("AUTH PLAIN ok"), std::string::npos) << system.record();
    EXPECT_EQ(tenant.record().find("\nAUTH "), std::string::npos) << tenant.record();
}

TEST_F(mail_sending_program, a_mail_the_relay_refuses_stays_queued_until_it_takes_it)
{
    const std::string subject = "\"subject\":\"Through the relay\"";
    relay_peer relay(subject, "500,500,200");
    ASSERT_FALSE(relay.port.empty());
    // The child reads the stand-in's port from its file when it starts.
    auto name_the_relay = [] { email_relay_host() = str(("127.0.0.1:" + read_whole("relay.port")).c_str()); };
    server = std::make_unique<served_pbx>(name_the_relay);
    ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    // The stand-in's authority, trusted as an issuer of servers.
    ctrl_run_mutex.lock("mail_sending_program", 1);
    const int row = tbl_certificates.new_row(true);
    tbl_certificates.set(row, col::certificates::subject, str("PBX Engine Test CA"), save::now);
    tbl_certificates.set(row, col::certificates::type, str("server"), save::now);
    tbl_certificates.set(row, col::certificates::public_,
                         str(read_whole(std::string(PBX_TEST_DATA) + "/tls_engine/ca.pem").c_str()), save::now);
    ctrl_run_mutex.unlock("mail_sending_program", 2);
    std::string why;
    ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why,
                                   "<email_global>cloud</email_global>"
                                   "<email_from>PBX &lt;pbx@example.com&gt;</email_from>"
                                   "<email_list_performance>ops@example.com</email_list_performance>"
                                   "<token>tok en#1</token>"))
        << why;
    send_test_mail("Through the relay");

    // Refused: kept in its file, counted, nothing lost.
    ASSERT_TRUE(wait_until([&] { return requests("500", subject) == 1; }, 60000))
        << relay_peer::record() << read_whole("output.txt");
    EXPECT_TRUE(served_pbx::output_has("1 retries to {\"name\":\"\",\"email\":\"ops@example.com\"}", 30000));
    EXPECT_TRUE(served_pbx::output_has("Email to {\"name\":\"\",\"email\":\"ops@example.com\"} failed", 30000));
    EXPECT_NE(queue_files().find(".json"), std::string::npos);
    const std::string record = relay_peer::record();
    EXPECT_NE(record.find("POST /email?code="), std::string::npos) << record;
    EXPECT_NE(record.find("&auth=tok%20en%231 "), std::string::npos) << record;
    EXPECT_NE(record.find("\"to\":[{\"name\":\"\",\"email\":\"ops@example.com\"}]"), std::string::npos) << record;
    // The token stays out of the queue's folder.
    EXPECT_EQ(run_command("cat email_relay/*.json").find("tok en"), std::string::npos);

    // A restart sends it again; refused once more, the timer tries a minute
    // later, and the relay takes it: the file goes.
    ASSERT_EQ(server->stop_with(SIGTERM, 60000), 0) << read_whole("output.txt");
    EXPECT_NE(queue_files().find(".json"), std::string::npos);
    server = std::make_unique<served_pbx>(name_the_relay);
    ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why)) << why;
    ASSERT_TRUE(wait_until([&] { return requests("500", subject) == 2; }, 60000))
        << relay_peer::record() << read_whole("output.txt");
    EXPECT_TRUE(served_pbx::output_has("2 retries to {\"name\":\"\",\"email\":\"ops@example.com\"}", 30000));
    ASSERT_TRUE(wait_until([&] { return requests("200", subject) == 1; }, 150000))
        << relay_peer::record() << read_whole("output.txt");
    EXPECT_TRUE(served_pbx::output_has("Send email to {\"name\":\"\",\"email\":\"ops@example.com\"}", 30000));
    EXPECT_TRUE(wait_until([] { return queue_files().find(".json") == std::string::npos; }, 30000)) << queue_files();
    EXPECT_EQ(requests("500", subject) + requests("200", subject), 3);
}

} // namespace
