#include <gtest/gtest.h>
#include "core/random.h"

#include <cstring>

TEST(random, below_stays_in_range_and_covers_it)
{
    bool seen[7] = {};
    for (int i = 0; i < 2000; i++) {
        uint32_t v = random_below(7);
        ASSERT_LT(v, 7u);
        seen[v] = true;
    }
    for (bool s : seen)
        EXPECT_TRUE(s);
    EXPECT_EQ(random_below(0), 0u);
    EXPECT_EQ(random_below(1), 0u);
}

static void counting_source(void* out, size_t len)
{
    static unsigned char next = 0;
    auto* p = static_cast<unsigned char*>(out);
    for (size_t i = 0; i < len; i++)
        p[i] = next++;
}

TEST(random, injected_source_is_used_and_removable)
{
    set_random_source(counting_source);
    unsigned char a[4];
    random_fill(a, sizeof a);
    EXPECT_EQ(a[1], static_cast<unsigned char>(a[0] + 1));
    set_random_source(nullptr);
    unsigned char z[32] = {}, b[32];
    random_fill(b, sizeof b);
    EXPECT_NE(std::memcmp(z, b, sizeof b), 0);
}
