#include "net/http_message.h"

#include <gtest/gtest.h>

#include "net_peer_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), static_cast<size_t>(v.length()));
}

} // namespace

TEST(http_message, split_url_table)
{
    struct url_case {
        const char* url;
        const char* scheme;
        const char* host;
        const char* path;
    };
    const std::vector<url_case> cases = {
        {"HTTPS://Server", "https", "Server:443", "/"},
        {"http://h:8080/a?b", "http", "h:8080", "/a?b"},
        {"http://h?x=1", "http", "h:80", "/?x=1"},
        {"http://h/", "http", "h:80", "/"},
        {"http://h/A/B?c=/d", "http", "h:80", "/A/B?c=/d"},
        {"http://[::1]/x", "http", "[::1]:80", "/x"},
        // An IPv6 literal without a port gets the default port too.
        {"http://[2001:db8::1]/", "http", "[2001:db8::1]:80", "/"},
        {"https://[2001:db8::1]:8443/p", "https", "[2001:db8::1]:8443", "/p"},
        // An empty port is the default port, not a second colon.
        {"http://h:/x", "http", "h:80", "/x"},
        {"http://127.0.0.1:9000", "http", "127.0.0.1:9000", "/"},
        {"ftp://h", "untouched", "", ""},
        {"http:/h", "untouched", "", ""},
        {"", "untouched", "", ""},
    };
    for (const url_case& c : cases) {
        str scheme("untouched"), host("x"), path("y");
        split_url(str(c.url), scheme, host, path);
        EXPECT_EQ(s(scheme), c.scheme) << c.url;
        EXPECT_EQ(s(host), c.host) << c.url;
        EXPECT_EQ(s(path), c.path) << c.url;
    }
}

TEST(http_message, request_line_host_and_length)
{
    struct build_case {
        const char* host;
        int is_https;
        const char* host_line;
    };
    const std::vector<build_case> cases = {
        {"example.com:443", 1, "Host: example.com\r\n"},
        {"example.com:8443", 1, "Host: example.com:8443\r\n"},
        {"example.com:80", 0, "Host: example.com\r\n"},
        {"example.com:443", 0, "Host: example.com:443\r\n"},
        {"[::1]:80", 0, "Host: [::1]\r\n"},
        {"[::1]:8080", 0, "Host: [::1]:8080\r\n"},
    };
    for (const build_case& c : cases) {
        webclient_request r;
        r.method = "GET";
        r.path = "/";
        r.log_path = "/";
        r.host = c.host;
        r.is_https = c.is_https;
        str wire, log;
        build_request_text(r, wire, log);
        EXPECT_EQ(s(wire), std::string("GET / HTTP/1.1\r\n") + c.host_line + "Content-Length: 0\r\n\r\n") << c.host;
        EXPECT_EQ(s(log), s(wire));
    }
}

TEST(http_message, log_text_masks_secrets)
{
    webclient_request r;
    r.method = "POST";
    r.host = "h:80";
    r.path = "/api?key=abc";
    r.log_path = "/api";
    r.headers.add("Authorization", "Bearer abc.def", 1);
    r.headers.add("X-Api-Key", "k123", 1);
    r.headers.add("Cookie", "sid=1");
    r.headers.add("Accept", "*/*");
    r.body = "hello";
    str wire, log;
    build_request_text(r, wire, log);
    EXPECT_EQ(s(wire), "POST /api?key=abc HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer abc.def\r\n"
                       "X-Api-Key: k123\r\nCookie: sid=1\r\nAccept: */*\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(s(log), "POST /api HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer ****************\r\n"
                      "X-Api-Key: ****************\r\nCookie: ****************\r\nAccept: */*\r\n"
                      "Content-Length: 5\r\n\r\nhello");

    webclient_request plain;
    plain.method = "GET";
    plain.host = "h:80";
    plain.path = plain.log_path = "/";
    plain.headers.add("Authorization", "token-without-scheme", 1);
    build_request_text(plain, wire, log);
    EXPECT_NE(s(log).find("Authorization: ****************\r\n"), std::string::npos);
    EXPECT_NE(s(wire).find("Authorization: token-without-scheme\r\n"), std::string::npos);
}

TEST(http_message, log_body_is_cut_and_optional)
{
    webclient_request r;
    r.method = "POST";
    r.host = "h:80";
    r.path = r.log_path = "/";
    r.body = str('b', 10000);
    str wire, log;
    build_request_text(r, wire, log);
    EXPECT_EQ(wire.length() - log.length(), 10000 - 8192);
    r.log_body = false;
    build_request_text(r, wire, log);
    EXPECT_EQ(s(log).substr(s(log).size() - 4), "\r\n\r\n");
}

