#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "crypto/siphash.h"

namespace {

// The reference vectors of SipHash-2-4: key 00 01 .. 0f, message of the
// given length 00 01 .. (length - 1).
struct siphash_case {
    size_t length;
    uint64_t value;
};

const siphash_case reference_cases[] = {
    {0, 0x726fdb47dd0e0e31ull},  {1, 0x74f839c593dc67fdull},  {2, 0x0d6c8009d9a94f5aull},
    {3, 0x85676696d7fb7e2dull},  {7, 0xab0200f58b01d137ull},  {8, 0x93f5f5799a932462ull},
    {15, 0xa129ca6149be45e5ull},
};

siphash_key reference_key()
{
    uint8_t bytes[16];
    for (int i = 0; i < 16; i++)
        bytes[i] = uint8_t(i);
    return siphash_key_from_bytes(bytes);
}

TEST(siphash24, reference_vectors)
{
    std::vector<uint8_t> message;
    for (int i = 0; i < 64; i++)
        message.push_back(uint8_t(i));
    for (const siphash_case& c : reference_cases)
        EXPECT_EQ(siphash24(reference_key(), message.data(), c.length), c.value) << "length " << c.length;
}

TEST(siphash24, str_form_hashes_the_viewed_bytes)
{
    const str text("0123456789abcdefghij");
    const str part = text.substr(3, 11);
    EXPECT_EQ(siphash24(reference_key(), part), siphash24(reference_key(), "3456789abcd", 11));
    // Another key gives another value.
    siphash_key other = reference_key();
    other.k1 ^= 1;
    EXPECT_NE(siphash24(other, part), siphash24(reference_key(), part));
}

}  // namespace
