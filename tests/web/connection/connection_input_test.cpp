// The input of the connection server over real loopback connections: the
// protocol found from the first bytes, HTTP requests cut from the stream
// (pipelined, with "100 Continue"), and the refusal of oversized requests.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/format.h"
#include "net/access_list.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "web/connection/connection_input.h"
#include "net/connection/tcp_connection.h"
#include "support/connection_test_peer.h"

namespace {

str bytes_of(const std::string& s)
{
    return str(s.data(), int(s.size()));
}

class connection_input_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_assign_defaults();
        clear_access_lists();
        start_log_capture();
        ctrl_run_mutex.lock("connection_input_test", 1);
    }
    void TearDown() override
    {
        ctrl_run_mutex.unlock("connection_input_test", 2);
        stop_log_capture();
        registry_assign_defaults();
    }
};

TEST_F(connection_input_test, the_first_bytes_choose_the_protocol)
{
    struct detect_case {
        const char* name;
        std::string first;
        int kind;
        std::string input_left;   // what stays for the next chunk
    };
    const std::vector<detect_case> cases = {
        {"request after CR LF", "\r\nGET /a HTTP/1.1\r\nHost: x", connection_http, "\r\nGET /a HTTP/1.1\r\nHost: x"},
        {"lower-case request line", "get / HTTP/1.1\r\n", connection_detect, "get / HTTP/1.1\r\n"},
        {"only blanks", " \r\n\t", connection_detect, " \r\n\t"},
        // A peer nobody white-listed by hand opens no tunnel: its bytes go.
        {"tunnel magic of an unlisted peer", std::string("QJN!\x01\x00\x00\x00", 8), connection_detect, ""},
        {"start of the magic only", "QJ", connection_http, "QJ"},
        // The frame of 42 bytes waits for its rest.
        {"CSTA frame start", std::string("\x00\x00\x00\x2a" "0001<", 9), connection_csta,
         std::string("\x00\x00\x00\x2a" "0001<", 9)},
        {"eight bytes of a CSTA frame", std::string("\x00\x00\x00\x2a" "0001", 8), connection_detect,
         std::string("\x00\x00\x00\x2a" "0001", 8)},
    };
    for (const detect_case& k : cases) {
        tcp_connection c;
        on_input(c, bytes_of(k.first), time_ns::now());
        EXPECT_EQ(c.kind, k.kind) << k.name;
        EXPECT_EQ(text_of(c.input), k.input_left) << k.name;
    }
}

