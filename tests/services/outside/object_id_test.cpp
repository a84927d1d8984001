#include <gtest/gtest.h>

#include <ctime>

#include "core/random.h"
#include "services/outside/object_id.h"

static uint32_t be(const str& id, int at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | id.at(at + i);
    return v;
}

static void fives(void* out, size_t len)
{
    auto* p = static_cast<unsigned char*>(out);
    for (size_t i = 0; i < len; i++)
        p[i] = 0x55;
}

TEST(object_id, time_random_bytes_and_a_growing_counter)
{
    uint32_t before = uint32_t(std::time(nullptr));
    str a = new_object_id();
    str b = new_object_id();
    uint32_t after = uint32_t(std::time(nullptr));
    ASSERT_EQ(a.length(), 12);
    ASSERT_EQ(b.length(), 12);
    EXPECT_GE(be(a, 0, 4), before);
    // time() reads the coarse clock, which can lag the id's clock by a tick.
    EXPECT_LE(be(a, 0, 4), after + 1);
    EXPECT_EQ((be(a, 9, 3) + 1) & 0xFFFFFF, be(b, 9, 3));
    EXPECT_NE(a.substr(4, 5), b.substr(4, 5));

    set_random_source(fives);
    str c = new_object_id();
    set_random_source(nullptr);
    EXPECT_EQ(c.substr(4, 5), str("UUUUU"));
    EXPECT_EQ((be(b, 9, 3) + 1) & 0xFFFFFF, be(c, 9, 3));
}