TEST(http_message, body_file_length)
{
    const std::string path = scratch_path("http_message_upload.bin");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("0123456789", 1, 10, f);
    std::fclose(f);
    webclient_request r;
    r.method = "PUT";
    r.host = "h:80";
    r.path = r.log_path = "/up";
    r.body_file = str(path.c_str());
    str wire, log;
    build_request_text(r, wire, log);
    EXPECT_EQ(s(wire), "PUT /up HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n");
    r.body_file = str((path + ".missing").c_str());
    build_request_text(r, wire, log);
    EXPECT_EQ(s(wire), "PUT /up HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n");
    std::remove(path.c_str());
}

TEST(http_message, request_is_clean)
{
    webclient_request r;
    r.method = "GET";
    r.host = "h:80";
    r.path = "/x";
    EXPECT_TRUE(request_is_clean(r));
    r.path = "/x HTTP/1.1\r\nX-Injected: 1\r\n";
    EXPECT_FALSE(request_is_clean(r));
    r.path = "/x";
    r.headers.add("X-A", "v\r\nX-B: w");
    EXPECT_FALSE(request_is_clean(r));
    webclient_request h;
    h.method = "GET";
    h.host = str("h\n:80");
    EXPECT_FALSE(request_is_clean(h));
}

TEST(http_message, parse_responses)
{
    struct parse_case {
        const char* method;
        const char* input;
        bool closed;
        http_parse_status status;
        const char* body;
        const char* rest; // what stays in the buffer on complete
    };
    using st = http_parse_status;
    const std::vector<parse_case> cases = {
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, st::complete, "hello", ""},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", false, st::incomplete, "", ""},
        // Shorter than its Content-Length when the peer closes: an error.
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true, st::error, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, st::error, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", false, st::error, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false, st::error, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc", false, st::complete, "abc", ""},
        {"GET", "HTTP/1.1 200 OK\r\nl: 2\r\n\r\nabc", false, st::complete, "ab", "c"},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\n\r\n", false, st::error, "", ""},
        // Two answers back to back: the first is taken.
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n", false,
         st::complete, "a", "HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n"},
        // HEAD, 1xx, 204 and 304 end with their header block.
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", false, st::complete, "", ""},
        {"GET", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", false, st::complete, "", "HTTP/1.1 200 OK\r\n"},
        {"GET", "HTTP/1.1 204 No Content\r\n\r\n", false, st::complete, "", ""},
        {"GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", false, st::complete, "", ""},
        // No length: the body runs to the end of the connection.
        {"GET", "HTTP/1.0 200 OK\r\n\r\nsome body", false, st::incomplete, "", ""},
        {"GET", "HTTP/1.0 200 OK\r\n\r\nsome body", true, st::complete, "some body", ""},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Le", false, st::incomplete, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Le", true, st::error, "", ""},
        // Chunked.
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false, st::complete,
         "hello", ""},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", false, st::incomplete, "",
         ""},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", true, st::error, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n1A;name=x\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
         false, st::complete, "abcdefghijklmnopqrstuvwxyz", ""},
        // A malformed chunk size is an error, not the last chunk.
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n", false, st::error, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n\r\n", false, st::error, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n", false, st::error, "", ""},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n", false, st::error, "", ""},
        // Trailer lines are read and dropped; what follows stays.
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-T: 1\r\n\r\nNEXT", false,
         st::complete, "ab", "NEXT"},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n2\r\nab\r\n0\r\n\r\n", false,
         st::complete, "ab", ""},
        // Another coding last: to the end of the connection.
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\nxyz", true, st::complete, "xyz", ""},
    };
    for (const parse_case& c : cases) {
        str buffer(c.input);
        str header_text, body;
        const http_parse_status got = parse_http_response(str(c.method), buffer, c.closed, header_text, body);
        EXPECT_EQ(http_parse_status_name(got), http_parse_status_name(c.status)) << c.input;
        if (got == http_parse_status::complete) {
            EXPECT_EQ(s(body), c.body) << c.input;
            EXPECT_EQ(s(buffer), c.rest) << c.input;
            EXPECT_EQ(s(header_text).substr(0, 5), "HTTP/") << c.input;
        } else {
            EXPECT_EQ(s(buffer), c.input) << c.input;
        }
    }
}

