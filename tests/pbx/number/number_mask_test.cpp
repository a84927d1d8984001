#include "pbx/number/number_mask.h"

#include <gtest/gtest.h>

#include <string>

TEST(number_mask, table)
{
    struct {
        const char* text;
        int n;
        const char* expected;
    } cases[] = {
        {"\"Office 4567\" <sip:4930123434567@example.com>", 4, "\"Office XXXX\" <sip:493012343XXXX@example.com>"},
        {"<sip:+123@example.com>", 4, "<sip:XXXX@example.com>"},
        {"\"Front\" <sip:+4930123456@example.com>", 4, "\"Front\" <sip:+493012XXXX@example.com>"},
        {"<sip:123456@example.com>", 4, "<sip:123456@example.com>"},
        {"<sip:1234567@example.com>", 4, "<sip:123XXXX@example.com>"},
        {"\"Alice\" <sip:alice@example.com>", 4, "\"Alice\" <sip:alice@example.com>"},
        {"\"Bob 9999\" <sip:4930123434567@example.com>", 4, "\"Bob 9999\" <sip:493012343XXXX@example.com>"},
        {"\"4567\" <sip:4930123434567@example.com>", 4, "\"XXXX\" <sip:493012343XXXX@example.com>"},
        {"<sip:4930123434567@example.com>", 0, "<sip:4930123434567@example.com>"},
        {"<sip:123456@example.com>;tag=abc", 2, "<sip:1234XX@example.com>;tag=abc"},
    };
    for (const auto& c : cases)
    {
        str masked = mask_number_digits(c.text, c.n);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(masked.bytes()), static_cast<size_t>(masked.length())),
                  c.expected) << c.text << " " << c.n;
    }
}
