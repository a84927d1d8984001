#include "net/http_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codec.h"

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), static_cast<size_t>(v.length()));
}

struct entry {
    const char* name;
    const char* value;
};

} // namespace

TEST(http_headers, parse_blocks)
{
    struct parse_case {
        const char* block;
        std::vector<entry> entries;
    };
    const std::vector<parse_case> cases = {
        // Continuation lines join the previous value with one blank.
        {"A: 1\r\n  more\r\nB:2\r\n", {{"A", "1 more"}, {"B", "2"}}},
        // A leading blank before any entry is no continuation.
        {" x: y\r\n", {{"x", "y"}}},
        {" z\r\nq: r\n", {{"q", "r"}}},
        // A line of blanks after an entry adds a single blank.
        {"A: 1\r\n   \r\n", {{"A", "1 "}}},
        // The status line has no colon and drops out; so does the blank line.
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", {{"Content-Length", "5"}}},
        // Later colons stay in the value.
        {"Location: http://h:8080/x\r\n", {{"Location", "http://h:8080/x"}}},
        {":x\r\n", {{"", "x"}}},
        {"Set-Cookie: a=1\nSet-Cookie: b=2\n", {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}},
        // Bare LF, CR at both ends, tabs around names and values.
        {"\rA\t:\t1\r\r\n\n\nB: 2", {{"A", "1"}, {"B", "2"}}},
        {"", {}},
    };
    for (const parse_case& c : cases) {
        const http_headers h{str(c.block)};
        ASSERT_EQ(h.size(), static_cast<int>(c.entries.size())) << c.block;
        for (size_t i = 0; i < c.entries.size(); i++) {
            EXPECT_EQ(s(h[static_cast<int>(i)].name), c.entries[i].name) << c.block;
            EXPECT_EQ(s(h[static_cast<int>(i)].value), c.entries[i].value) << c.block;
            EXPECT_EQ(h[static_cast<int>(i)].hidden, 0);
        }
    }
}

TEST(http_headers, get_ignores_case_and_returns_first)
{
    http_headers h;
    h.add("Content-Type", "text/plain");
    h.add("Set-Cookie", "a=1");
    h.add("set-cookie", "b=2");
    EXPECT_EQ(s(h.get("CONTENT-TYPE")), "text/plain");
    EXPECT_EQ(s(h.get("Set-Cookie")), "a=1");
    EXPECT_EQ(s(h.get("missing")), "");
    // Values keep their case.
    h.add("X-Mixed", "AbC");
    EXPECT_EQ(s(h.get("x-mixed")), "AbC");
}

TEST(http_headers, to_text_and_log_text)
{
    http_headers h("Accept", "*/*");
    h.add("X-Key", "secret-value", 1);
    h.add("Cookie", "session=42");
    EXPECT_EQ(s(h.to_text()), "Accept: */*\nX-Key: secret-value\nCookie: session=42\n");
    EXPECT_EQ(s(h.to_log_text()), "Accept: */*\nX-Key: ****************\nCookie: ****************\n");
    EXPECT_EQ(s(http_headers().to_text()), "");
}

TEST(http_headers, mask_header_block)
{
    const str block("HTTP/1.1 200 OK\r\nSet-Cookie: id=abc; Path=/\r\n  folded=1\r\nContent-Length: 0\r\n"
                    "authorization: Basic Zm9vOmJhcg==\r\n\r\n");
    EXPECT_EQ(s(http_mask_header_block(block)),
              "HTTP/1.1 200 OK\r\nSet-Cookie: ****************\r\nContent-Length: 0\r\n"
              "authorization: ****************\r\n\r\n");
    EXPECT_EQ(s(http_mask_header_block("A: 1\nCookie: x\n")), "A: 1\nCookie: ****************\n");
}

TEST(http_headers, basic_credentials_stay_on_one_line)
{
    const str password("0123456789012345678901234567890123456789012345678901234567890");
    const str header = http_basic_authorization(str("records-user"), password);
    EXPECT_EQ(header.find_char('\n'), -1);
    EXPECT_EQ(header.find_char('\r'), -1);
    EXPECT_EQ(header.left(6), "Basic ");
    EXPECT_EQ(base64_decode(header.substr_from(6)), str("records-user:") + password);
}

TEST(http_headers, basic_credentials_are_read_the_way_each_route_asks)
{
    const auto b64 = [](const char* text) { return s(base64_encode(str(text), 1000)); };
    const basic_reading any{}, exact{.scheme = basic_scheme::exact}, any_case{.scheme = basic_scheme::any_case};
    const basic_reading run{.user_end = basic_user_end::colon_run}, blanks{.any_blank_separates = true};
    struct read_case {
        std::string value;
        basic_reading how;
        bool basic, has_colon;
        const char *user, *password;
    };
    const read_case cases[] = {
        {"Basic " + b64("alice:secret"), any, true, true, "alice", "secret"},
        // RFC 7617: the user ends at the first ":", the password may hold more.
        {"Basic " + b64("000413AAAAAA:mac:pass"), exact, true, true, "000413AAAAAA", "mac:pass"},
        {"Basic " + b64("alice:"), any, true, true, "alice", ""},
        {"Basic " + b64("alice"), any, true, false, "alice", ""},
        {"Basic " + b64(":secret"), any, true, true, "", "secret"},
        // The scheme word: not examined, exact, or in any case.
        {"Digest " + b64("alice:secret"), any, true, true, "alice", "secret"},
        {"basic " + b64("alice:secret"), exact, false, false, "", ""},
        {"BASIC " + b64("alice:secret"), any_case, true, true, "alice", "secret"},
        {"Bearer " + b64("alice:secret"), any_case, false, false, "", ""},
        {"Basic", any, false, false, "", ""},
        {"", any, false, false, "", ""},
        // Runs of blanks part scheme and token; a tab only where asked.
        {"Basic   " + b64("alice:secret"), exact, true, true, "alice", "secret"},
        {"Basic\t" + b64("alice:secret"), exact, false, false, "", ""},
        {"Basic\t" + b64("alice:secret"), blanks, true, true, "alice", "secret"},
        // The REST checks: leading ":" skipped, the user ends at ":" or a
        // line end, the password after the run of ":".
        {"Basic " + b64("::admin:::pa:ss"), run, true, false, "admin", "pa:ss"},
        {"Basic " + b64("admin\r\nx:pw"), run, true, false, "admin", "\r\nx:pw"},
        {"Basic " + b64("admin"), run, true, false, "admin", ""},
        {"Basic " + b64(":::"), run, true, false, "", ""},
        {"Basic !!!", any, true, false, "", ""},
    };
    for (const read_case& t : cases) {
        const http_basic_credentials b = http_read_basic(str(t.value.c_str()), t.how);
        EXPECT_EQ(b.basic, t.basic) << t.value;
        EXPECT_EQ(b.has_colon, t.has_colon) << t.value;
        EXPECT_EQ(s(b.user), t.user) << t.value;
        EXPECT_EQ(s(b.password), t.password) << t.value;
    }
    // The decoded text stays whole for the routes that compare it at once.
    EXPECT_EQ(s(http_read_basic(http_basic_authorization(str("a:b"), str("c")), any).decoded), "a:b:c");
}
