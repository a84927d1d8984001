#include <sched.h>
#include <unistd.h>

#include <thread>

#include "core/log.h"
#include "system/media_affinity.h"
#include "system/registry.h"
#include "system_fixture.h"

using media_affinity = system_test;

TEST(media_affinity_mask, read_from_the_setting)
{
    EXPECT_EQ(media_affinity_mask(str("")), 1u);
    EXPECT_EQ(media_affinity_mask(str("6")), 6u);
    EXPECT_EQ(media_affinity_mask(str("abc")), 1u);
    EXPECT_EQ(media_affinity_mask(str("4294967295")), 0xFFFFFFFFu);
    EXPECT_EQ(media_affinity_mask(str("2147483648")), 0x80000000u);
    EXPECT_EQ(media_affinity_mask(str(" 3 ")), 3u);
}

namespace {

// The mask applied in a thread of its own, and the processors it got.
cpu_set_t affinity_in_thread()
{
    cpu_set_t got;
    CPU_ZERO(&got);
    std::thread t([&got] {
        set_media_thread_affinity();
        sched_getaffinity(0, sizeof got, &got);
    });
    t.join();
    return got;
}

}  // namespace

TEST_F(media_affinity, applied_to_the_calling_thread)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);

    ctrl_write_registry(setting::affinity_mask, str(""), false);
    cpu_set_t got = affinity_in_thread();
    if (CPU_ISSET(0, &allowed)) {
        EXPECT_EQ(CPU_COUNT(&got), 1);
        EXPECT_TRUE(CPU_ISSET(0, &got));
        EXPECT_TRUE(log_contains("Set process affinity to 1"));
    }

    if (CPU_ISSET(1, &allowed) && CPU_ISSET(2, &allowed)) {
        ctrl_write_registry(setting::affinity_mask, str("6"), false);
        got = affinity_in_thread();
        EXPECT_EQ(CPU_COUNT(&got), 2);
        EXPECT_TRUE(CPU_ISSET(1, &got) && CPU_ISSET(2, &got));
    }

    // Processor 31 alone: refused on a smaller machine, and the thread keeps
    // the processors it had.
    if (!CPU_ISSET(31, &allowed)) {
        clear_log();
        ctrl_write_registry(setting::affinity_mask, str("2147483648"), false);
        got = affinity_in_thread();
        EXPECT_TRUE(CPU_EQUAL(&got, &allowed));
        EXPECT_TRUE(log_contains("Set process affinity to 2147483648 failed"));
    }
    EXPECT_TRUE(CPU_COUNT(&allowed) > 0);
    ctrl_write_registry(setting::affinity_mask, str(""), false);
}
