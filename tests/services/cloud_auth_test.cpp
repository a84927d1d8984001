// The request an action-URL settings text describes: variables filled in
// once, URL-encoded inside the URL, line breaks kept out of the head, and
// settings that cannot be sent refused.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "services/cloud_auth.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

TEST(cloud_auth, settings_become_a_request_with_the_variables_filled_in)
{
    const std::map<str, str> variables{{str("from"), str("+1 212/555")},
                                       {str("name"), str("Bob\r\nX-Evil: 1")},
                                       {str("loop"), str("{from}")}};
    struct row {
        const char* settings;
        bool ok;
        const char* url;
        const char* method;
        const char* body;
        const char* headers;
    } const rows[] = {
        {"{\"url\":\"http://127.0.0.1:8080/a?f={from}\"}", true, "http://127.0.0.1:8080/a?f=%2b1%20212%2f555", "GET",
         "", ""},
        {"{\"url\":\"https://h.example/x\",\"body\":\"{\\\"n\\\":\\\"{name}\\\",\\\"l\\\":\\\"{loop}\\\"}\"}", true,
         "https://h.example/x", "POST", "{\"n\":\"Bob\r\nX-Evil: 1\",\"l\":\"{from}\"}", ""},
        {"{\"url\":\"http://h/x\",\"method\":\"put\",\"headers\":{\"X-Name\":\"{name}\",\"Bad:\":\"1\","
         "\"Authorization\":\"Bearer t\"}}",
         true, "http://h/x", "PUT", "", "Authorization: Bearer t\nX-Name: Bob  X-Evil: 1\n"},
        {"{\"url\":\"http://h/x?{unknown}\"}", true, "http://h/x?{unknown}", "GET", "", ""},
        {"{\"url\":\"ftp://h/x\"}", false, "", "", "", ""},
        {"{\"url\":\"http://h/x\",\"method\":\"GET /y\"}", false, "", "", "", ""},
        {"not json", false, "", "", "", ""},
        {"{}", false, "", "", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.settings);
        cloud_request request;
        const char* reason = "";
        ASSERT_EQ(build_cloud_request(str(r.settings), variables, request, reason), r.ok) << reason;
        if (!r.ok)
            continue;
        EXPECT_EQ(s(request.url), r.url);
        EXPECT_EQ(s(request.method), r.method);
        EXPECT_EQ(s(request.body), r.body);
        EXPECT_EQ(s(request.headers.to_text()), r.headers);
    }
}

TEST(cloud_auth, empty_settings_send_nothing)
{
    const size_t before = cloud_auth_pending().size();
    cloud_auth_request(0, str(), {}, nullptr, str("ctx"));
    cloud_auth_request(0, str("{\"url\":\"gopher://x\"}"), {}, nullptr, str("ctx"));
    EXPECT_EQ(cloud_auth_pending().size(), before);
}

}  // namespace
