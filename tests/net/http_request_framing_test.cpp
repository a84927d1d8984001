// The framing of HTTP requests: heads taken and heads refused (the forms
// two readers could see differently), the head handed on with CR LF line
// ends, and chunked bodies decoded alike whatever the pieces they arrive in.
#include "net/http_request_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

str s(const std::string& text)
{
    return str(text.data(), static_cast<int>(text.size()));
}

std::string t(const str& value)
{
    return std::string(value.data(), static_cast<size_t>(value.length()));
}

TEST(http_request_framing, heads_that_frame_one_way)
{
    struct head_case {
        const char* name;
        std::string buffer;
        std::string head;  // as handed on
        int64_t length;
        bool chunked;
        const char* version;
    };
    const std::vector<head_case> cases = {
        {"no body", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0, false, "HTTP/1.1"},
        {"blank lines before", "\r\n\r\nGET / HTTP/1.0\r\n\r\n", "GET / HTTP/1.0\r\n\r\n", 0, false, "HTTP/1.0"},
        {"length", "POST /a HTTP/1.1\r\ncontent-length: 12\r\n\r\n", "POST /a HTTP/1.1\r\ncontent-length: 12\r\n\r\n",
         12, false, "HTTP/1.1"},
        {"equal lengths", "POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3, 3\r\n\r\n",
         "POST /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3, 3\r\n\r\n", 3, false, "HTTP/1.1"},
        {"LF line ends", "POST /a HTTP/1.1\nContent-Length: 2\n\nab", "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n", 2,
         false, "HTTP/1.1"},
        {"chunked", "POST /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n",
         "POST /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", 0, true, "HTTP/1.1"},
        {"chunked over two lines", "POST /a HTTP/1.1\r\nTransfer-Encoding:\r\nTransfer-Encoding: chunked\r\n\r\n",
         "POST /a HTTP/1.1\r\nTransfer-Encoding:\r\nTransfer-Encoding: chunked\r\n\r\n", 0, true, "HTTP/1.1"},
        {"an answer", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0,
         false, ""},
    };
    for (const head_case& c : cases) {
        const http_request_head h = frame_http_request_head(s(c.buffer));
        ASSERT_EQ(h.status, frame_status::complete) << c.name << ": " << h.reason;
        EXPECT_EQ(t(h.head), c.head) << c.name;
        EXPECT_EQ(h.content_length, c.length) << c.name;
        EXPECT_EQ(h.chunked, c.chunked) << c.name;
        EXPECT_EQ(t(h.version), c.version) << c.name;
        EXPECT_EQ(t(s(c.buffer).substr_from(h.end)), c.name == std::string("LF line ends") ? "ab" : "") << c.name;
    }
}

TEST(http_request_framing, heads_that_could_be_read_two_ways_are_refused)
{
    struct refused_case {
        std::string buffer;
        int refusal;
        const char* version;  // of the answer: the request's, "HTTP/1.0" without one, else empty
    };
    const std::vector<refused_case> cases = {
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nContent-Length: 3, 4\r\n\r\nabcd", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\nabcde", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400, "HTTP/1.1"},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400, "HTTP/1.0"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nFoo: bar\r\n Transfer-Encoding: chunked\r\n\r\n", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nFoo: a\rb\r\n\r\n", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nFoo: a" + std::string(1, '\0') + "b\r\n\r\n", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\nno colon\r\n\r\n", 400, "HTTP/1.1"},
        {"POST / HTTP/1.1\r\n: empty name\r\n\r\n", 400, "HTTP/1.1"},
        {"GET /\r\n\r\n", 400, "HTTP/1.0"},
        {"GET / HTTP/1.1 x\r\n\r\n", 400, ""},
        {"GET / HTTP/11\r\n\r\n", 400, ""},
        {"G(T / HTTP/1.1\r\n\r\n", 400, "HTTP/1.1"},
        {"GET /a\x01 HTTP/1.1\r\n\r\n", 400, "HTTP/1.1"},
        {"GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431, "HTTP/1.1"},
        {"GET / HTTP/1.1\r\nX: " + std::string(70000, 'a'), 431, "HTTP/1.1"},
    };
    for (const refused_case& c : cases) {
        const http_request_head h = frame_http_request_head(s(c.buffer));
        EXPECT_EQ(h.status, frame_status::refused) << c.buffer.substr(0, 80);
        EXPECT_EQ(h.refusal, c.refusal) << c.buffer.substr(0, 80) << ": " << h.reason;
        EXPECT_EQ(t(h.version), c.version) << c.buffer.substr(0, 80);
        EXPECT_STRNE(h.reason, "") << c.buffer.substr(0, 80);
    }
    // Neither the head nor its limit has arrived yet.
    EXPECT_EQ(frame_http_request_head(s("GET / HTTP/1.1\r\nHost: a\r")).status, frame_status::incomplete);
    EXPECT_EQ(frame_http_request_head(s("GET / HTTP/1.1\r\nX: " + std::string(60000, 'a'))).status,
              frame_status::incomplete);
}

