// The composer and the senders to accounts and addresses, observed through
// what the mail queue stores (table "emails") and the relay request text.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/codec.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "server/app_wakeup.h"
#include "pbx/mail/email_messages.h"
#include "support/log_capture.h"
#include "support/queued_mails.h"
#include "support/scratch_folder.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }

class email_messages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder.enter("email_messages");
        init_tables();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;

    void SetUp() override
    {
        ctrl_run_mutex.lock("email_messages", 1);
        clear();
        start_log_capture();
        ctrl_write_setting(setting::email_from, str("PBX <pbx@example.com>"));
        ctrl_write_setting(setting::email_global, str("false"));
        ASSERT_EQ(text(create_domain({str("example.com")})), "ok");
        domain = find_domain_alias(str("example.com"));
    }
    void TearDown() override
    {
        stop_log_capture();
        clear();
        for (int s : {setting::email_from, setting::email_smtp, setting::token})
            ctrl_write_setting(s, str());
        ctrl_write_setting(setting::email_global, str("false"));
        ctrl_run_mutex.unlock("email_messages", 2);
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_domain_alias, &tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_hunts})
            t->clear();
        hold_queued_mails();
    }
    int make_account(const char* name, const char* type) const
    {
        const str id = create_user(domain, 0, {str(name)}, str(type), true, false);
        EXPECT_TRUE(id.is_integer()) << text(id);
        return id.to_int();
    }
    static email_header_list html_headers()
    {
        return {{str("Content-Type"), str("text/html")}, {str("Subject"), str("Hello")}};
    }
    int domain = 0;
};

