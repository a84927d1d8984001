// Monthly invoices: the daily readouts, the month handed to the script
// function system.bill of "billing.js" (run in the script engine), the
// usage records that stay when the script fails, and the readout as JSON.
#include <duktape.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/billing/monthly_invoices.h"
#include "script/script_engine.h"
#include "support/log_capture.h"
#include "system/threads.h"

namespace {

constexpr const char* recording_script =
    "system.bill = function (o) { system.last = JSON.stringify(o); };\n";
constexpr const char* throwing_script = "system.bill = function (o) {\n  throw new Error('no invoice');\n};\n";

class monthly_invoices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (tbl_legs.column_index(str("cid")) < 0)
            init_tables();
    }
    void SetUp() override
    {
        start_log_capture();
        ctrl_run_mutex.lock("monthly_invoices", 1);
        clear();
        domain = tbl_domains.new_row(false);
        tbl_domains.set(domain, col::domains::name, str("tenant.example"), save::later);
        tbl_domains.set(domain, col::domains::display, str("Tenant"), save::later);
        tbl_domains.set(domain, col::domains::parm1, str("31"), save::later);
        tbl_domains.set(domain, col::domains::bill_plan, str("1"), save::later);
        tbl_billcfg.set(1, col::billcfg::data, str("plan-data"), save::later);
        script(recording_script);
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("monthly_invoices", 2);
        stop_log_capture();
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_billcfg, &tbl_billdata, &tbl_webpages, &tbl_users})
            t->clear();
        tbl_billcdr.clear();
        duk_context* ctx = js_heap();
        if (ctx != nullptr) {
            duk_peval_string_noresult(ctx, "system.last = undefined;");
        }
    }
    static void script(const char* text)
    {
        int row = tbl_webpages.find_first(col::webpages::name, str("billing.js"));
        if (row == 0)
            row = tbl_webpages.new_row(false);
        tbl_webpages.set(row, col::webpages::name, str("billing.js"), save::later);
        tbl_webpages.set(row, col::webpages::content, str(text), save::later);
    }
    static std::string last_bill()
    {
        duk_context* ctx = js_heap();
        if (ctx == nullptr || duk_peval_string(ctx, "system.last === undefined ? '' : system.last") != 0) {
            if (ctx)
                duk_pop(ctx);
            return "";
        }
        const std::string out = duk_safe_to_string(ctx, -1);
        duk_pop(ctx);
        return out;
    }
    void usage(const char* rate, const char* units, const char* cost, const char* unit_price,
               const char* month = "202301")
    {
        const int row = tbl_billcdr.new_row(false);
        tbl_billcdr.set(row, col::billcdr::d, str(domain, 0), false);
        tbl_billcdr.set(row, col::billcdr::y, str(month), false);
        tbl_billcdr.set(row, col::billcdr::m, str(units), false);
        tbl_billcdr.set(row, col::billcdr::c, str(cost), false);
        tbl_billcdr.set(row, col::billcdr::r, str(unit_price), false);
        tbl_billcdr.set(row, col::billcdr::t, str(rate), true);
    }
    int month_row(int year, int month, int read, int ext, int extm)
    {
        const int row = tbl_billdata.new_row(false);
        tbl_billdata.set(row, col::billdata::domain, str(domain, 0), save::later);
        tbl_billdata.set(row, col::billdata::year, str(year, 0), save::later);
        tbl_billdata.set(row, col::billdata::month, str(month, 0), save::later);
        tbl_billdata.set(row, col::billdata::day, str("28"), save::later);
        tbl_billdata.set(row, col::billdata::read, str(read, 0), save::later);
        tbl_billdata.set(row, col::billdata::ext, str(ext, 0), save::later);
        tbl_billdata.set(row, col::billdata::extm, str(extm, 0), save::later);
        return row;
    }
    static std::string text_of(const str& s) { return std::string(s.data(), size_t(s.length())); }
    int domain = 0;
};

TEST(invoice_calendar, days_of_months)
{
    struct row {
        int year, month, days;
    };
    for (const row& r : {row{2023, 12, 31}, row{2023, 2, 28}, row{2024, 2, 29}, row{2000, 2, 29}, row{2100, 2, 28},
                         row{2023, 4, 30}})
        EXPECT_EQ(days_in_month(r.year, r.month), r.days) << r.year << "-" << r.month;
}

