// The request helpers and the request scoring: login names completed,
// large files streamed, administrator sessions, translations saved only by
// administrators, trusted SOAP clients, the domain of a named object, the
// weight of a failed login by host, the text-message hook with its media
// links, and the report of the most requested paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/codec.h"
#include "core/format.h"
#include "core/json.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "pbx/domain/domains.h"
#include "pbx/account/accounts.h"
#include "script/sms_script.h"
#include "support/log_capture.h"
#include "support/script_probe.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/dictionary.h"
#include "web/http/request_helpers.h"
#include "web/http/request_scoring.h"
#include "support/connection_test_peer.h"

namespace {

class request_helpers_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        registry_assign_defaults();
        clear_access_lists();
        start_log_capture();
        ctrl_run_mutex.lock("request_helpers_test", 1);
        c.http_version = str("HTTP/1.1");
        ASSERT_TRUE(peer.connect(c));
    }
    void TearDown() override
    {
        ctrl_run_mutex.unlock("request_helpers_test", 2);
        stop_log_capture();
        clear_access_lists();
        registry_assign_defaults();
    }
    tcp_connection c;
    connection_peer peer;
};

TEST_F(request_helpers_test, login_names_and_headers)
{
    EXPECT_EQ(normalize_login_name(str("41@a.example"), str("b.example")), str("41@a.example"));
    EXPECT_EQ(normalize_login_name(str("41"), str("b.example")), str("41@b.example"));
    EXPECT_EQ(normalize_login_name(str("12345"), str("b.example")), str("12345@b.example"));
    EXPECT_EQ(normalize_login_name(str(), str("b.example")), str());
    EXPECT_EQ(get_if_modified_since(str("GET / HTTP/1.1\r\nif-modified-since:  Tue, 01 Dec 2026 10:00:00 GMT \r\n")),
              str("Tue, 01 Dec 2026 10:00:00 GMT"));
    EXPECT_EQ(get_if_modified_since(str("GET / HTTP/1.1\r\nHost: x\r\n")), str());
}

TEST_F(request_helpers_test, a_large_file_is_streamed)
{
    const std::string content(250000, 'L');
    {
        const int fd = open("large.bin", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
        close(fd);
    }
    EXPECT_FALSE(send_large_file(c, str("missing.bin"), str("application/octet-stream")));
    EXPECT_FALSE(send_large_file(c, str("../large.bin"), str("application/octet-stream")));
    EXPECT_EQ(peer.read_for(100), "");
    ASSERT_TRUE(send_large_file(c, str("large.bin"), str("application/octet-stream")));
    EXPECT_TRUE(c.is_streaming());
    while (c.pump_output())
        while (c.socket.has_output())
            c.flush();
    while (c.socket.has_output())
        c.flush();
    const std::string answer = peer.read_answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 Ok\r\nDate: ", 0), 0u);
    EXPECT_NE(answer.find("\r\nContent-Length: 250000\r\nServer: PBX/"), std::string::npos);
    EXPECT_EQ(answer.find("Keep-Alive"), std::string::npos);
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), content);
    EXPECT_TRUE(log_has("HTTP Request large.bin"));
    unlink("large.bin");
}

TEST_F(request_helpers_test, an_administrator_session_and_translations)
{
    ctrl_write_registry(setting::languages_web, str("en de"), false);
    web_session s;
    s.value(str("reg_link")) = str("reg_status.htm");
    EXPECT_EQ(setup_admin_session(c, s, str("fr"), 0), str("reg_status.htm"));
    EXPECT_EQ(s.level, web_level_administrator);
    EXPECT_EQ(s.values[str("lang")], str("en"));
    EXPECT_EQ(check_address_lists(c.socket.get_peer_address(), 3), 1);

    const json_value request(str("{\"id\":\"page#item\",\"page\":\"other\",\"text\":\"Hallo\"}"));
    int status = 200;
    str body;
    c.session_id = str("none");
    translation_dictionary().clear();
    dict_save(c, request, status, body);
    EXPECT_EQ(status, 403);
    EXPECT_EQ(body, str("Forbidden"));
    EXPECT_FALSE(has_translation(str("page"), str("item"), str("de")));
    web_sessions[str("admin-session")].level = web_level_admin;
    c.session_id = str("admin-session");
    status = 200;
    body = str();
    dict_save(c, request, status, body);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(lookup_translation(str("page"), str("item"), web_sessions[str("admin-session")].value(str("lang"))),
              str("Hallo"));
    web_sessions.clear();
}

