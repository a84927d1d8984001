// The HTTP answer builders and the error, download and redirect answers,
// read by a real loopback client: the lines in their order, the deflate
// thresholds (the compressed bodies restored by python3's zlib), cookies
// written once, the REST log lines and the escaping of request-derived
// texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "system/registry.h"
#include "system/threads.h"
#include "web/connection/error_pages.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "support/connection_test_peer.h"

namespace {

std::string head_of(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n\r\n") + 4);
}

std::string body_of(const std::string& answer)
{
    return answer.substr(answer.find("\r\n\r\n") + 4);
}

class http_response_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_assign_defaults();
        start_log_capture();
        ctrl_run_mutex.lock("http_response_test", 1);
        c.id = 41;
        c.http_version = str("HTTP/1.1");
        ASSERT_TRUE(peer.connect(c));
    }
    void TearDown() override
    {
        ctrl_run_mutex.unlock("http_response_test", 2);
        stop_log_capture();
    }
    tcp_connection c;
    connection_peer peer;
};

TEST_F(http_response_test, deflate_depends_on_size_type_and_client)
{
    struct deflate_case {
        const char* name;
        int builder;   // 0 http_send_response, 1 http_send_ok_response
        const char* type;
        int size;
        const char* accept;
        bool deflated;
    };
    const std::vector<deflate_case> cases = {
        {"257 bytes of JSON", 0, "application/json", 257, "deflate", true},
        {"256 bytes of JSON", 0, "application/json", 256, "deflate", false},
        {"257 bytes through the OK answer", 1, "application/json", 257, "deflate", false},
        {"1025 bytes through the OK answer", 1, "text/css", 1025, "deflate", true},
        {"type with a parameter", 0, "text/html; charset=utf-8", 3000, "deflate", false},
        {"client without deflate", 0, "text/plain", 3000, "", false},
        {"image", 0, "image/png", 3000, "deflate", false},
        {"svg", 0, "image/svg+xml", 3000, "deflate", true},
    };
    for (const deflate_case& k : cases) {
        c.accept_encoding = str(k.accept);
        std::string body;
        for (int i = 0; int(body.size()) < k.size; i++)
            body += "{\"n\":" + std::to_string(i) + "} ";
        body.resize(size_t(k.size));
        const str b(body.data(), int(body.size()));
        if (k.builder == 0)
            http_send_response(c, 200, str("OK"), str(k.type), b);
        else
            http_send_ok_response(c, b, str(k.type), str(), false);
        const std::string answer = peer.read_answer();
        const std::string head = head_of(answer);
        EXPECT_EQ(head.find("Content-Encoding: deflate\r\n") != std::string::npos, k.deflated) << k.name << head;
        const std::string sent = body_of(answer);
        EXPECT_NE(head.find("Content-Length: " + std::to_string(sent.size()) + "\r\n"), std::string::npos) << k.name;
        EXPECT_EQ(k.deflated ? inflate_with_python(sent) : sent, body) << k.name;
    }
}

TEST_F(http_response_test, the_lines_of_each_form)
{
    c.cookies.push_back(str("session=abc; HttpOnly"));
    c.cookies.push_back(str("lang=en"));
    http_send_response(c, 201, str("Created"), str("text/plain"), str("ok"));
    EXPECT_EQ(peer.read_answer(), "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                                  "Set-Cookie: session=abc; HttpOnly\r\nSet-Cookie: lang=en\r\n\r\nok");
    c.origin = str("https://a.example");
    http_send_response(c, 200, str("OK"), str("text/plain"), str("x"));
    EXPECT_EQ(peer.read_answer(), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n"
                                  "Access-Control-Allow-Origin: https://a.example\r\nAccess-Control-Allow-Credentials: "
                                  "true\r\nAccess-Control-Expose-Headers: Date\r\n\r\nx");
    c.origin = str();

    http_send_ok_response(c, str("abc"), str(), str(), true);
    const std::string ok = peer.read_answer();
    const std::regex ok_form("HTTP/1\\.1 200 Ok\r\nDate: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
                             "Content-Length: 3\r\nServer: PBX/[^\r\n]+ \\([^)]+\\)\r\n"
                             "Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\nCache-Control: no-cache\r\n\r\nabc");
    EXPECT_TRUE(std::regex_match(ok, ok_form)) << ok;
    http_send_head_response(c, str("abc"), str("text/css"), str("Tue, 01 Dec 2026 10:00:00 GMT"), false);
    const std::string head = peer.read_answer();
    EXPECT_NE(head.find("Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\nCache-Control: public\r\n"
                        "Content-Type: text/css\r\n\r\n"),
              std::string::npos)
        << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos);
}

