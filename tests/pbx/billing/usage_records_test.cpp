// Usage records of charged legs and their retention.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/billing/usage_records.h"
#include "support/log_capture.h"

namespace {

class usage_records : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (tbl_legs.column_index(str("cid")) < 0)
            init_tables();
    }
    void SetUp() override
    {
        start_log_capture();
        tbl_billcdr.clear();
    }
    void TearDown() override
    {
        tbl_billcdr.clear();
        stop_log_capture();
    }
    static void old_record(int year_month)
    {
        const int row = tbl_billcdr.new_row(false);
        tbl_billcdr.set(row, col::billcdr::y, str(year_month, 0), false);
        tbl_billcdr.set(row, col::billcdr::d, str("1"), false);
    }
    static std::vector<std::string> months()
    {
        std::vector<std::string> out;
        for (int row = tbl_billcdr.first(); row > 0; row = tbl_billcdr.next(row)) {
            const str y = tbl_billcdr.get(row, col::billcdr::y);
            out.emplace_back(y.data(), size_t(y.length()));
        }
        return out;
    }
};

TEST_F(usage_records, a_record_keeps_its_line_and_drops_records_three_months_older)
{
    struct row {
        std::vector<int> before;
        const char* start;  // seconds text of the new record
        std::vector<std::string> after;
    };
    const row rows[] = {
        // 2025-04-01 00:00:00 UTC: January goes, February and March stay.
        {{202412, 202501, 202502, 202503}, "1743465600.000", {"202502", "202503", "202504"}},
        // 2025-01-15: October goes, November and December stay.
        {{202410, 202411, 202412}, "1736899200.000", {"202411", "202412", "202501"}},
        // Nothing to drop.
        {{}, "1736899200.000", {"202501"}},
    };
    for (const row& r : rows) {
        tbl_billcdr.clear();
        for (int month : r.before)
            old_record(month);
        add_usage_record(1, str(r.start), str("\"A\" <sip:40@example.com>"), str("<tel:+12125550100>"), str("0.30"),
                         str("0.10"), str("local"), 3);
        EXPECT_EQ(months(), r.after) << r.start;
    }
    const int row = tbl_billcdr.last();
    const str line = tbl_billcdr.get(row, col::billcdr::l);
    EXPECT_EQ(std::string(line.data(), size_t(line.length())), "2025-01-15;00:00:00;40;+12125550100;0.10;0.30\n");
    EXPECT_EQ(tbl_billcdr.get(row, col::billcdr::m), "3");
    EXPECT_EQ(tbl_billcdr.get(row, col::billcdr::t), "local");

    tbl_billcdr.clear();
    add_usage_record(1, str("1736899200.000"), str(), str(), str("0.30"), str(), str(), 1);
    EXPECT_EQ(tbl_billcdr.size(), 0);  // no rate, no record
}

TEST_F(usage_records, a_backlog_is_dropped_a_hundred_rows_at_a_time)
{
    for (int i = 0; i < 250; i++)
        old_record(202001);
    for (int i = 0; i < 3; i++)
        add_usage_record(1, str("1736899200.000"), str(), str(), str("1"), str(), str("r"), 1);
    EXPECT_EQ(months(), (std::vector<std::string>{"202501", "202501", "202501"}));
    // The log folds the second identical line into a repeat count.
    int dropped_100 = 0, dropped_50 = 0;
    for (const std::string& line : captured_log()) {
        dropped_100 += line == "Dropping 100 records";
        dropped_50 += line == "Dropping 50 records";
    }
    EXPECT_EQ(dropped_100, 1);
    EXPECT_EQ(dropped_50, 1);
}

}  // namespace