TEST_F(connection_input_test, pipelined_requests_are_answered_in_order)
{
    tcp_connection c;
    connection_peer peer;
    ASSERT_TRUE(peer.connect(c));
    // Blank lines before the first request are skipped with it.
    on_input(c, str("\r\nGET /img/one HTTP/1.1\r\nHost: a\r\n\r\nGET /img/two HTTP/1.0\r\nHost: a\r\n\r\nGET /thr"), time_ns::now());
    EXPECT_EQ(c.kind, connection_http);
    EXPECT_EQ(text_of(c.input), "GET /thr");
    const std::string first = peer.read_answer();
    const std::string second = peer.read_answer();
    EXPECT_EQ(first.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << first;
    EXPECT_EQ(second.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << second;
    EXPECT_EQ(peer.read_for(200) + peer.pending, "");
}

TEST_F(connection_input_test, continue_is_sent_once_before_the_body)
{
    tcp_connection c;
    connection_peer peer;
    ASSERT_TRUE(peer.connect(c));
    on_input(c, str("POST /img/form HTTP/1.1\r\nHost: a\r\nExpect: 100-Continue ; x\r\nContent-Length: 5\r\n\r\n"),
             time_ns::now());
    EXPECT_EQ(peer.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    on_input(c, str("ab"), time_ns::now());
    EXPECT_EQ(peer.read_for(200), "");
    on_input(c, str("cde"), time_ns::now());
    const std::string answer = peer.read_answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos);
    EXPECT_FALSE(c.continue_sent);
}

TEST_F(connection_input_test, oversized_requests_get_413_and_then_silence)
{
    struct size_case {
        const char* limit;
        int body;
        bool refused;
    };
    // Below 1 MiB nothing is measured, whatever the setting.
    const std::vector<size_case> cases = {
        {"1000000", 2 * 1024 * 1024, true},
        {"500000", 900000, false},
        {"16777216", 2 * 1024 * 1024, false},
    };
    for (const size_case& k : cases) {
        ctrl_write_registry(setting::max_tcp_length, str(k.limit), false);
        tcp_connection c;
        connection_peer peer;
        ASSERT_TRUE(peer.connect(c));
        // Credentials (even wrong ones) make the request one of the general
        // limit; a stranger's body is bounded lower (below).
        on_input(c,
                 format("POST /img/upload HTTP/1.1\r\nHost: a\r\nAuthorization: Basic eDp5\r\nContent-Length: %d\r\n\r\n",
                        format_arg_int(k.body)),
                 time_ns::now());
        const std::string chunk(65536, 'x');
        for (int sent = 0; sent < k.body; sent += int(chunk.size())) {
            const int n = std::min(int(chunk.size()), k.body - sent);
            on_input(c, str(chunk.data(), n), time_ns::now());
        }
        const std::string answer = peer.read_answer();
        if (k.refused) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 413 Request entity too large\r\n", 0), 0u) << k.limit << answer;
            EXPECT_EQ(c.status, 413);
            on_input(c, str("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), time_ns::now());
            EXPECT_EQ(peer.read_for(300), "") << "nothing after the refusal";
            EXPECT_TRUE(c.input.is_empty());
        } else {
            EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << k.limit << answer;
            EXPECT_EQ(c.status, 200);
        }
    }
}

TEST_F(connection_input_test, a_blacklisted_peer_is_not_heard)
{
    tcp_connection c;
    connection_peer peer;
    ASSERT_TRUE(peer.connect(c));
    add_address_entry(ip_address(str("\x7f\x00\x00\x01", 4), 0), 32, false, 3, 60, str());
    on_input(c, str("GET / HTTP/1.1\r\n\r\n"), time_ns::now());
    EXPECT_TRUE(c.input.is_empty());
    EXPECT_EQ(c.kind, connection_detect);
    clear_access_lists();
}

TEST_F(connection_input_test, an_unframable_length_ends_the_connection)
{
    tcp_connection c;
    connection_peer peer;
    ASSERT_TRUE(peer.connect(c));
    on_input(c, str("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nabc"), time_ns::now());
    EXPECT_TRUE(c.input.is_empty());
    EXPECT_TRUE(c.close_after_response);
    EXPECT_EQ(peer.read_answer(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    on_input(c, str("GET / HTTP/1.1\r\n\r\n"), time_ns::now());
    EXPECT_TRUE(c.input.is_empty());
    EXPECT_EQ(peer.read_for(200) + peer.pending, "");
}

// A request whose framing could be read another way gets one answer and
// nothing behind it is read: the bytes after it never become a request.
TEST_F(connection_input_test, a_request_framed_two_ways_is_answered_once_and_closed)
{
    struct refused_case {
        const char* name;
        std::string request;
        std::string status_line;
    };
    const std::string hidden = "GET /img/hidden HTTP/1.1\r\nHost: a\r\n\r\n";
    const std::vector<refused_case> cases = {
        {"two lengths", "POST /img/a HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 39\r\n\r\n" + hidden,
         "HTTP/1.1 400 Bad Request"},
        {"length and chunked", "POST /img/a HTTP/1.1\r\nContent-Length: 44\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
         "HTTP/1.1 400 Bad Request"},
        {"blank before colon", "POST /img/a HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n" + hidden,
         "HTTP/1.1 400 Bad Request"},
        {"another coding", "POST /img/a HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + hidden,
         "HTTP/1.1 501 Not Implemented"},
        {"chunked in 1.0", "POST /img/a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
         "HTTP/1.0 400 Bad Request"},
        {"bad chunk", "POST /img/a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;\nhello\r\n0\r\n\r\n" + hidden,
         "HTTP/1.1 400 Bad Request"},
        {"no version", "GET /img/a\r\n\r\n" + hidden, "HTTP/1.0 400 Bad Request"},
    };
    for (const refused_case& k : cases) {
        tcp_connection c;
        connection_peer peer;
        ASSERT_TRUE(peer.connect(c));
        on_input(c, bytes_of(k.request), time_ns::now());
        EXPECT_EQ(peer.read_answer(), k.status_line + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") << k.name;
        EXPECT_TRUE(c.close_after_response) << k.name;
        on_input(c, bytes_of(hidden), time_ns::now());
        EXPECT_EQ(peer.read_for(200) + peer.pending, "") << k.name << ": answered twice";
    }
}

// A chunked body is decoded whatever pieces it comes in, and the request
// after it is a request of its own.
TEST_F(connection_input_test, a_chunked_body_is_decoded_before_the_request_is_handled)
{
    const std::string stream = "POST /img/form HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "4\r\nGET \r\n11;x=y\r\n/img/in-the-body \r\n0\r\n\r\n"
                               "GET /img/next HTTP/1.1\r\nHost: a\r\n\r\n";
    for (size_t piece : {size_t(1), size_t(7), stream.size()}) {
        tcp_connection c;
        connection_peer peer;
        ASSERT_TRUE(peer.connect(c));
        start_log_capture();
        for (size_t at = 0; at < stream.size(); at += piece)
            on_input(c, bytes_of(stream.substr(at, piece)), time_ns::now());
        const std::string first = peer.read_answer();
        const std::string second = peer.read_answer();
        EXPECT_EQ(first.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << piece << first;
        EXPECT_EQ(second.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << piece << second;
        EXPECT_EQ(peer.read_for(200) + peer.pending, "") << "pieces of " << piece;
        EXPECT_TRUE(c.input.is_empty());
        EXPECT_FALSE(c.reading_chunks);
    }
}

// A request without credentials brings a small body only; a chunked one
// is held to the same bound while it is decoded.
TEST_F(connection_input_test, a_strangers_body_is_bounded)
{
    struct bound_case {
        const char* name;
        std::string head;
        std::string body;
        bool refused;
    };
    const std::string big(http_unauthenticated_body + 1, 'x');
    const std::string small(http_unauthenticated_body, 'x');
    auto chunked = [](const std::string& body) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", body.size());
        return size + body + "\r\n0\r\n\r\n";
    };
    const std::vector<bound_case> cases = {
        {"stranger, small", "POST /img/a HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(small.size()) + "\r\n\r\n", small, false},
        {"stranger, large", "POST /img/a HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n", big, true},
        {"stranger, large chunked", "POST /img/a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", chunked(big), true},
        {"credentials, large", "POST /img/a HTTP/1.1\r\nHost: a\r\nAuthorization: Basic eDp5\r\nContent-Length: " + std::to_string(big.size()) +
                                   "\r\n\r\n",
         big, false},
    };
    // Loopback is a trusted client by default; here it is a stranger.
    ctrl_write_registry(setting::soap_trusted_ip, str(), false);
    for (const bound_case& k : cases) {
        tcp_connection c;
        connection_peer peer;
        ASSERT_TRUE(peer.connect(c));
        on_input(c, bytes_of(k.head), time_ns::now());
        for (size_t at = 0; at < k.body.size() && c.status == 200; at += 30000)
            on_input(c, bytes_of(k.body.substr(at, 30000)), time_ns::now());
        const std::string answer = peer.read_answer();
        if (k.refused) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 413 Request entity too large\r\n", 0), 0u) << k.name << answer;
            EXPECT_TRUE(c.close_after_response) << k.name;
        } else {
            EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << k.name << answer;
        }
    }
    // A trusted client's body is not a stranger's.
    ctrl_write_registry(setting::soap_trusted_ip, str("localhost"), false);
    tcp_connection c;
    connection_peer peer;
    ASSERT_TRUE(peer.connect(c));
    on_input(c, bytes_of(cases[1].head + cases[1].body), time_ns::now());
    EXPECT_EQ(peer.read_answer().rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

// A head that trickles in gets its deadline: the byte that comes after it
// ends the connection with 408, whatever it would have made of the head.
TEST_F(connection_input_test, a_head_that_does_not_come_whole_in_time_is_refused)
{
    tcp_connection c;
    connection_peer peer;
    ASSERT_TRUE(peer.connect(c));
    const time_ns start = time_ns::now();
    on_input(c, str("GET /img/a HTTP/1.1\r\n"), start);
    on_input(c, str("Host: a\r\n"), time_ns(start.value + (http_head_deadline_ms - 1) * 1000000));
    EXPECT_EQ(peer.read_for(100), "");
    on_input(c, str("X: y\r\n\r\n"), time_ns(start.value + (http_head_deadline_ms + 1) * 1000000));
    EXPECT_EQ(peer.read_answer(), "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(c.close_after_response);
    // A head that came whole in time: the body after it has no deadline.
    tcp_connection d;
    connection_peer other;
    ASSERT_TRUE(other.connect(d));
    on_input(d, str("POST /img/a HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n"), start);
    on_input(d, str("ok"), time_ns(start.value + 10 * http_head_deadline_ms * 1000000));
    EXPECT_EQ(other.read_answer().rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

} // namespace

namespace {

TEST_F(connection_input_test, a_request_waits_for_the_stream_before_it)
{
    tcp_connection c;
    connection_peer peer;
    ASSERT_TRUE(peer.connect(c));
    c.file_descriptor = open("/dev/null", O_RDONLY);
    ASSERT_GE(c.file_descriptor, 0);
    on_input(c, str("GET /img/next HTTP/1.1\r\nHost: a\r\n\r\n"), time_ns::now());
    EXPECT_EQ(peer.read_for(200), "") << "no answer while the stream runs";
    EXPECT_FALSE(c.input.is_empty());
    EXPECT_FALSE(c.pump_output());   // the end of the stream
    on_input(c, str(), time_ns::now());
    EXPECT_EQ(peer.read_answer().rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    EXPECT_TRUE(c.input.is_empty());
}

} // namespace
