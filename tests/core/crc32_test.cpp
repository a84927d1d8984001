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