TEST_F(http_response_test, rest_answers_are_logged_and_kept)
{
    struct rest_case {
        int code;
        int size;
        std::string line;
        bool kept;
    };
    const std::vector<rest_case> cases = {
        {204, 0, "REST: Return 204 No Content", true},
        {200, 4095, "REST: Return 200 OK (application/json)", true},
        {200, 4096, "REST: Return 200 OK (application/json) ... (4096 bytes)", true},
        {404, 10, "REST: Return 404 OK (application/json)", false},
    };
    for (const rest_case& k : cases) {
        c.last_response_body = str("earlier");
        const std::string body(size_t(k.size), 'j');
        http_send_response_nocache(c, k.code, str(k.code == 204 ? "No Content" : "OK"), str("application/json"),
                                   str(body.data(), int(body.size())));
        const std::string answer = peer.read_answer();
        EXPECT_NE(answer.find(" " + std::to_string(k.code) + " "), std::string::npos);
        EXPECT_NE(answer.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << answer;
        EXPECT_TRUE(log_has(k.line)) << k.line;
        EXPECT_EQ(text_of(c.last_response_body), k.kept ? body : "earlier") << k.line;
    }
}

TEST_F(http_response_test, error_pages_escape_what_they_name)
{
    c.cookies.push_back(str("a=1"));
    send_error_page(c, str("404 Not Found"), str("File was not found"), str());
    const std::string body = "<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>File was not found</h1>\r\n<b>"
                             "</b>\r\n<p>Please ask your system administrator to check the log file.</p>\r\n</body></html>\r\n";
    EXPECT_EQ(peer.read_answer(), "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\n"
                                  "Cache-Control: no-store\r\nSet-Cookie: a=1\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(log_has("Return error 404 Not Found"));
    send_error_page(c, str("404 Not Found"), str("File <script>x</script> was not found"), str("a&b"));
    const std::string escaped = peer.read_answer();
    EXPECT_NE(escaped.find("<h1>File &lt;script&gt;x&lt;/script&gt; was not found</h1>\r\n<b>a&amp;b</b>"),
              std::string::npos)
        << escaped;
}

TEST_F(http_response_test, downloads_and_redirects)
{
    struct download_case {
        const char* type;
        const char* accept;
        const char* file;
        bool deflated;
        bool cache_lines;
    };
    const std::vector<download_case> cases = {
        {"text/html", "", "", false, true},
        {"application/x-tar", "deflate", "pbx.tar", false, false},
        {"text/plain", "deflate", "a\"b\r\n.txt", true, false},
    };
    for (const download_case& k : cases) {
        c.accept_encoding = str(k.accept);
        c.body.push_back(str("first piece, "));
        c.body.push_back(str("second piece"));
        send_download_response(c, str(k.type), str(k.file));
        const std::string answer = peer.read_answer();
        const std::string head = head_of(answer);
        EXPECT_EQ(head.rfind("HTTP/1.1 200 Ok\r\nDate: ", 0), 0u) << head;
        EXPECT_EQ(head.find("Content-Encoding: deflate") != std::string::npos, k.deflated) << head;
        EXPECT_EQ(head.find("Cache-Control: no-store") != std::string::npos, k.cache_lines) << head;
        EXPECT_EQ(head.find("Content-Disposition") != std::string::npos, k.file[0] != 0) << head;
        if (k.file[0] != 0) {
            // Written as given, but without CR and LF.
            std::string name = k.file;
            name.erase(std::remove(name.begin(), name.end(), '\r'), name.end());
            name.erase(std::remove(name.begin(), name.end(), '\n'), name.end());
            EXPECT_NE(head.find("Content-Disposition: attachment; filename=\"" + name + "\"\r\n"), std::string::npos)
                << head;
        }
        const std::string body = body_of(answer);
        EXPECT_EQ(k.deflated ? inflate_with_python(body) : body, "first piece, second piece") << head;
        EXPECT_TRUE(c.body.empty());
    }
    EXPECT_EQ(escape_double_quotes(str("say \"hi\"")), str("say \\\"hi\\\""));
    EXPECT_EQ(escape_double_quotes(str("plain")), str("plain"));

    http_send_redirect(c, str("/reg.htm?x=\"><b>\r\nSet-Cookie: evil=1"));
    EXPECT_TRUE(c.slowed) << "a redirect leaves a second later";
    EXPECT_EQ(peer.read_for(200), "");
    c.slowed = false;
    c.flush();
    const std::string redirect = peer.read_answer();
    EXPECT_EQ(redirect.rfind("HTTP/1.1 302 Moved Temporarily\r\nLocation: /reg.htm?x=\"><b>Set-Cookie: evil=1\r\n", 0), 0u)
        << redirect;
    EXPECT_EQ(redirect.find("\r\nSet-Cookie"), std::string::npos);
    EXPECT_NE(redirect.find("<a href=\"/reg.htm?x=&quot;&gt;&lt;b&gt;Set-Cookie: evil=1\">here</a>"), std::string::npos)
        << redirect;
}

} // namespace
