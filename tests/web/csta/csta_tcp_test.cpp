// CSTA framing and the input loop on a connection without a socket (what is
// sent goes nowhere): complete messages leave the input, cut ones wait, a
// length below 8 ends the connection's input.
#include <gtest/gtest.h>

#include <string>

#include "core/ip_address.h"
#include "services/csta/csta_requests.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/csta/csta_tcp.h"

namespace {

str bytes(const std::string& s)
{
    return str(s.data(), int(s.size()));
}

std::string frame(const std::string& invoke, const std::string& body)
{
    const size_t n = body.size() + 8;
    return std::string("\0\0", 2) + char((n >> 8) & 0xff) + char(n & 0xff) + invoke + body;
}

TEST(csta_tcp, frames_carry_the_length_and_the_invoke_id)
{
    const str framed = csta_frame_message(str("0042"), str("<a/>"));
    EXPECT_TRUE(framed == bytes(frame("0042", "<a/>")));
    // A body a 16-bit length cannot hold is not framed.
    EXPECT_TRUE(csta_frame_message(str("0001"), str('x', 65528)).is_empty());
    EXPECT_EQ(csta_frame_message(str("0001"), str('x', 65527)).length(), 65535);
    const str error = csta_error_response(bytes(frame("0017", "")).left(8), str("invalidSessionID"));
    const std::string text(error.data(), size_t(error.length()));
    EXPECT_EQ(text.substr(4, 4), "0017");
    EXPECT_NE(text.find("<CSTAErrorCode"), std::string::npos);
    EXPECT_NE(text.find("<operation>invalidSessionID</operation>"), std::string::npos);
}

TEST(csta_tcp, the_input_loop_takes_whole_messages)
{
    ctrl_run_mutex.lock("csta_tcp_test", 1);
    web_sessions.clear();
    struct row {
        std::string input;
        size_t left;
    };
    const std::string make = frame("0001", "<MakeCall><callingDevice>40</callingDevice></MakeCall>");
    const row rows[] = {
        {make + make, 0},
        {make + make.substr(0, 20), 20},
        {make.substr(0, 8), 8},
        {std::string("\0\0\0\x04" "abcdefgh", 12), 0},
    };
    for (const row& r : rows) {
        tcp_connection c;
        c.kind = connection_csta;
        c.input = bytes(r.input);
        csta_tcp_input(c);
        EXPECT_EQ(size_t(c.input.length()), r.left);
        EXPECT_FALSE(c.csta_busy);
        EXPECT_TRUE(c.csta_pending.empty());
    }
    ctrl_run_mutex.unlock("csta_tcp_test", 2);
}

} // namespace

namespace {

TEST(csta_tcp, trusted_addresses_name_an_account)
{
    ctrl_run_mutex.lock("csta_tcp_test", 3);
    ctrl_write_registry(setting::csta_trusted_ip,
                        str(" bad-entry 40@example.com:10.1.2.0/24 41@other.net:10.9.9.9 42@x:localhost 43:10.5.5.5 "
                            "44@six.net:::1 45@six.net:[fd00::]/8 46@four.net:10.7.7.7:5060 "),
                        false);
    struct row {
        const char* address;
        bool found;
        const char* account;
        const char* domain;
    };
    const row rows[] = {
        {"10.1.2.77", true, "40", "example.com"},
        {"10.9.9.9", true, "41", "other.net"},
        {"10.9.9.8", false, "", ""},
        {"127.0.0.1", false, "", ""},
        {"10.5.5.5", false, "", ""},
        // IPv6 entries keep their colons, with or without brackets.
        {"::1", true, "44", "six.net"},
        {"fd00::17", true, "45", "six.net"},
        {"fe80::1", false, "", ""},
        {"10.7.7.7", true, "46", "four.net"},
    };
    for (const row& r : rows) {
        str domain, account;
        EXPECT_EQ(find_csta_trusted_account(ip_address(parse_ip(str(r.address)), 5000), domain, account), r.found)
            << r.address;
        if (r.found) {
            EXPECT_TRUE(account == str(r.account)) << r.address;
            EXPECT_TRUE(domain == str(r.domain)) << r.address;
        }
    }
    ctrl_write_registry(setting::csta_trusted_ip, str(), false);
    ctrl_run_mutex.unlock("csta_tcp_test", 4);
}

} // namespace