TEST_F(request_helpers_test, trusted_soap_clients)
{
    struct trust_case {
        const char* list;
        const char* from;
        const char* credentials;   // nullptr: no Authorization
        bool trusted;
    };
    const std::vector<trust_case> cases = {
        {"", "127.0.0.1", nullptr, false},
        {"localhost", "127.0.0.1", nullptr, true},
        {"localhost", "192.0.2.7", nullptr, false},
        {"localhost", "192.0.2.7", "localhost", false},
        {"192.0.2.0/24", "192.0.2.7", nullptr, true},
        {"192.0.2.0/24", "198.51.100.1", "192.0.2.0/24", false},
        {"soap:s3cret", "198.51.100.1", "soap:s3cret", true},
        {"soap:s3cret", "198.51.100.1", "soap:s3cre", false},
        {"soap:s3cret", "198.51.100.1", nullptr, false},
        {"soap:", "198.51.100.1", "soap:", false},
        {" 10.0.0.1   soap:pw ", "198.51.100.1", "soap:pw", true},
    };
    for (const trust_case& k : cases) {
        ctrl_write_registry(setting::soap_trusted_ip, str(k.list), false);
        const ip_address from(parse_ip(str(k.from)), 4000);
        const str authorization =
            k.credentials == nullptr ? str() : str("bAsIc ") + base64_encode(str(k.credentials), 0);
        EXPECT_EQ(is_trusted_client(from, authorization), k.trusted) << k.list << " " << k.from;
        // The credentials alone, whatever the address: only a user and
        // password entry trusts them.
        const bool by_credentials = k.trusted && k.credentials != nullptr && std::string(k.credentials).find(':') !=
                                                                                  std::string::npos;
        EXPECT_EQ(is_trusted_soap_credential(authorization), by_credentials) << k.list << " " << k.from;
    }
}

TEST_F(request_helpers_test, objects_of_another_domain_are_refused)
{
    tbl_users.set(901, col::users::domain, str("5"), save::later);
    tbl_trunks.set(902, col::trunks::domain, str("6"), save::later);
    tbl_dial_plan.set(903, col::dial_plan::domain, str("5"), save::later);
    web_session own;
    own.level = web_level_domain;
    own.value(str("domain")) = str("5");
    struct access_case {
        const char* name;
        const char* value;
        bool allowed;
    };
    const std::vector<access_case> cases = {
        {"id", "901", true},     {"trunk", "902", false}, {"dialplan", "903", true},
        {"id", "0", false},      {"other", "901", false}, {"trunk", "999", false},
    };
    for (const access_case& k : cases) {
        std::map<str, str> params = {{str(k.name), str(k.value)}};
        EXPECT_EQ(check_parameter_domain_access(own, params, str(k.name)), k.allowed) << k.name << k.value;
    }
    EXPECT_TRUE(log_has("Warning: someone from 5 trying to access 6 domain trunk"));
    std::map<str, str> none;
    EXPECT_FALSE(check_parameter_domain_access(own, none, str("id")));
    web_session admin;
    admin.level = web_level_administrator;
    EXPECT_TRUE(check_parameter_domain_access(admin, none, str("id")));
}

