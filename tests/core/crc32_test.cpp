#include <gtest/gtest.h>

#include "core/crc32.h"

TEST(crc32, known_values_and_running_update)
{
    struct {
        const char* text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},  // the check value of CRC-32/ISO-HDLC
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crc32(str(c.text)), c.crc) << c.text;
        // Every split point gives the same running value.
        str whole(c.text);
        for (int cut = 0; cut <= whole.length(); cut++) {
            uint32_t part = crc32_bytes(whole.bytes(), size_t(cut));
            EXPECT_EQ(crc32_update(part, whole.bytes() + cut, size_t(whole.length() - cut)), c.crc);
        }
    }
}

// Long inputs take the folding path where the processor has it: every
// length around the lane sizes, at an odd address and continued from a
// running value, against the checksum computed bit by bit.
TEST(crc32, long_inputs_match_the_bitwise_checksum)
{
    const auto bitwise = [](uint32_t crc, const unsigned char* p, size_t n) {
        uint32_t c = ~crc;
        while (n--) {
            c ^= *p++;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    };
    unsigned char bytes[1200];
    uint32_t x = 12345;
    for (unsigned char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    for (size_t n : {size_t(63), size_t(64), size_t(65), size_t(79), size_t(80), size_t(127), size_t(128),
                     size_t(129), size_t(191), size_t(256), size_t(333), size_t(1000), size_t(1199)}) {
        for (size_t offset : {size_t(0), size_t(1)}) {
            const unsigned char* p = bytes + offset;
            EXPECT_EQ(crc32_bytes(p, n), bitwise(0, p, n)) << n << " at " << offset;
            EXPECT_EQ(crc32_update(0xDEADBEEFu, p, n), bitwise(0xDEADBEEFu, p, n)) << n << " at " << offset;
        }
    }
}