TEST(http_message, chunked_fed_in_pieces)
{
    const std::string full = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "4\r\nWiki\r\n6\r\npedia \r\nE\r\nin \r\n\r\nchunks.\r\n0\r\n\r\n";
    str buffer;
    int completed_at = -1;
    for (size_t i = 0; i < full.size(); i++) {
        buffer.append_char(full[i]);
        str header_text, body;
        const http_parse_status got = parse_http_response("GET", buffer, false, header_text, body);
        ASSERT_NE(got, http_parse_status::error) << i;
        if (got == http_parse_status::complete) {
            completed_at = static_cast<int>(i);
            EXPECT_EQ(s(body), "Wikipedia in \r\n\r\nchunks.");
            EXPECT_TRUE(buffer.is_empty());
            break;
        }
    }
    EXPECT_EQ(completed_at, static_cast<int>(full.size()) - 1);
}

// The client's scan lets the full parse run only when it can decide. Fed
// byte by byte, the scan says "incomplete" exactly while the parse would,
// so no answer is taken late and no broken framing is missed.
TEST(http_message, scan_decides_when_the_parse_can)
{
    struct scan_case {
        const char* method;
        std::string wire;
        http_parse_status outcome;   // of the parse once the scan lets it run
    };
    const std::vector<scan_case> cases = {
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", http_parse_status::complete},
        {"GET",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n6;x=1\r\npedia \r\n0\r\n"
         "Trailer: t\r\n\r\n",
         http_parse_status::complete},
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", http_parse_status::complete},
        {"GET", "HTTP/1.1 204 No Content\r\n\r\n", http_parse_status::complete},
        {"GET", "HTTP/1.1 100 Continue\r\n\r\n", http_parse_status::complete},
        // Broken framing is left to the parse as soon as it shows.
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWikiXX", http_parse_status::error},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", http_parse_status::error},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 268435457\r\n\r\n", http_parse_status::error},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", http_parse_status::error},
    };
    for (const scan_case& c : cases) {
        str buffer;
        http_response_scan scan;
        http_parse_status decided = http_parse_status::incomplete;
        size_t decided_at = 0;
        for (size_t i = 0; i < c.wire.size() && decided == http_parse_status::incomplete; i++) {
            buffer.append_char(c.wire[i]);
            str copy = buffer, header_text, body;
            const http_parse_status parsed = parse_http_response(c.method, copy, false, header_text, body);
            const http_parse_status scanned = scan_http_response(c.method, buffer, false, scan);
            ASSERT_EQ(scanned == http_parse_status::incomplete, parsed == http_parse_status::incomplete)
                << c.wire << " at " << i;
            decided = parsed;
            decided_at = i;
        }
        EXPECT_EQ(decided, c.outcome) << c.wire;
        if (c.outcome == http_parse_status::complete) {
            EXPECT_EQ(decided_at, c.wire.size() - 1) << c.wire;
        }
    }
    // An answer that runs to the end of the connection is decided by the
    // end, and the parse takes what came.
    const std::string to_close = "HTTP/1.1 200 OK\r\n\r\nuntil the end";
    str buffer(to_close.data(), int(to_close.size()));
    http_response_scan scan;
    EXPECT_EQ(scan_http_response("GET", buffer, false, scan), http_parse_status::incomplete);
    EXPECT_EQ(scan_http_response("GET", buffer, true, scan), http_parse_status::complete);
    str header_text, body;
    ASSERT_EQ(parse_http_response("GET", buffer, true, header_text, body), http_parse_status::complete);
    EXPECT_EQ(s(body), "until the end");
}

TEST(http_message, status_of_header_block)
{
    EXPECT_EQ(http_status_of("HTTP/1.1 200 OK\r\n\r\n"), 200);
    EXPECT_EQ(http_status_of("\r\nHTTP/1.1 404 Not Found\r\n\r\n"), 404);
    EXPECT_EQ(http_status_of("HTTP/1.1 OK\r\n\r\n"), 0);
    EXPECT_EQ(http_status_of(""), 0);
    EXPECT_EQ(http_status_of("HTTP/1.1\r\n200 OK\r\n"), 0);
}

TEST(http_message, is_printable)
{
    EXPECT_TRUE(str("").is_printable());
    EXPECT_TRUE(str("a\tb\r\n~ ").is_printable());
    EXPECT_FALSE(str("a\0b", 3).is_printable());
    EXPECT_FALSE(str("\x7f").is_printable());
    EXPECT_FALSE(str("\xc3\xa4").is_printable());
}
