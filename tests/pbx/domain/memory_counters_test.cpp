// The registrar's and the provisioning's fragments of the memory report.
#include <gtest/gtest.h>

#include "app/memory_report.h"
#include "core/clock.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_macs.h"
#include "pbx/domain/memory_counters.h"
#include "pbx/registrar/registration_history.h"
#include "system/threads.h"

namespace {

class memory_counters : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (tbl_macs.column_index(str("user")) < 0)
            init_tables();
    }
    void SetUp() override
    {
        ctrl_run_mutex.lock("memory_counters_test", 1);
        clear();
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("memory_counters_test", 2);
    }
    static void clear()
    {
        tbl_macs.clear();
        rebuild_user2mac();
        clear_registration_histories();
    }
    static std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }
    static void phone(const char* users)
    {
        const int row = tbl_macs.new_row(false);
        tbl_macs.set(row, col::macs::user, str(users), save::later);
        update_user2mac(row, str(), str(users));
    }
};

TEST_F(memory_counters, members_appear_only_with_a_count)
{
    EXPECT_EQ(text(get_registration_stats_json()), "{}");
    EXPECT_EQ(text(get_pnp_stats_json()), "{}");

    // Only MAC assignments: only "user2mac", one per account.
    phone("20 21");
    phone("21");
    EXPECT_EQ(text(get_registration_stats_json()), "{\"user2mac\":2}");

    add_registration_history(20, time_ms(1700000000000), true, str("phone/1"), str("192.0.2.1"), str("sip:40@x"), 1);
    EXPECT_EQ(text(get_registration_stats_json()), "{\"reg_histories\":1,\"user2mac\":2}");
    clear();
    add_registration_history(22, time_ms(1700000000000), true, str("phone/1"), str("192.0.2.1"), str("sip:40@x"), 1);
    EXPECT_EQ(text(get_registration_stats_json()), "{\"reg_histories\":1}");
}

TEST_F(memory_counters, the_report_embeds_them_as_registration_and_pnp)
{
    phone("20");
    const std::string report = text(get_meminfo());
    EXPECT_NE(report.find("\"registration\":{\"user2mac\":1},"), std::string::npos) << report;
    EXPECT_NE(report.find("\"pnp\":{}"), std::string::npos) << report;
}

}  // namespace