TEST_F(monthly_invoices, the_script_gets_the_month_prorated_and_summed_per_rate)
{
    tbl_domains.set(domain, col::domains::billing_start, str("2023-01-15"), save::later);
    const int row = month_row(2023, 1, 2, 20, 4);
    usage("Local/100/5.00", "120", "12.00", "0.10");
    usage("Long", "10", "1.00", "0.10");
    usage("Long", "5", "1.00", "0.20");
    usage("Free/100", "30", "1.50", "0.05");
    usage("Other", "7", "0.70", "0.10", "202302");  // another month
    generate_monthly_invoice(domain, row, 2023, 1, false);
    const std::string bill = last_bill();
    const json_value o{str(bill.c_str())};
    ASSERT_EQ(o.kind, json_object) << bill;
    EXPECT_EQ(json_get_string(o, str("action")), "month");
    EXPECT_EQ(json_get_string(o, str("domain")), "tenant.example");
    const json_value& customer = json_get_object(o, str("customer"));
    EXPECT_EQ(json_get_string(customer, str("config")), "plan-data");
    EXPECT_EQ(json_get_string(customer, str("description")), "Tenant");
    EXPECT_EQ(json_get_string(customer, str("parameter1")), "31");
    EXPECT_EQ(json_get_int(json_get_object(o, str("settings")), str("month")), 1);
    auto number = [&](const char* key) { return o.object().at(str(key)).number; };
    EXPECT_NEAR(number("ext"), 10.0 * 17 / 31, 1e-9);
    EXPECT_NEAR(number("extm"), 2.0 * 17 / 31, 1e-9);
    EXPECT_NEAR(number("extf"), 8.0 * 17 / 31, 1e-9);
    EXPECT_NEAR(number("parameter1"), 17.0, 1e-9);
    const json_value& minutes = json_get_array(o, str("minutes"));
    ASSERT_EQ(minutes.items.size(), 3u) << bill;
    struct expected {
        const char* name;
        int minutes;
        double cost;
        const char* rate;
    };
    const expected rates[] = {{"Free/100", 0, 0.0, "0.05"}, {"Local/100/5.00", 20, 7.0, "0.10"}, {"Long", 15, 2.0, ""}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(json_get_string(minutes.items[i], str("name")), rates[i].name);
        EXPECT_EQ(json_get_int(minutes.items[i], str("minutes")), rates[i].minutes) << rates[i].name;
        EXPECT_NEAR(minutes.items[i].object().at(str("cost")).number, rates[i].cost, 1e-9) << rates[i].name;
        EXPECT_EQ(json_get_string(minutes.items[i], str("rate")), rates[i].rate) << rates[i].name;
    }
    // The month's records are gone after the invoice; the next month's stay.
    EXPECT_EQ(tbl_billcdr.size(), 1);
}

TEST_F(monthly_invoices, a_failing_script_keeps_the_records_and_says_where)
{
    const int row = month_row(2023, 1, 1, 1, 0);
    usage("Local", "1", "0.10", "0.10");
    script(throwing_script);
    generate_monthly_invoice(domain, row, 2023, 1, false);
    EXPECT_TRUE(log_has("Script error bill (billing.js:2)")) << [] {
        std::string all;
        for (const std::string& l : captured_log())
            all += l + "\n";
        return all;
    }();
    EXPECT_EQ(tbl_billcdr.size(), 1);
    // No billing plan: no invoice at all.
    script(recording_script);
    tbl_domains.set(domain, col::domains::bill_plan, str("7"), save::later);
    generate_monthly_invoice(domain, row, 2023, 1, false);
    EXPECT_EQ(last_bill(), "");
    EXPECT_EQ(tbl_billcdr.size(), 1);
}

