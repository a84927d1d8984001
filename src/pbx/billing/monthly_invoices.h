#pragma once
// Monthly invoices: a daily readout of how many accounts of each kind every
// domain has (table "billdata", one row per domain and month), and once a
// month the invoice, which hands the month's averages and the usage
// records summed per rate to the script function system.bill of
// "billing.js".
//
// The usage records of a month are deleted only after system.bill has
// returned without error: a failing script must not lose the month.
// Allowances never take units or cost below 0. Control half,
// ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"

// 28 to 31; February 29 in leap years (divisible by 4, not by 100 unless
// by 400).
int days_in_month(int year, int month);

// One domain's counts of one day.
struct daily_counts {
    int extensions = 0, noreg = 0, app = 0, mailbox = 0, teams = 0, hotel = 0, klass = 0, resident = 0;
    int acd = 0, conference = 0;
};
void record_daily_usage(int domain, int month, int day, int year, const daily_counts& counts);
// Counts every domain's accounts (not disabled) and records the UTC day.
void run_daily_usage_readout();
// Keep-alive job: the readout once per UTC day (and at the first run).
void daily_usage_tick();

// The rate entry of the month: units and cost summed over the records.
struct invoice_rate {
    str name;
    int64_t units = 0;
    double cost = 0;
    str rate;  // the unit price when all records agree, else ""
};
// What system.bill receives.
struct invoice_data {
    str domain_name, config, description, parm1, parm2, parm3;
    int year = 0, month = 0;
    double ext = 0, extf = 0, extm = 0, extt = 0, exth = 0, extr = 0, exta = 0, extc = 0, extl = 0, acd = 0,
           conf = 0;
    double parameter1 = 0, parameter2 = 0, parameter3 = 0;
    std::vector<invoice_rate> minutes;  // ascending byte order of the rate text
};
// Collects the month (nothing when the domain has no billing plan).
bool collect_invoice(int domain, int billdata_row, int year, int month, invoice_data& out);
void generate_monthly_invoice(int domain, int billdata_row, int year, int month, bool keep_records);
void generate_current_invoice(int domain);
// {"readouts":..,"prorate":..,"days":{..},"sum":{..}}, or "false".
str usage_json(int domain, int year, int month);

// The script side (script/bill_script.cpp): loads "billing.js" and calls
// system.bill with the month; false when the call failed (reported).
bool js_bill_month(const invoice_data& data);