TEST_F(email_messages, the_composed_message_as_the_queue_stores_it)
{
    const str body("<html><body>" + str(std::string(100, 'x').c_str()) + "</body></html>");
    const struct {
        const char* what;
        email_header_list headers;
        std::vector<email_attachment> attachments;
        bool sent;
    } cases[] = {
        {"a From in any case is replaced keeping its spelling",
         {{str("fROM"), str("old@example.com")}, {str("Content-Type"), str("text/html")}}, {}, true},
        {"the sender leads the envelope although From stands last",
         {{str("To"), str("x")}, {str("Cc"), str("Carl <carl@example.com>")}, {str("Content-Type"), str("text/plain")},
          {str("From"), str("y")}},
         {}, true},
        {"a caller's own Message-ID is kept",
         {{str("Message-ID"), str("<own-1@example.com>")}, {str("Content-Type"), str("text/plain")}}, {}, true},
        {"an inline image and a quoted file name",
         {{str("Content-Type"), str("text/html")}},
         {email_attachment(str("PNGDATA"), str("cid:logo1"), str("image/png")),
          email_attachment(str("report"), str("a\"b\\c.txt"), str("text/plain"))},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_queued_mails();
        EXPECT_EQ(send_email(domain, str("PBX<pbx@example.com>"), str("Ann<ann@example.com>"), body, c.headers,
                             c.attachments),
                  c.sent);
        const std::vector<queued_mail> mails = queued_mails();
        ASSERT_EQ(mails.size(), 1u);
        const queued_mail& m = mails[0];
        EXPECT_EQ(text(m.from), "PBX<pbx@example.com>");
        EXPECT_EQ(text(m.to), "Ann<ann@example.com>");
        EXPECT_EQ(text(m.body), text(body));
        EXPECT_EQ(m.domain, domain);
        EXPECT_EQ(m.adr, held_smtp_server);
        ASSERT_FALSE(m.addresses.empty());
        EXPECT_EQ(text(m.addresses[0].second), "<pbx@example.com>");
        EXPECT_EQ(m.recipients, std::vector<std::string>{"<ann@example.com>"});
        int from_headers = 0;
        for (const email_header& h : m.headers)
            from_headers += h.name.equals_nocase("from");
        EXPECT_EQ(from_headers, 1);
        // One Message-ID: the caller's own, else one of the secure random
        // source and the host name.
        int ids = 0;
        for (const email_header& h : m.headers)
            ids += h.name.equals_nocase("message-id");
        EXPECT_EQ(ids, 1);
        const std::string own = text(email_header_value(c.headers, str("Message-ID")));
        const std::string id = text(email_header_value(m.headers, str("Message-ID")));
        if (!own.empty())
            EXPECT_EQ(id, own);
        else
            EXPECT_TRUE(std::regex_match(id, std::regex("<[0-9a-z]{32}@[A-Za-z0-9][A-Za-z0-9.-]*>"))) << id;
        const str stored = tbl_emails.get(m.row, col::emails::body);
        if (c.attachments.empty()) {
            // The body in base64 lines of 72 and its encoding as the last header.
            EXPECT_EQ(text(m.headers.back().name), "Content-Transfer-Encoding");
            EXPECT_EQ(text(m.headers.back().value), "base64");
            EXPECT_EQ(text(stored.left(74)), text(base64_encode(body, 18).left(72)) + "\r\n");
            EXPECT_EQ(text(email_header_value(m.headers, str("Content-Type"))),
                      text(email_header_value(c.headers, str("Content-Type"))) + ";charset=\"utf-8\"");
        } else {
            EXPECT_EQ(text(email_header_value(m.headers, str("Content-Type"))).rfind("multipart/mixed;boundary=\"b-", 0),
                      0u);
            ASSERT_EQ(m.attachments.size(), 2u);
            EXPECT_EQ(text(m.attachments[0].name), "cid:logo1");
            EXPECT_EQ(text(m.attachments[0].content), "PNGDATA");
            EXPECT_EQ(text(m.attachments[0].type), "image/png");
            EXPECT_EQ(text(m.attachments[1].name), "a\"b\\c.txt");
            EXPECT_EQ(text(m.attachments[1].content), "report");
            const std::string raw = text(stored);
            EXPECT_NE(raw.find("Content-Disposition: inline\r\nContent-Id: <logo1>\r\nContent-Type: image/png\r\n\r\n"),
                      std::string::npos)
                << raw;
            EXPECT_NE(raw.find("Content-Disposition: attachment; filename=\"a\\\"b\\\\c.txt\"\r\n"
                               "Content-Type: text/plain; name=\"a\\\"b\\\\c.txt\"\r\n"),
                      std::string::npos)
                << raw;
            EXPECT_EQ(raw.rfind("This is a multi-part message in MIME format.\r\n\r\n", 0), 0u);
        }
    }
    // Attachments without a Content-Type: the text goes as plain text.
    clear_queued_mails();
    ASSERT_TRUE(send_email(domain, str("<pbx@example.com>"), str("<ann@example.com>"), str("hi"), {},
                           {email_attachment(str("abc"), str("f.txt"), str("text/plain"))}));
    {
        const queued_mail m = queued_mails().at(0);
        EXPECT_EQ(text(m.type), "text/plain");
        EXPECT_EQ(text(m.body), "hi");
        ASSERT_EQ(m.attachments.size(), 1u);
        EXPECT_EQ(text(m.attachments[0].content), "abc");
    }
    // Cc recipients join the envelope behind the sender, not the To list.
    clear_queued_mails();
    ASSERT_TRUE(send_email(domain, str("<pbx@example.com>"), str("<ann@example.com>"), str("hi"),
                           {{str("To"), str("x")}, {str("Cc"), str("Carl <carl@example.com>")}, {str("From"), str("y")},
                            {str("Content-Type"), str("text/plain")}},
                           {}));
    const queued_mail m = queued_mails().at(0);
    ASSERT_EQ(m.addresses.size(), 3u);
    EXPECT_EQ(text(m.addresses[0].first), "From");
    EXPECT_EQ(text(m.addresses[1].first), "To");
    EXPECT_EQ(text(m.addresses[2].second), "<carl@example.com>");
}

TEST_F(email_messages, refusals_and_the_header_limit)
{
    const auto headers_of = [](int count) {
        email_header_list list = {{str("Content-Type"), str("text/plain")}};
        while (int(list.size()) < count - 2)
            list.push_back({str("X-N"), str("1")});
        return list;
    };
    const std::vector<email_attachment> one = {email_attachment(str("a"), str("a.txt"), str("text/plain"))};
    const struct {
        const char* what;
        const char* from;
        const char* to;
        email_header_list headers;
        std::vector<email_attachment> attachments;
        bool sent;
        const char* logged;
    } cases[] = {
        {"no sender", "", "<a@example.com>", {}, {}, false, "Dont send email because To/From header is empty"},
        {"no recipient", "<p@example.com>", "", {}, {}, false, "Dont send email because To/From header is empty"},
        {"1000 pairs with From and To", "<p@example.com>", "<a@example.com>", headers_of(1000), one, true, ""},
        {"1001 pairs", "<p@example.com>", "<a@example.com>", headers_of(1001), one, false,
         "Email: Too many headers, email ignored"},
        // Without attachments the encoding header makes 1001: the queue refuses.
        {"1000 pairs and the encoding header", "<p@example.com>", "<a@example.com>", headers_of(1000), {}, false,
         "127.0.0.1:25: Email too big"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_queued_mails();
        clear_log();
        global_log.last_text = str(); // a repeated line is otherwise folded
        EXPECT_EQ(send_email(0, str(c.from), str(c.to), str("body"), c.headers, c.attachments), c.sent);
        EXPECT_EQ(queued_mails().size(), c.sent ? 1u : 0u);
        if (*c.logged) {
            EXPECT_TRUE(log_has(c.logged));
        }
    }
    // No server: refused.
    ctrl_write_setting(setting::email_smtp, str(" \t"));
    clear_log();
    EXPECT_FALSE(send_email(0, str("<p@example.com>"), str("<a@example.com>"), str("b"), {}, {}));
    EXPECT_TRUE(log_has("SMTP: No email server specified"));
    // The domain's own server unless the system forces its own.
    tbl_domains.set(domain, col::domains::email_smtp, str(" 127.0.0.2:25\r\n"), save::later);
    EXPECT_TRUE(send_email(domain, str("<p@example.com>"), str("<a@example.com>"), str("b"), {}, {}));
    EXPECT_EQ(queued_mails().at(0).adr, "127.0.0.2:25");
    smtp_clients.clear();
    tbl_emails.clear();
    ctrl_write_setting(setting::email_global, str("true"));
    EXPECT_FALSE(send_email(domain, str("<p@example.com>"), str("<a@example.com>"), str("b"), {}, {}));
}

TEST_F(email_messages, the_relay_request)
{
    ctrl_write_setting(setting::token, str("tok"));
    email_relay_request r;
    const email_header_list headers = {{str("From"), str("<p@example.com>")}, {str("To"), str("Ann <ann@example.com>")},
                                       {str("Cc"), str("cc@example.com")},  {str("Bcc"), str("nope")},
                                       {str("Subject"), str("S")},          {str("Content-Type"), str("text/plain")}};
    ASSERT_TRUE(build_email_relay_request(headers, str("hi"),
                                          {email_attachment(str("abc"), str("f.txt"), str("text/plain"))}, r));
    const std::string code = text(push_installation_code());
    EXPECT_EQ(text(r.path), "/email?code=" + code + "&auth=tok");
    EXPECT_EQ(text(r.log_path), "/email?code=" + code);
    // Both values percent-encoded: a blank, "&" or "#" would end them.
    ctrl_write_setting(setting::token, str("a b&c#d"));
    email_relay_paths(r);
    EXPECT_EQ(text(r.path), "/email?code=" + code + "&auth=a%20b%26c%23d");
    ctrl_write_setting(setting::token, str("tok"));
    EXPECT_EQ(text(r.first_to), "{\"name\":\"Ann\",\"email\":\"ann@example.com\"}");
    EXPECT_EQ(text(r.body), "{\"subject\":\"S\",\"type\":\"text/plain\",\"to\":[{\"name\":\"Ann\",\"email\":"
                            "\"ann@example.com\"}],\"cc\":[{\"name\":\"\",\"email\":\"cc@example.com\"}],\"bcc\":[],"
                            "\"body\":\"aGk=\",\"attachments\":[{\"content\":\"YWJj\",\"type\":\"text/plain\","
                            "\"name\":\"f.txt\"}]}");
    // No To that parses: nothing posted, yet the composer reports success.
    EXPECT_FALSE(build_email_relay_request({{str("To"), str("nobody")}}, str("hi"), {}, r));
    ctrl_write_setting(setting::email_global, str("cloud"));
    EXPECT_TRUE(send_email(0, str("<p@example.com>"), str("nobody"), str("b"), {}, {}));
    EXPECT_TRUE(queued_mails().empty());
    clear_log();
    on_email_relay_response(str("X"), str(), str(), 204, str(), http_headers());
    on_email_relay_response(str("Y"), str(), str(), 408, str(), http_headers());
    EXPECT_TRUE(log_has("Send email to X"));
    EXPECT_TRUE(log_has("Email to Y failed"));
}

TEST_F(email_messages, senders_to_accounts_and_addresses)
{
    const int ann = make_account("41", "extensions");
    const int row = tbl_extensions.new_row(false);
    tbl_users.set(ann, col::users::id, str(row, 0), save::later);
    set_account_setting(ann, str("first_name"), str("Ann"));
    set_account_setting(ann, str("email_address"), str("ann@example.com;;Desk <desk@example.com>;nope"));
    EXPECT_TRUE(send_email_to_user(ann, str("b"), {{str("Content-Type"), str("text/plain")}}, {}));
    std::vector<std::string> to;
    for (const queued_mail& m : queued_mails())
        to.push_back(text(m.to));
    EXPECT_EQ(to, (std::vector<std::string>{text(format_display_name(ann)) + "<ann@example.com>",
                                            "Desk<desk@example.com>"}));
    for (const queued_mail& m : queued_mails())
        EXPECT_EQ(text(m.from), "PBX<pbx@example.com>");

    // A hunt group reads "email".
    clear_queued_mails();
    const int hunt = make_account("50", "hunts");
    tbl_users.set(hunt, col::users::id, str(tbl_hunts.new_row(false), 0), save::later);
    tbl_hunts.set(tbl_users.get(hunt, col::users::id).to_int(), col::hunts::email, str("<group@example.com>"),
                  save::later);
    EXPECT_TRUE(send_email_to_user(hunt, str("b"), {}, {}));
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(queued_mails()[0].recipients, std::vector<std::string>{"<group@example.com>"});

    // Refusals.
    clear_log();
    EXPECT_FALSE(send_email_to_user(0, str("b"), {}, {}));
    EXPECT_TRUE(log_has("Cannot send email to user", true));
    set_account_setting(ann, str("email_address"), str(";;"));
    EXPECT_FALSE(send_email_to_user(ann, str("b"), {}, {}));
    EXPECT_TRUE(log_has("Email list for sending email to user 41 is empty"));
    EXPECT_FALSE(send_email_to_address(domain, str("not an address"), str("b"), {}, {}));
    EXPECT_TRUE(log_has("No valid destination address for sending email to address not an address"));

    // The domain's sender, unless the system forces its own; templates
    // take the system's under "cloud" too.
    tbl_domains.set(domain, col::domains::email_from, str("Dom <dom@example.com>"), save::later);
    clear_queued_mails();
    EXPECT_TRUE(send_email_to_address(domain, str("x@example.com"), str("b"), {}, {}));
    EXPECT_EQ(text(queued_mails().at(0).from), "Dom<dom@example.com>");
    ctrl_write_setting(setting::email_global, str("cloud"));
    EXPECT_EQ(text(email_source_address(domain, false)), "Dom <dom@example.com>");
    std::map<str, str> parameters;
    add_email_source_params(parameters, domain);
    EXPECT_EQ(text(parameters[str("email_source")]), "pbx@example.com");
    EXPECT_EQ(text(parameters[str("domain")]), "example.com");
    ctrl_write_setting(setting::email_global, str("false"));
    add_email_source_params(parameters, domain);
    EXPECT_EQ(text(parameters[str("email_source")]), "dom@example.com");
    tbl_domains.set(domain, col::domains::email_from, str(), save::later);
    ctrl_write_setting(setting::email_from, str("not valid"));
    clear_log();
    EXPECT_FALSE(send_email_to_address(domain, str("x@example.com"), str("b"), {}, {}));
    EXPECT_TRUE(log_has("No valid source address for sending email to user"));

    // A refused message makes the result false.
    ctrl_write_setting(setting::email_from, str("<pbx@example.com>"));
    clear_queued_mails();
    set_account_setting(ann, str("email_address"), str("ann@example.com;b@example.com"));
    const email_header_list big(1001, email_header{str("X-N"), str("1")});
    EXPECT_FALSE(send_email_to_user(ann, str("b"), big, {}));
    // A second recipient that the queue refuses (a control byte in its
    // address) makes it false too, while the first one stays queued.
    set_account_setting(ann, str("email_address"), str("ann@example.com;b\x01c@example.com"));
    EXPECT_FALSE(send_email_to_user(ann, str("b"), {}, {}));
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(queued_mails()[0].recipients, std::vector<std::string>{"<ann@example.com>"});
}

} // namespace
