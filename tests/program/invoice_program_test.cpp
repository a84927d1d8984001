// Monthly invoices through the started program: its first daily readout
// of a new month makes the invoice of the month before with the domain's
// "billing.js"; a script that throws is logged with its file and line,
// and the month's usage records stay.
#include <ctime>
#include <memory>
#include <string>

#include "core/mutex.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "system/threads.h"

namespace {

using invoice_program = sipp_road_test;

void declare_table(large_table& t, const char* name)
{
    int count = 0;
    const schema_table* entries = schema_catalogue(count);
    for (int i = 0; i < count; i++) {
        if (!entries[i].name->equals(name))
            continue;
        for (int c = 0; c < entries[i].column_count; c++)
            t.add_column(*entries[i].columns[c].name, entries[i].columns[c].flags & schema_col_idx);
    }
}

// Today (UTC), and the month before it (or back months before it): its
// year, month and usage key ("YYYYMM").
struct invoice_months {
    struct tm today {};
    int year = 0, month = 0;
    char key[16] = {};
    explicit invoice_months(int back = 1)
    {
        const time_t now = time(nullptr);
        gmtime_r(&now, &today);
        const int months = (today.tm_year + 1900) * 12 + today.tm_mon - back;
        year = months / 12;
        month = months % 12 + 1;
        snprintf(key, sizeof key, "%04d%02d", year, month);
    }
};

// The domain's "billdata" row of last month, counted up to day 28 and read
// as far as read; ctrl_run_mutex held.
void add_last_month_row(int domain, const invoice_months& m, const char* read)
{
    const int row = tbl_billdata.new_row(true);
    tbl_billdata.set(row, col::billdata::domain, str(domain, 0), save::now);
    tbl_billdata.set(row, col::billdata::year, str(m.year, 0), save::now);
    tbl_billdata.set(row, col::billdata::month, str(m.month, 0), save::now);
    tbl_billdata.set(row, col::billdata::day, str("28"), save::now);
    tbl_billdata.set(row, col::billdata::read, str(read), save::now);
}

// Two usage records of last month for the domain (10 and 20 local units at
// 1.00), 30 units in all.
void write_last_month_usage(int domain, const invoice_months& m)
{
    large_table billcdr;
    declare_table(billcdr, "billcdr");
    billcdr.open("billcdr");
    for (const char* units : {"10", "20"}) {
        const int row = billcdr.new_row(false);
        billcdr.set(row, str("d"), str(domain, 0), false);
        billcdr.set(row, str("y"), str(m.key), false);
        billcdr.set(row, str("m"), str(units), false);
        billcdr.set(row, str("c"), str("1.00"), false);
        billcdr.set(row, str("t"), str("Local"), true);
    }
}

}  // namespace

TEST_F(invoice_program, a_throwing_bill_script_is_reported_and_the_month_is_kept)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {{"bill_plan", "1"}});
    ASSERT_GT(domain, 0);
    const invoice_months m;
    const struct tm& today = m.today;
    ctrl_run_mutex.lock("invoice_program", 1);
    const int plan = tbl_billcfg.new_row(true);
    tbl_billcfg.set(plan, col::billcfg::data, str("plan"), save::now);
    add_last_month_row(domain, m, "1");
    const int page = tbl_webpages.new_row(true);
    tbl_webpages.set(page, col::webpages::name, str("billing.js"), save::now);
    tbl_webpages.set(page, col::webpages::content,
                     str("system.bill = function (o) {\n  throw new Error('no invoice for ' + o.domain);\n};\n"),
                     save::now);
    ctrl_run_mutex.unlock("invoice_program", 2);
    ASSERT_EQ(plan, 1);
    write_last_month_usage(domain, m);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    EXPECT_TRUE(served_pbx::output_has("Script error bill (billing.js:2)", 90000)) << read_whole("output.txt");
    const auto records = server.records("billcdr");
    EXPECT_EQ(records.size(), 2u);
    // The new month has its row with the first readout.
    bool opened = false;
    for (const auto& row : server.records("billdata"))
        opened = opened || (cell(row, "month") == std::to_string(today.tm_mon + 1) && cell(row, "read") == "1");
    EXPECT_TRUE(opened) << read_whole("output.txt");
}

