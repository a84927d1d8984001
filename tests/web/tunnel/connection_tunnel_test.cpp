// The tunnel's PDU and address encodings, and its input on a connection
// without a socket: cut PDUs wait for their rest, unknown types and tags are
// skipped.
#include <gtest/gtest.h>

#include <string>

#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "web/tunnel/connection_tunnel.h"

namespace {

str bytes(const std::string& s)
{
    return str(s.data(), int(s.size()));
}

TEST(connection_tunnel, pdus_are_taken_whole_or_not_at_all)
{
    struct row {
        std::string buffer;
        bool taken;
        int type;
        std::string value;
        size_t left;
    };
    const row rows[] = {
        {std::string("\x01\x00\x00\x03" "abc", 7), true, 1, "abc", 0},
        {std::string("\x02\x00\x00\x03" "abcXY", 9), true, 2, "abc", 2},
        {std::string("\x01\x00\x00\x04" "abc", 7), false, 0, "", 7},
        {std::string("\x01\x00\x00", 3), false, 0, "", 3},
        {std::string("\x07\x00\x00\x00", 4), true, 7, "", 0},
        // The largest length waits for its 16 MiB.
        {std::string("\x01\xff\xff\xff" "a", 5), false, 0, "", 5},
    };
    for (const row& r : rows) {
        str buffer = bytes(r.buffer);
        int type = 0;
        str value;
        EXPECT_EQ(tunnel_next_pdu(buffer, type, value), r.taken) << r.buffer;
        EXPECT_EQ(size_t(buffer.length()), r.left) << r.buffer;
        if (r.taken) {
            EXPECT_EQ(type, r.type);
            EXPECT_TRUE(value == bytes(r.value));
        }
    }
    EXPECT_TRUE(tunnel_encode_element(0x103, str("xy")) == bytes(std::string("\x03\x00\x00\x02xy", 6)));
}

TEST(connection_tunnel, address_values)
{
    const ip_address v4 = tunnel_read_address(bytes(std::string("\x0a\x00\x00\x05\x13\xc4", 6)));
    EXPECT_EQ(v4.ip.length(), 4);
    EXPECT_EQ(v4.port, 5060);
    std::string v6_value(16, '\0');
    v6_value[15] = 1;
    v6_value += std::string("\x00\x50", 2);
    const ip_address v6 = tunnel_read_address(bytes(v6_value));
    EXPECT_EQ(v6.ip.length(), 16);
    EXPECT_EQ(v6.port, 80);
    // Short values: missing bytes count as 0.
    const ip_address short_value = tunnel_read_address(bytes(std::string("\x0a\x01", 2)));
    EXPECT_EQ(short_value.port, 0);
}

TEST(connection_tunnel, input_keeps_a_cut_pdu_and_skips_unknown_types)
{
    ctrl_run_mutex.lock("connection_tunnel_test", 1);
    tcp_connection c;
    c.kind = connection_tunnel;
    c.input = bytes(std::string("\x09\x00\x00\x02zz", 6) + std::string("\x01\x00\x00\x09" "abc", 7));
    tunnel_on_input(c, time_ns::now());
    // The unknown type is gone; the cut datagram PDU waits.
    EXPECT_EQ(c.input.length(), 7);
    ctrl_run_mutex.unlock("connection_tunnel_test", 2);
}

} // namespace
