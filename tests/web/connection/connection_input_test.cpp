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
#include "web/connection/tcp_connection.h"
#include "connection_test_peer.h"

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
        on_input(c, format("POST /img/upload HTTP/1.1\r\nHost: a\r\nContent-Length: %d\r\n\r\n", format_arg_int(k.body)),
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
    on_input(c, str("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nabc"), time_ns::now());
    EXPECT_TRUE(c.input.is_empty());
    EXPECT_TRUE(c.close_after_response);
    on_input(c, str("GET / HTTP/1.1\r\n\r\n"), time_ns::now());
    EXPECT_TRUE(c.input.is_empty());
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