// RFC 9112 section 3.2, as the server applies it to a framed head.
TEST(http_request_framing, host_fields_are_counted)
{
    struct host_case {
        std::string buffer;
        int host_fields;
        const char* fault;  // nullptr: none
    };
    const std::vector<host_case> cases = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 1, nullptr},
        {"GET / HTTP/1.1\r\nhOsT:a\r\n\r\n", 1, nullptr},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", 1, nullptr},
        {"GET / HTTP/1.1\r\nX-Host: a\r\n\r\n", 0, "an HTTP/1.1 request without Host"},
        {"GET / HTTP/1.1\r\n\r\n", 0, "an HTTP/1.1 request without Host"},
        {"GET / HTTP/1.2\r\n\r\n", 0, "an HTTP/1.1 request without Host"},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 2, "more than one Host"},
        {"GET / HTTP/1.0\r\n\r\n", 0, nullptr},
        {"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 2, "more than one Host"},
        {"HTTP/1.1 200 Ok\r\n\r\n", 0, nullptr},
    };
    for (const host_case& k : cases) {
        const http_request_head h = frame_http_request_head(s(k.buffer));
        ASSERT_EQ(h.status, frame_status::complete) << k.buffer;
        EXPECT_EQ(h.host_fields, k.host_fields) << k.buffer;
        const char* fault = http_host_fault(h);
        EXPECT_EQ(fault == nullptr ? std::string("none") : std::string(fault),
                  k.fault == nullptr ? std::string("none") : std::string(k.fault))
            << k.buffer;
    }
}

TEST(http_request_framing, a_decoded_body_gets_a_head_with_its_length)
{
    EXPECT_EQ(t(http_head_with_length(s("POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
                                         "transfer-encoding: chunked\r\nX: y\r\n\r\n"),
                                       11)),
              "POST /a HTTP/1.1\r\nHost: h\r\nX: y\r\nContent-Length: 11\r\n\r\n");
}

// Feeds the stream to a chunked body in pieces; the body and how many
// bytes it left over (the next request), or the refusal.
struct chunked_result {
    bool complete = false;
    int refusal = 0;
    std::string body;
    std::string rest;
};

chunked_result read_chunked(const std::string& stream, size_t piece, int64_t limit = 1 << 20)
{
    http_chunked_body body(limit);
    str buffer;
    chunked_result r;
    size_t handed = 0;
    for (size_t at = 0; at < stream.size(); at += piece) {
        buffer.append(s(stream.substr(at, piece)));
        handed = std::min(stream.size(), at + piece);
        const int used = body.take(buffer, 0);
        EXPECT_LE(used, buffer.length());
        buffer = buffer.substr_from(used);
        if (body.refused()) {
            r.refusal = body.refusal();
            return r;
        }
        if (body.complete())
            break;
    }
    r.complete = body.complete();
    r.body = t(body.body());
    // What follows the body stays in the buffer, and more of the stream
    // may not have been handed in yet.
    r.rest = t(buffer) + stream.substr(handed);
    return r;
}

TEST(http_request_framing, chunked_bodies_read_alike_in_any_pieces)
{
    const std::string stream = "5\r\nhello\r\n1;name=value\r\n \r\n0006\r\nworld!\r\n0\r\nTrailer: x\r\n\r\nGET /next";
    for (size_t piece : {size_t(1), size_t(2), size_t(5), size_t(17), stream.size()}) {
        const chunked_result r = read_chunked(stream, piece);
        EXPECT_TRUE(r.complete) << piece;
        EXPECT_EQ(r.body, "hello world!") << piece;
        EXPECT_EQ(r.rest, "GET /next") << piece;
    }
    const chunked_result empty = read_chunked("0\r\n\r\n", 1);
    EXPECT_TRUE(empty.complete);
    EXPECT_EQ(empty.body, "");
}

TEST(http_request_framing, broken_chunks_are_refused)
{
    struct refused_case {
        std::string stream;
        int refusal;
    };
    const std::vector<refused_case> cases = {
        {"5\r\nhelloXX", 400},            // no CR LF after the data
        {"5\nhello\r\n0\r\n\r\n", 400},   // bare LF after the size
        {"5\r\nhello\n0\r\n\r\n", 400},
        {"x\r\n", 400},
        {"-5\r\n", 400},
        {"+5\r\n", 400},
        {"0x5\r\n", 400},
        {"5 x\r\n", 400},
        {"\r\n", 400},
        {"5\rhello", 400},
        {"ffffffffffffffffff\r\n", 413},  // would overflow
        {"100001\r\n", 413},              // beyond the limit
        {"80000\r\n" + std::string(0x80000, 'a') + "\r\n80001\r\n", 413},
        {std::string(5000, '0') + "\r\n", 400},
        {"0\r\n" + std::string(9000, 'x'), 400},
        {"0\r\nTrailer: x\n\r\n", 400},
    };
    for (const refused_case& c : cases) {
        for (size_t piece : {size_t(1), c.stream.size()}) {
            const chunked_result r = read_chunked(c.stream, piece, 0x100000);
            EXPECT_EQ(r.refusal, c.refusal) << c.stream.substr(0, 40) << " in pieces of " << piece;
        }
    }
    // A complete body takes nothing more.
    http_chunked_body body(100);
    const str done = s("0\r\n\r\n1\r\n");
    EXPECT_EQ(body.take(done, 0), 5);
    EXPECT_TRUE(body.complete());
    EXPECT_EQ(body.take(done, 5), 0);
}

} // namespace