TEST_F(monthly_invoices, the_first_readout_of_a_month_invoices_the_last_one)
{
    month_row(2022, 12, 3, 3, 0);
    daily_counts counts;
    counts.extensions = 4;
    counts.mailbox = 1;
    record_daily_usage(domain, 1, 1, 2023, counts);
    EXPECT_NE(last_bill().find("\"month\":12"), std::string::npos) << last_bill();
    EXPECT_EQ(text_of(tbl_domains.get(domain, col::domains::billing_start)), "2023-01-01");
    record_daily_usage(domain, 1, 1, 2023, counts);  // the same day: counted once
    record_daily_usage(domain, 1, 2, 2023, counts);
    EXPECT_EQ(usage_json(domain, 2023, 1),
              "{\"readouts\":2,\"prorate\":true,\"days\":{\"total\":31,\"count\":31},\"sum\":{\"extf\":6,"
              "\"extm\":2,\"extt\":0,\"exth\":0,\"extr\":0,\"exta\":0,\"extc\":0,\"extl\":0,\"acd\":0,\"conf\":0}}");
    EXPECT_EQ(usage_json(domain, 2023, 3), "false");
}

// The test run's row of the month, made before its first readout, still
// lets that readout make last month's invoice and count its day.
TEST_F(monthly_invoices, a_row_opened_by_a_test_run_still_gets_the_first_readout)
{
    month_row(2022, 12, 3, 3, 0);
    const int opened = tbl_billdata.new_row(false);
    tbl_billdata.set(opened, col::billdata::domain, str(domain, 0), save::later);
    tbl_billdata.set(opened, col::billdata::year, str("2023"), save::later);
    tbl_billdata.set(opened, col::billdata::month, str("1"), save::later);
    tbl_billdata.set(opened, col::billdata::day, str("1"), save::later);
    daily_counts counts;
    counts.extensions = 4;
    record_daily_usage(domain, 1, 1, 2023, counts);
    EXPECT_NE(last_bill().find("\"month\":12"), std::string::npos) << last_bill();
    EXPECT_EQ(text_of(tbl_billdata.get(opened, col::billdata::read)), "1");
    EXPECT_EQ(text_of(tbl_billdata.get(opened, col::billdata::ext)), "4");
    // Counted now: the same day adds nothing more, and no second invoice.
    duk_peval_string_noresult(js_heap(), "system.last = undefined;");
    record_daily_usage(domain, 1, 1, 2023, counts);
    EXPECT_EQ(last_bill(), "");
    EXPECT_EQ(text_of(tbl_billdata.get(opened, col::billdata::read)), "1");
}

// A month without any readout (the server was down all of it): the first
// readout after it still makes the invoice of the last month that had
// readouts, whose usage records would otherwise stay unbilled. Only the
// latest earlier month is invoiced, once.
TEST_F(monthly_invoices, a_month_without_readouts_does_not_lose_the_month_before)
{
    struct gap_case {
        int last_year, last_month, year, month;
        const char* billed;  // the month the script is handed, "" for none
    } cases[] = {
        {2022, 12, 2023, 2, "\"month\":12"},
        {2022, 6, 2023, 1, "\"month\":6"},
        {2022, 11, 2022, 11, ""},  // the same month: no invoice
    };
    for (const gap_case& c : cases) {
        tbl_billdata.clear();
        tbl_billcdr.clear();
        month_row(c.last_year - 1, c.last_month, 3, 3, 0);  // invoiced long ago
        month_row(c.last_year, c.last_month, 3, 3, 0);
        char key[16];
        snprintf(key, sizeof key, "%04d%02d", c.last_year, c.last_month);
        usage("Local", "10", "1.00", "0.10", key);
        duk_peval_string_noresult(js_heap(), "system.last = undefined;");
        daily_counts counts;
        counts.extensions = 1;
        record_daily_usage(domain, c.month, 1, c.year, counts);
        const std::string bill = last_bill();
        // A billed month's usage records are gone.
        EXPECT_EQ(tbl_billcdr.find_first(col::billcdr::d, str(domain, 0)) == 0, *c.billed != 0) << key;
        if (*c.billed == 0) {
            EXPECT_EQ(bill, "") << c.year << "-" << c.month;
            continue;
        }
        EXPECT_NE(bill.find(c.billed), std::string::npos) << bill;
        EXPECT_NE(bill.find(("\"year\":" + std::to_string(c.last_year)).c_str()), std::string::npos) << bill;
        // A second readout of the month invoices nothing more.
        duk_peval_string_noresult(js_heap(), "system.last = undefined;");
        record_daily_usage(domain, c.month, 2, c.year, counts);
        EXPECT_EQ(last_bill(), "") << c.year << "-" << c.month;
    }
}

}  // namespace
