#include "core/url.h"

#include "core/str.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), static_cast<size_t>(v.length()));
}

} // namespace

TEST(url, encode_table)
{
    struct encode_case {
        std::string text;
        const char* encoded;
    };
    const std::vector<encode_case> cases = {
        {"", ""},
        {"AZaz09_.-", "AZaz09_.-"},
        {"a b", "a%20b"},
        {"x@example.com", "x%40example.com"},
        {"~/+?&=%", "%7e%2f%2b%3f%26%3d%25"},
        {std::string("\0\xff\x80", 3), "%00%ff%80"},
        {"\xc3\xa4", "%c3%a4"},
    };
    for (const encode_case& c : cases)
        EXPECT_EQ(s(url_encode(str(c.text.data(), static_cast<int>(c.text.size())))), c.encoded)
            << c.encoded;
}
