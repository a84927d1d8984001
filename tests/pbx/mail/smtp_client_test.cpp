// The SMTP client's text helpers and reply parser.
#include <gtest/gtest.h>

#include <string>

#include "core/mutex.h"
#include "pbx/mail/email_outbox.h"
#include "pbx/mail/smtp_client.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

TEST(smtp_path, table)
{
    const struct {
        const char* text;
        const char* path;
    } rows[] = {
        {"", ""},
        {"ann@example.com", "<ann@example.com>"},
        {"<ann@example.com>", "<ann@example.com>"},
        {"\"Lee, Ann\" <ann@example.com>", "<ann@example.com>"},
        {"\"Lee, Ann\"  ann@example.com ", "<ann@example.com>"},
        {"Ann <ann@example.com> (work)", "<ann@example.com>"},
        {"a<b<c@d>e>", "<c@d>"},
        {"> odd <", "<> odd <>"},
        {"\"unclosed <ann@example.com>", "<ann@example.com>"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(s(smtp_path(str(r.text))), r.path) << r.text;
    EXPECT_EQ(s(angle_address(str("x@y"))), "<x@y>");
    EXPECT_EQ(s(angle_address(str("<x@y>"))), "<x@y>");
    EXPECT_EQ(s(angle_address(str())), "");
}

TEST(split_smtp_server, table)
{
    const struct {
        const char* server;
        const char* host;
        int port;
    } rows[] = {
        {"mail.example.com", "mail.example.com", 0}, {"mail.example.com:2525", "mail.example.com", 2525},
        {"192.0.2.7:587", "192.0.2.7", 587},        {"[2001:db8::7]:465", "2001:db8::7", 465},
        {"[2001:db8::7]", "2001:db8::7", 0},        {"mail:99999", "mail", 0},
        {"mail:25x", "mail", 0},                    {"mail:", "mail", 0},
    };
    for (const auto& r : rows) {
        str host;
        int port = -1;
        split_smtp_server(str(r.server), host, port);
        EXPECT_EQ(s(host), r.host) << r.server;
        EXPECT_EQ(port, r.port) << r.server;
    }
}

TEST(looks_like_text, table)
{
    const struct {
        std::string text;
        bool text_like;
    } rows[] = {
        {"220 mail ready\r", false}, // 15 bytes
        {"220 mail ready\r\n", true},
        {"220 mail\tready\r\n", false},
        {"220 mail ready \x80\r\n", false},
        {std::string("\x16\x03\x01\x00\x2a\x02\x00\x00\x26\x03\x01\x00\x00\x00\x00\x00", 16), false},
        {"220 mail ready \x7f\r\n", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(looks_like_text(str(r.text.data(), int(r.text.size()))), r.text_like) << r.text;
}

TEST(is_email_address, an_at_sign_after_the_first_character)
{
    const struct {
        const char* text;
        bool is_address;
    } rows[] = {
        {"ann@example.com", true}, {"a@", true}, {"@example.com", false}, {"ann", false}, {"", false},
        // The first "@" decides: a leading one makes no address.
        {"@ann@example.com", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(is_email_address(str(r.text)), r.is_address) << r.text;
}

// RFC 4616 section 4's example: no authorization identity, "tim" and
// "tanstaaftanstaaf".
TEST(auth_plain_token, published_example)
{
    smtp_client client;
    client.user = str("tim");
    client.password = str("tanstaaftanstaaf");
    EXPECT_EQ(s(auth_plain_token(client)), "AHRpbQB0YW5zdGFhZnRhbnN0YWFm");
}

class smtp_reply_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctrl_run_mutex.lock("smtp_reply_test", 1);
        ctrl_write_registry(setting::smtp_starttls, str("true"), false);
        ctrl_write_registry(setting::email_domain, str(), false);
    }
    void TearDown() override
    {
        ctrl_write_registry(setting::smtp_starttls, str("true"), false);
        ctrl_write_registry(setting::email_domain, str(), false);
        ctrl_run_mutex.unlock("smtp_reply_test", 2);
    }
};

TEST_F(smtp_reply_test, complete_replies_and_extensions)
{
    const struct {
        const char* buffer;
        int code;
        bool consumed;
        const char* mechanism;
        bool starttls;
    } rows[] = {
        {"220 ready\r\n", 220, true, "", false},
        {"220 ready", 0, false, "", false},
        {"220 ready\r\n250 OK\n", 250, true, "", false},
        {"250-peer\r\n250-AUTH LOGIN PLAIN\r\n250-STARTTLS\r\n250 HELP\r\n", 250, true, "PLAIN", true},
        {"250-peer\r\n250-auth login\r\n250 HELP\r\n", 250, true, "LOGIN", false},
        {"250-peer\r\n250 AUTH CRAM-MD5\r\n", 250, true, "", false},
        // Continuation lines alone are a reply still arriving.
        {"250-peer\r\n250-STARTTLS\r\n", 0, false, "", true},
        {"25\r\n250 OK\r\n", 0, false, "", false},
        // A final line's text is optional: a bare code is a whole reply.
        {"250\r\n", 250, true, "", false},
        {"250-peer\r\n250-STARTTLS\r\n250\r\n", 250, true, "", true},
        {"354\n", 354, true, "", false},
        {"abc\r\n", 0, false, "", false},
        {"\r\n", 0, true, "", false},
        {"354 go ahead\r\n\r\n221 bye\r\n", 354, true, "", false},
    };
    for (const auto& r : rows) {
        smtp_client client;
        str buffer(r.buffer);
        bool starttls = false;
        EXPECT_EQ(parse_smtp_reply(buffer, client, starttls), r.code) << r.buffer;
        EXPECT_EQ(buffer.is_empty(), r.consumed) << r.buffer;
        EXPECT_EQ(s(client.auth_mechanism), r.mechanism) << r.buffer;
        if (r.code != 0) {
            EXPECT_EQ(starttls, r.starttls) << r.buffer;
        }
    }
}

TEST_F(smtp_reply_test, starttls_is_used_only_when_the_setting_allows)
{
    ctrl_write_registry(setting::smtp_starttls, str("false"), false);
    smtp_client client;
    str buffer("250-peer\r\n250 STARTTLS\r\n");
    bool starttls = true;
    EXPECT_EQ(parse_smtp_reply(buffer, client, starttls), 250);
    EXPECT_FALSE(starttls);
}

TEST_F(smtp_reply_test, greeting_commands_name_the_mail_domain)
{
    EXPECT_EQ(s(smtp_ehlo_command()), "EHLO localhost\r\n");
    EXPECT_EQ(s(smtp_helo_command()), "HELO localhost\r\n");
    ctrl_write_registry(setting::email_domain, str("pbx.example.com"), false);
    EXPECT_EQ(s(smtp_ehlo_command()), "EHLO pbx.example.com\r\n");
    EXPECT_EQ(s(smtp_helo_command()), "HELO pbx.example.com\r\n");
}

TEST(smtp_state_name, every_state_has_its_text)
{
    const char* const names[] = {"idle", "dns",   "connect", "connected", "ehlo", "helo", "starttls",
                                 "ehlo2", "auth_login", "from_to", "data", "body", "quit"};
    smtp_client client;
    for (int state = 0; state <= smtp_quit; state++) {
        client.state = smtp_state(state);
        EXPECT_STREQ(smtp_state_name(client), names[state]);
    }
    client.state = smtp_state(99);
    EXPECT_STREQ(smtp_state_name(client), "");
}

} // namespace
