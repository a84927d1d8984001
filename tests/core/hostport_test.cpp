#include "core/hostport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string text_of(const str& s)
{
    return std::string(s.data(), static_cast<size_t>(s.length()));
}

TEST(hostport, host_and_port_parts)
{
    struct case_ {
        const char* text;
        const char* host;
        const char* port;
    };
    const case_ cases[] = {
        {"192.168.1.10", "192.168.1.10", ""},
        {"192.168.1.10:1514", "192.168.1.10", "1514"},
        {" 10.0.0.1 : 514 \r\n", "10.0.0.1", "514"},
        {"[2001:db8::1]:5061", "2001:db8::1", "5061"},
        {"[ ::1 ]", "::1", ""},
        {"2001:db8::1", "2001", "db8::1"},
        {"pbx.example.com", "pbx.example.com", ""},
        {"host:5060;transport=tcp", "host", "5060;transport=tcp"},
        {"", "", ""},
        {"[::1", "[::1", ""},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(text_of(get_host_from_hostport(str(c.text))), c.host) << c.text;
        EXPECT_EQ(text_of(get_port_from_hostport(str(c.text))), c.port) << c.text;
    }
}

}  // namespace
