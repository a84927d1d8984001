#include <unistd.h>

#include <string>

#include "core/log.h"
#include "core/str.h"
#include "system/resource_usage.h"
#include "system_fixture.h"

using resource_usage = system_test;

TEST(resource_usage_detail, printable_forms)
{
    EXPECT_EQ(printable_detail(str("INVITE sip:a@b SIP/2.0\r\n")), "INVITE sip:a@b SIP/2.0\r\n");
    const char with_nul[] = {'a', 0, 'b'};
    EXPECT_EQ(printable_detail(str(with_nul, 3)), "610062");
    EXPECT_EQ(printable_detail(str('x', 5000)), "(5000 bytes)");
    EXPECT_EQ(printable_detail(str('x', 4096)).length(), 4096);
    EXPECT_EQ(printable_detail(str("\x7f\x07")), "\x7f\x07");
    EXPECT_EQ(printable_detail(str("\x80")), "80");
}

TEST_F(resource_usage, memory_growth_above_the_threshold_is_logged)
{
    usage_memory_threshold = 1024;
    str kept;
    {
        resource_usage_scope scope("Big work", str("detail\x01"));
        // Above the largest pool class: taken from the system whatever the
        // pools hold already.
        kept = str('z', 40 << 20);
    }
    usage_memory_threshold = 0;
    bool found = false;
    for (const std::string& line : log_texts())
        if (line.rfind("Resource usage: Big work added ", 0) == 0)
            found = true;
    EXPECT_TRUE(found);
    ASSERT_FALSE(global_log.records.empty());
    EXPECT_EQ(to_std(global_log.records.back().extra), "64657461696c01");

    clear_log();
    usage_memory_threshold = int64_t(1) << 40;
    {
        resource_usage_scope scope("Small work");
        kept = str('y', 1 << 20);
    }
    usage_memory_threshold = 0;
    EXPECT_TRUE(log_texts().empty());
}

TEST_F(resource_usage, slow_work_is_logged_only_with_a_time_threshold)
{
    usage_time_threshold = 0;
    {
        resource_usage_scope scope("Unmeasured");
        usleep(3000);
    }
    EXPECT_TRUE(log_texts().empty());
    usage_time_threshold = 1;
    {
        resource_usage_scope scope("Measured");
        usleep(20000);
    }
    usage_time_threshold = 0;
    ASSERT_EQ(log_texts().size(), 1u);
    EXPECT_EQ(log_texts()[0].rfind("Resource usage: Measured ran for ", 0), 0u);
}

TEST_F(resource_usage, location_goes_to_the_reboot_file)
{
    usage_write_location = true;
    {
        resource_usage_scope scope("TCP loop");
    }
    usage_write_location = false;
    EXPECT_EQ(read_whole("reboot.txt"), "{\"reason\":\"crash\",\"location\":\"TCP loop\"}");
    EXPECT_STREQ(usage_last_location, "TCP loop");
}

TEST_F(resource_usage, per_location_report)
{
    EXPECT_EQ(memory_by_location_json(), "{}");
    usage_by_location = true;
    str kept;
    {
        resource_usage_scope scope("B \"quoted\"");
    }
    {
        resource_usage_scope scope("A");
        kept = str('q', 40 << 20);
    }
    str json = memory_by_location_json();
    EXPECT_EQ(to_std(json).rfind("{\"A\":", 0), 0u) << to_std(json);
    EXPECT_NE(to_std(json).find(",\"B \\\"quoted\\\"\":"), std::string::npos) << to_std(json);
}
