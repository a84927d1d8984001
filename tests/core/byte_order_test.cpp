#include "core/byte_order.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), static_cast<size_t>(v.length()));
}

} // namespace

TEST(byte_order, loads_stores_and_appends_agree_in_each_order)
{
    // One value of each width, from an odd address so that nothing relies
    // on alignment.
    const uint8_t bytes[10] = {0xee, 0x01, 0x82, 0x03, 0x84, 0x05, 0x86, 0x07, 0x88, 0xee};
    const uint8_t* p = bytes + 1;
    EXPECT_EQ(load_be16(p), 0x0182u);
    EXPECT_EQ(load_le16(p), 0x8201u);
    EXPECT_EQ(load_be32(p), 0x01820384u);
    EXPECT_EQ(load_le32(p), 0x84038201u);
    EXPECT_EQ(load_be64(p), 0x0182038405860788ull);
    EXPECT_EQ(load_le64(p), 0x8807860584038201ull);

    struct store_case {
        void (*store)(str&, uint64_t);
        int width;
        uint64_t (*load)(const uint8_t*);
        std::string bytes;
    };
    const store_case cases[] = {
        {[](str& o, uint64_t v) { append_be16(o, uint32_t(v)); }, 2, [](const uint8_t* q) -> uint64_t { return load_be16(q); },
         std::string("\x07\x88", 2)},
        {[](str& o, uint64_t v) { append_le16(o, uint32_t(v)); }, 2, [](const uint8_t* q) -> uint64_t { return load_le16(q); },
         std::string("\x88\x07", 2)},
        {[](str& o, uint64_t v) { append_be32(o, uint32_t(v)); }, 4, [](const uint8_t* q) -> uint64_t { return load_be32(q); },
         std::string("\x05\x86\x07\x88", 4)},
        {[](str& o, uint64_t v) { append_le32(o, uint32_t(v)); }, 4, [](const uint8_t* q) -> uint64_t { return load_le32(q); },
         std::string("\x88\x07\x86\x05", 4)},
        {[](str& o, uint64_t v) { append_be64(o, v); }, 8, [](const uint8_t* q) -> uint64_t { return load_be64(q); },
         std::string("\x01\x82\x03\x84\x05\x86\x07\x88", 8)},
        {[](str& o, uint64_t v) { append_le64(o, v); }, 8, [](const uint8_t* q) -> uint64_t { return load_le64(q); },
         std::string("\x88\x07\x86\x05\x84\x03\x82\x01", 8)},
    };
    const uint64_t value = 0x0182038405860788ull;
    for (const store_case& c : cases) {
        str out("x");
        c.store(out, value);
        ASSERT_EQ(out.length(), 1 + c.width);
        EXPECT_EQ(s(out).substr(1), c.bytes) << c.width;
        const uint64_t mask = c.width == 8 ? ~0ull : (1ull << (8 * c.width)) - 1;
        EXPECT_EQ(c.load(out.bytes() + 1), value & mask) << c.width;
    }

    // The pointer stores write the same bytes as the appends.
    uint8_t out[9] = {};
    store_be16(out + 1, 0xabcd);
    store_le16(out + 3, 0xabcd);
    store_be32(out + 5, 0x01020304);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 9), std::string("\0\xab\xcd\xcd\xab\x01\x02\x03\x04", 9));
    store_le64(out + 1, 0x0102030405060708ull);
    EXPECT_EQ(load_be64(out + 1), 0x0807060504030201ull);
    store_be64(out + 1, 0x0102030405060708ull);
    store_le32(out + 1, 0x0a0b0c0d);
    EXPECT_EQ(load_be64(out + 1), 0x0d0c0b0a05060708ull);
}