TEST_F(request_helpers_test, failed_logins_weigh_by_host)
{
    ASSERT_EQ(create_domain({str("tenant.example")}), str("ok"));
    EXPECT_EQ(get_dos_score(str("tenant.example")), find_domain(str("localhost")) == find_domain(str("tenant.example"))
                                                         ? 16
                                                         : 4);
    EXPECT_EQ(get_dos_score(str("192.0.2.1")) >= 4, true);
    EXPECT_EQ(get_dos_score(str()), 16);
}

TEST_F(request_helpers_test, the_text_message_hook_and_its_media)
{
    const int row = tbl_chat.new_row(false);
    ASSERT_GT(row, 0);
    tbl_chat.set(row, col::chat::p, str("tok3n"), false);
    tbl_chat.set(row, col::chat::c, str("image/png"), false);
    tbl_chat.set(row, col::chat::t, str("PNGDATA"), false);
    const str r = str(row, 0);
    EXPECT_FALSE(text_message_request(c, 0, str("GET"), str("other/x"), str("sms"), str(), str("GET")));
    EXPECT_FALSE(text_message_request(c, 0, str("GET"), str("sms/x"), str(), str(), str("GET")));

    record_sms_calls();
    EXPECT_TRUE(text_message_request(c, 0, str("POST"), str("sms/in?x=1"), str("sms"),
                                     str("POST /sms/in HTTP/1.1\r\nHost: a\r\n\r\nfrom=1&text=hi"), str("POST")));
    EXPECT_EQ(script_records_of("recv "),
              std::vector<std::string>{"recv [\"POST\",\"sms/in?x=1\",0,\"from=1&text=hi\"]"});
    tbl_webpages.clear();
    EXPECT_EQ(peer.read_answer(), "HTTP/1.1 200 Ok\r\nContent-Type: application/json\r\nContent-Length: 4\r\n\r\ntrue");

    EXPECT_TRUE(text_message_request(c, 0, str("GET"), str("sms/") + r + str("/tok3n.png"), str("sms"), str(), str("GET")));
    const std::string media = peer.read_answer();
    EXPECT_NE(media.find("Content-Type: image/png\r\n\r\nPNGDATA"), std::string::npos) << media;
    EXPECT_TRUE(text_message_request(c, 0, str("HEAD"), str("sms/") + r + str("/tok3n.png"), str("sms"), str(), str("HEAD")));
    const std::string head = peer.read_answer();
    EXPECT_EQ(head.find("PNGDATA"), std::string::npos);
    EXPECT_NE(head.find("Content-Type: image/png\r\n\r\n"), std::string::npos) << head;
    EXPECT_TRUE(text_message_request(c, 0, str("GET"), str("sms/") + r + str("/wrong.png"), str("sms"), str(), str("GET")));
    EXPECT_EQ(peer.read_answer().rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

TEST_F(request_helpers_test, the_most_requested_paths_are_reported)
{
    // What earlier tests of the binary counted is reported away first: the
    // counts start afresh after a report.
    clear_log();
    for (int i = 0; i < 10000 && !log_has("Top", true); i++)
        count_request_uri(str("/earlier"));
    ASSERT_TRUE(log_has("Top", true));
    // Eleven paths with counts 1 to 11, then enough of a twelfth to reach
    // 10000 requests in all.
    int total = 0;
    for (int n = 1; n <= 11; n++)
        for (int i = 0; i < n; i++, total++)
            count_request_uri(str(format("/p%d", format_arg_int(n))));
    while (total < 9999) {
        count_request_uri(str("/many"));
        total++;
    }
    clear_log();
    count_request_uri(str("/p1"));
    ASSERT_TRUE(log_has("Top 10 HTTP URI out of 10000 requests"));
    // The next request starts afresh: a report 1000 paths later.
    clear_log();
    for (int i = 0; i < 999; i++)
        count_request_uri(str(format("/d%d", format_arg_int(i))));
    EXPECT_FALSE(log_has("Top", true));
    count_request_uri(str("/d999"));
    EXPECT_TRUE(log_has("Top 10 HTTP URI out of 1000 requests"));
}

} // namespace
