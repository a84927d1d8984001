#include "core/codec.h"

#include "core/str.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), static_cast<size_t>(v.length()));
}

} // namespace

TEST(codec, hex_encode)
{
    str bytes("\x0a\xff");
    EXPECT_EQ(s(hex_encode(bytes, false)), "0aff");
    EXPECT_EQ(s(hex_encode(bytes, true)), "0AFF");
    EXPECT_EQ(s(hex_encode(str(), true)), "");
    EXPECT_EQ(s(hex_encode(str("\x00\x01\x7f\x80", 4), false)), "00017f80");
}
