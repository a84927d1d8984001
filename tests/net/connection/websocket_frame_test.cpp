// The WebSocket framing over a real loopback connection: the published
// vectors of the handshake, masking and permessage-deflate, frames cut from
// the stream in every split, fragments reassembled, pings answered, and the
// close with code 1009 for a message beyond max_tcp_length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "web/connection/connection_input.h"
#include "support/connection_test_peer.h"
#include "net/connection/tcp_connection.h"
#include "web/websocket/websocket_commands.h"
#include "net/connection/websocket_frame.h"

namespace {

str bytes_of(const std::string& s)
{
    return str(s.data(), int(s.size()));
}

// A client frame: FIN (unless more), RSV1 when compressed, masked with the
// key unless it is empty.
std::string client_frame(int opcode, const std::string& payload, bool fin = true, const std::string& key = "abcd",
                         bool compressed = false)
{
    std::string f;
    f += char((fin ? 0x80 : 0) | (compressed ? 0x40 : 0) | opcode);
    const char mask = key.empty() ? 0 : char(0x80);
    if (payload.size() < 126) {
        f += char(mask | char(payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        f += char(mask | 126);
        f += char(payload.size() >> 8);
        f += char(payload.size());
    } else {
        f += char(mask | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            f += char(uint64_t(payload.size()) >> shift);
    }
    f += key;
    for (size_t i = 0; i < payload.size(); i++)
        f += key.empty() ? payload[i] : char(payload[i] ^ key[i % 4]);
    return f;
}

class websocket_frame_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_assign_defaults();
        start_log_capture();
        ctrl_run_mutex.lock("websocket_frame_test", 1);
        id = next_connection_id++;
        tcp_connection& c = connection_map[id];
        c.id = id;
        ASSERT_TRUE(peer.connect(c));
        c.kind = connection_websocket;
    }
    void TearDown() override
    {
        connection_map.erase(id);
        ctrl_run_mutex.unlock("websocket_frame_test", 2);
        stop_log_capture();
        registry_assign_defaults();
    }
    tcp_connection& connection() { return connection_map[id]; }
    void feed(const std::string& bytes)
    {
        connection().input.append(bytes_of(bytes));
        websocket_receive(connection());
    }
    // The messages handed to the command processor, from its intake log.
    std::vector<std::string> received()
    {
        std::vector<std::string> out;
        log_mutex.lock("received", 1);
        for (const log_entry& e : global_log.records)
            if (text_of(e.text).rfind("Received websocket ", 0) == 0)
                out.push_back(text_of(e.extra));
        log_mutex.unlock("received", 1);
        return out;
    }
    // The next server frame on the peer: opcode and payload.
    bool next_frame(int& opcode, std::string& payload)
    {
        for (;;) {
            if (buffer.size() >= 2) {
                const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
                size_t length = b[1] & 0x7F, header = 2;
                if (length == 126) {
                    header = 4;
                    length = buffer.size() >= 4 ? ((size_t(b[2]) << 8) | b[3]) : 0;
                }
                if (buffer.size() >= header && buffer.size() >= header + length) {
                    opcode = b[0] & 0x0F;
                    payload = buffer.substr(header, length);
                    buffer.erase(0, header + length);
                    return true;
                }
            }
            if (peer.receive_some(buffer, 30000) <= 0)
                return false;
        }
    }
    connection_peer peer;
    int64_t id = 0;
    std::string buffer;
};

TEST(websocket_vectors, accept_key_and_masking_follow_the_published_examples)
{
    // RFC 6455 section 1.3.
    EXPECT_EQ(text_of(websocket_accept_key(str(" dGhlIHNhbXBsZSBub25jZQ==\r\n"))), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // RFC 6455 section 5.7: a masked "Hello".
    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    EXPECT_EQ(text_of(websocket_unmask(key, bytes_of("\x7f\x9f\x4d\x51\x58"))), "Hello");
}

TEST(websocket_vectors, server_frames_take_the_shortest_length_form)
{
    struct length_case {
        int length;
        std::string head;
    };
    const length_case cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7d"},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, "\x81\x7e\xff\xff"},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const length_case& c : cases) {
        const std::string frame = text_of(websocket_frame(1, str('x', c.length)));
        EXPECT_EQ(frame.size(), c.head.size() + size_t(c.length)) << c.length;
        EXPECT_EQ(frame.substr(0, c.head.size()), c.head) << c.length;
    }
}

TEST(websocket_vectors, the_empty_message_filter_compares_exactly)
{
    struct filter_case {
        const char* text;
        bool dropped;
    };
    const filter_case cases[] = {
        {"{\"action\":\"wskeepalive\",\"x\":null}", true},
        {"{\"action\":\"wskeepalive\",\"x\":null,\"y\":\"1\"}", false},
        {"{\"action\":\"wskeepalive\",\"x\": null}", false},
        {"{\"action\":\"wskeepalive\"}", false},
        {"", false},
        {"::::", false},
    };
    for (const filter_case& c : cases)
        EXPECT_EQ(is_empty_websocket_message(str(c.text)), c.dropped) << c.text;
}

TEST_F(websocket_frame_test, frames_are_cut_in_every_split_and_fragments_joined)
{
    const std::string keepalive = "{\"action\":\"wskeepalive\"}";
    // Masked, unmasked, two in one chunk, and one split byte by byte.
    feed(client_frame(1, keepalive));
    feed(client_frame(2, "second", true, ""));
    feed(client_frame(1, "third") + client_frame(1, "fourth"));
    const std::string split = client_frame(1, std::string(300, 'y'));
    for (char byte : split) {
        feed(std::string(1, byte));
    }
    // A fragmented message with a ping between its fragments, and a stray
    // continuation that belongs to no message.
    feed(client_frame(1, "fra", false) + client_frame(9, "abc") + client_frame(0, "gme", false) +
         client_frame(0, "nted"));
    feed(client_frame(0, "stray"));
    const std::vector<std::string> expected = {keepalive, "second", "third", "fourth", std::string(300, 'y'),
                                               "fragmented"};
    EXPECT_EQ(received(), expected);
    EXPECT_TRUE(connection().input.is_empty());

    int opcode = 0;
    std::string payload;
    ASSERT_TRUE(next_frame(opcode, payload));
    EXPECT_EQ(opcode, 1);
    EXPECT_EQ(payload, "{\"wskeepalive\":\"true\"}");
    ASSERT_TRUE(next_frame(opcode, payload));
    EXPECT_EQ(opcode, 10);
    EXPECT_EQ(payload, "abc");
    // The ping re-armed the keep-alive: the next ping in 20 seconds, the
    // removal in 60.
    EXPECT_GT(connection().refresh_timer.ms_left(), 15000);
    EXPECT_GT(connection().idle_timer.ms_left(), 55000);
}

TEST_F(websocket_frame_test, compressed_messages_inflate_with_the_history_of_earlier_ones)
{
    connection().compression = std::make_unique<inflate_stream>();
    connection().compression->begin_raw();
    // RFC 7692 section 7.2.3.1 and 7.2.3.2: "Hello" compressed, then the
    // same again as a back reference into the first message.
    feed(std::string("\xc1\x87", 2) + "abcd" +
         [] {
             const std::string data("\xf2\x48\xcd\xc9\xc9\x07\x00", 7);
             std::string masked;
             for (size_t i = 0; i < data.size(); i++)
                 masked += char(data[i] ^ "abcd"[i % 4]);
             return masked;
         }());
    feed(client_frame(1, std::string("\xf2\x00\x11\x00\x00", 5), true, "", true));
    const std::vector<std::string> expected = {"Hello", "Hello"};
    EXPECT_EQ(received(), expected);
}

TEST_F(websocket_frame_test, a_message_beyond_the_limit_closes_with_1009)
{
    ctrl_write_registry(setting::max_tcp_length, str("1000"), false);
    struct limit_case {
        std::string bytes;
        const char* why;
    };
    // Each case on a fresh connection state: a declared length too long, a
    // length with the top bit set, and fragments that add up past it.
    const limit_case cases[] = {
        {client_frame(1, std::string(1001, 'a')).substr(0, 20), "declared length"},
        {std::string("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x00", 10), "63-bit length"},
        {client_frame(1, std::string(600, 'a'), false) + client_frame(0, std::string(600, 'b')), "fragments"},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.why);
        tcp_connection& conn = connection();
        conn.ws_closing = false;
        conn.close_after_response = false;
        feed(c.bytes);
        EXPECT_TRUE(conn.ws_closing);
        EXPECT_TRUE(conn.close_after_response);
        EXPECT_TRUE(conn.input.is_empty());
        int opcode = 0;
        std::string payload;
        ASSERT_TRUE(next_frame(opcode, payload));
        EXPECT_EQ(opcode, 8);
        EXPECT_EQ(payload, std::string("\x03\xf1", 2));
    }
    EXPECT_TRUE(received().empty());
}

TEST_F(websocket_frame_test, a_close_is_answered_with_its_code_and_ends_the_channel)
{
    feed(client_frame(8, std::string("\x03\xe8", 2)) + client_frame(1, "after"));
    int opcode = 0;
    std::string payload;
    ASSERT_TRUE(next_frame(opcode, payload));
    EXPECT_EQ(opcode, 8);
    EXPECT_EQ(payload, std::string("\x03\xe8", 2));
    EXPECT_TRUE(connection().close_after_response);
    EXPECT_TRUE(received().empty());
}

} // namespace
