// The request an action-URL description names: plain URL texts and JSON
// descriptions, variables filled in once, URL-encoded inside the URL and
// escaped for the body's type, line breaks kept out of the head, credentials
// as a Basic header, and descriptions that cannot be sent refused.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pbx/outside/action_urls.h"
#include "pbx/outside/cloud_auth.h"
#include "system/threads.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

TEST(action_urls, descriptions_become_requests_with_the_variables_filled_in)
{
    const action_url_variables variables{{str("from"), str("+1 212/555")},
                                         {str("name"), str("Bob\r\nX-Evil: 1")},
                                         {str("display"), str("Tom & \"Jerry\" <x>")},
                                         {str("loop"), str("{from}")}};
    struct row {
        const char* description;
        bool ok;
        const char* url;
        const char* method;
        const char* body;
        const char* headers;
        int connect_ms;
        int read_ms;
    } const rows[] = {
        // A plain URL text.
        {"http://127.0.0.1:8080/a?f={from}&d={display}", true,
         "http://127.0.0.1:8080/a?f=%2b1%20212%2f555&d=Tom%20%26%20%22Jerry%22%20%3cx%3e", "GET", "", "", 15000,
         15000},
        {"  https://h.example/x  ", true, "https://h.example/x", "GET", "", "", 15000, 15000},
        {"{\"url\":\"http://127.0.0.1:8080/a?f={from}\"}", true, "http://127.0.0.1:8080/a?f=%2b1%20212%2f555", "GET",
         "", "", 15000, 15000},
        // A JSON body: the values are escaped inside its strings.
        {"{\"url\":\"https://h.example/x\",\"body\":\"{\\\"n\\\":\\\"{name}\\\",\\\"l\\\":\\\"{loop}\\\"}\"}", true,
         "https://h.example/x", "POST", "{\"n\":\"Bob\\r\\nX-Evil: 1\",\"l\":\"{from}\"}",
         "Content-Type: application/json\n", 15000, 15000},
        // A form body, by its default type and by the encoding named.
        {"{\"url\":\"http://h/x\",\"body\":\"d={display}&f={from}\"}", true, "http://h/x", "POST",
         "d=Tom%20%26%20%22Jerry%22%20%3cx%3e&f=%2b1%20212%2f555",
         "Content-Type: application/x-www-form-urlencoded\n", 15000, 15000},
        {"{\"url\":\"http://h/x\",\"body\":\"<a>{display}</a>\"}", true, "http://h/x", "POST",
         "<a>Tom &amp; &quot;Jerry&quot; &lt;x&gt;</a>", "Content-Type: text/xml\n", 15000, 15000},
        {"{\"url\":\"http://h/x\",\"body\":\"d={display}\",\"content-type\":\"text/plain\"}", true, "http://h/x",
         "POST", "d=Tom & \"Jerry\" <x>", "Content-Type: text/plain\n", 15000, 15000},
        {"{\"url\":\"http://h/x\",\"body\":\"d={display}\",\"content-type\":\"text/plain\",\"encoding\":\"url\"}",
         true, "http://h/x", "POST", "d=Tom%20%26%20%22Jerry%22%20%3cx%3e", "Content-Type: text/plain\n", 15000,
         15000},
        // Headers, credentials and time-outs.
        {"{\"url\":\"http://h/x\",\"method\":\"put\",\"headers\":{\"X-Name\":\"{name}\",\"Bad:\":\"1\","
         "\"X-Token\":\"t\"},\"auth\":\"basic\",\"user\":\"ann\",\"pass\":\"p:w\",\"contimeout\":\"2500\","
         "\"readtimeout\":50}",
         true, "http://h/x", "PUT", "", "Authorization: Basic YW5uOnA6dw==\nX-Name: Bob  X-Evil: 1\nX-Token: t\n",
         2500, 100},
        {"{\"url\":\"http://h/x\",\"user\":\"ann\",\"pass\":\"pw\",\"readtimeout\":\"999999\"}", true, "http://h/x",
         "GET", "", "Authorization: Basic YW5uOnB3\n", 15000, 120000},
        {"{\"url\":\"http://h/x?{unknown}\"}", true, "http://h/x?{unknown}", "GET", "", "", 15000, 15000},
        // Refused.
        {"{\"url\":\"ftp://h/x\"}", false, "", "", "", "", 0, 0},
        {"ftp://h/x", false, "", "", "", "", 0, 0},
        {"{\"url\":\"http://h/x\",\"method\":\"GET /y\"}", false, "", "", "", "", 0, 0},
        {"{\"url\":\"http://h/x\",\"auth\":\"digest\"}", false, "", "", "", "", 0, 0},
        {"{\"url\":\"http://h/x\",\"body\":\"a\",\"encoding\":\"base64\"}", false, "", "", "", "", 0, 0},
        {"{\"url\":\"http://h/x\",\"user\":\"a:b\"}", false, "", "", "", "", 0, 0},
        {"{not json", false, "", "", "", "", 0, 0},
        {"{}", false, "", "", "", "", 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.description);
        action_url_request request;
        const char* reason = "";
        ASSERT_EQ(build_action_url_request(str(r.description), variables, request, reason), r.ok) << reason;
        if (!r.ok)
            continue;
        EXPECT_EQ(s(request.url), r.url);
        EXPECT_EQ(s(request.method), r.method);
        EXPECT_EQ(s(request.body), r.body);
        EXPECT_EQ(s(request.headers.to_text()), r.headers);
        EXPECT_EQ(request.connect_timeout_ms, r.connect_ms);
        EXPECT_EQ(request.read_timeout_ms, r.read_ms);
    }
}

// Credentials never reach the log form of the request.
TEST(action_urls, credentials_are_hidden_from_the_log)
{
    action_url_request request;
    const char* reason = "";
    ASSERT_TRUE(build_action_url_request(
        str("{\"url\":\"http://h/x\",\"user\":\"ann\",\"pass\":\"pw\",\"headers\":{\"X-Api-Key\":\"k1\"}}"), {},
        request, reason));
    const std::string logged = s(request.headers.to_log_text());
    EXPECT_EQ(logged.find("YW5uOnB3"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("k1"), std::string::npos) << logged;
}

TEST(action_urls, empty_and_unsendable_descriptions_send_nothing)
{
    ctrl_run_mutex.lock("action_urls_test", 1);
    const size_t before = action_url_pending().size();
    const int64_t handed = action_url_calls.sent;
    cloud_auth_request(0, str(), {}, nullptr, str("ctx"));
    cloud_auth_request(0, str("{\"url\":\"gopher://x\"}"), {}, nullptr, str("ctx"));
    send_action_url(0, str("  "), {});
    EXPECT_EQ(action_url_pending().size(), before);
    EXPECT_EQ(action_url_calls.sent, handed);
    EXPECT_NE(s(action_url_counters_json()).find("\"refused\":"), std::string::npos);
    ctrl_run_mutex.unlock("action_urls_test", 2);
}

}  // namespace