// An invoice made at once (the billing plans' test run) before the month's
// first readout opens the month's row without counting a day. The first
// readout still makes the invoice of the month before, which deletes its
// usage records, and counts its own day.
TEST_F(invoice_program, a_test_run_before_the_first_readout_keeps_last_months_invoice)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {{"bill_plan", "1"}});
    ASSERT_GT(domain, 0);
    const invoice_months m;
    const struct tm& today = m.today;
    const int month = m.month;
    ctrl_run_mutex.lock("invoice_program", 3);
    const int plan = tbl_billcfg.new_row(true);
    tbl_billcfg.set(plan, col::billcfg::data, str("plan"), save::now);
    add_last_month_row(domain, m, "28");
    // The row as the test run leaves it: the month and today, no readout.
    const int this_month = tbl_billdata.new_row(true);
    tbl_billdata.set(this_month, col::billdata::domain, str(domain, 0), save::now);
    tbl_billdata.set(this_month, col::billdata::year, str(today.tm_year + 1900, 0), save::now);
    tbl_billdata.set(this_month, col::billdata::month, str(today.tm_mon + 1, 0), save::now);
    tbl_billdata.set(this_month, col::billdata::day, str(today.tm_mday, 0), save::now);
    // Only the invoice of last month is accepted.
    const int page = tbl_webpages.new_row(true);
    tbl_webpages.set(page, col::webpages::name, str("billing.js"), save::now);
    tbl_webpages.set(page, col::webpages::content,
                     str(("system.bill = function (o) {\n  if (o.settings.month !== " + std::to_string(month) +
                          " || o.minutes[0].minutes !== 30) throw new Error('not last month');\n};\n")
                             .c_str()),
                     save::now);
    ctrl_run_mutex.unlock("invoice_program", 4);
    ASSERT_EQ(plan, 1);
    write_last_month_usage(domain, m);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    // The invoice of last month was made: its records are gone.
    EXPECT_TRUE(wait_until([&] { return server.records("billcdr").empty(); }, 60000)) << read_whole("output.txt");
    // Today is counted in the month's row.
    std::string read;
    for (const auto& row : server.records("billdata"))
        if (cell(row, "month") == std::to_string(today.tm_mon + 1))
            read = cell(row, "read");
    EXPECT_EQ(read, "1") << read_whole("output.txt");
    EXPECT_EQ(read_whole("output.txt").find("Script error bill"), std::string::npos) << read_whole("output.txt");
}

// The server was down all of last month: no readout opened its row. The
// first readout of this month makes the invoice of the month before that,
// the last one with readouts, instead of leaving its usage unbilled.
TEST_F(invoice_program, a_month_without_readouts_still_leaves_the_month_before_billed)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {{"bill_plan", "1"}});
    ASSERT_GT(domain, 0);
    const invoice_months m(2);
    const struct tm& today = m.today;
    ctrl_run_mutex.lock("invoice_program", 5);
    const int plan = tbl_billcfg.new_row(true);
    tbl_billcfg.set(plan, col::billcfg::data, str("plan"), save::now);
    add_last_month_row(domain, m, "28");
    // Only the invoice of that month is accepted.
    const int page = tbl_webpages.new_row(true);
    tbl_webpages.set(page, col::webpages::name, str("billing.js"), save::now);
    tbl_webpages.set(page, col::webpages::content,
                     str(("system.bill = function (o) {\n  if (o.settings.year !== " + std::to_string(m.year) +
                          " || o.settings.month !== " + std::to_string(m.month) +
                          " || o.minutes[0].minutes !== 30) throw new Error('not that month');\n};\n")
                             .c_str()),
                     save::now);
    ctrl_run_mutex.unlock("invoice_program", 6);
    ASSERT_EQ(plan, 1);
    write_last_month_usage(domain, m);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    // The readout of today has opened this month's row ...
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& row : server.records("billdata"))
                if (cell(row, "month") == std::to_string(today.tm_mon + 1) && cell(row, "read") == "1")
                    return true;
            return false;
        },
        60000))
        << read_whole("output.txt");
    // ... after the invoice of that month, which took its records.
    EXPECT_TRUE(server.records("billcdr").empty()) << read_whole("output.txt");
    EXPECT_EQ(read_whole("output.txt").find("Script error bill"), std::string::npos) << read_whole("output.txt");
}
