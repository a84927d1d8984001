#include "pbx/billing/monthly_invoices.h"
#include <map>

#include "core/clock.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/billing/amounts.h"
#include "pbx/locale/timezones.h"
#include "system/resource_usage.h"

namespace {

int64_t cell_int(int row, const str& column)
{
    return tbl_billdata.get(row, column).to_int64();
}

int find_billdata(int domain, int year, int month)
{
    for (int row : tbl_billdata.find_all(col::billdata::domain, str(int64_t(domain), 0)))
        if (cell_int(row, col::billdata::year) == year && cell_int(row, col::billdata::month) == month)
            return row;
    return 0;
}

// The day of "billing_start" when it lies in the year and month, else 0.
int billing_start_day(int domain, int year, int month)
{
    const str start = tbl_domains.get(domain, col::domains::billing_start);
    if (start.length() < 10)
        return 0;
    if (start.left(4).to_int() != year || start.substr(5, 2).to_int() != month)
        return 0;
    const int day = start.substr(8, 2).to_int();
    return day >= 1 && day <= days_in_month(year, month) ? day : 0;
}

double amount_number(const str& text)
{
    amount a;
    if (!parse_amount(text, a) || a.places > 9)
        return 0;
    return a.to_double();
}

int64_t last_readout_day = -1;

}  // namespace

int days_in_month(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 30;
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))
        return 29;
    return days[month - 1];
}

void record_daily_usage(int domain, int month, int day, int year, const daily_counts& counts)
{
    if (tbl_domains.get(domain, col::domains::billing_start).is_empty())
        tbl_domains.set(domain, col::domains::billing_start,
                        format("%04d-%02d-%02d", format_arg_int(year), format_arg_int(month), format_arg_int(day)),
                        save::now);
    int row = find_billdata(domain, year, month);
    // A row that no readout has counted yet was opened by an invoice made
    // at once (a test run): this is still the month's first readout, which
    // makes the invoice of the month before and counts its day. Otherwise
    // the test run would cost the tenant last month's invoice.
    // The month before is the domain's latest month with a row: after a
    // month without any readout (the server was down), the month before
    // that has not been invoiced yet, as no readout of a later month came.
    if (row == 0 || cell_int(row, col::billdata::read) <= 0) {
        int previous = 0, previous_year = 0, previous_month = 0;
        for (int other : tbl_billdata.find_all(col::billdata::domain, str(int64_t(domain), 0))) {
            const int64_t y = cell_int(other, col::billdata::year), m = cell_int(other, col::billdata::month);
            if (m < 1 || m > 12 || y < 1 || y > 9999 || y * 12 + m >= int64_t(year) * 12 + month)
                continue;
            if (previous == 0 || y * 12 + m > int64_t(previous_year) * 12 + previous_month) {
                previous = other;
                previous_year = int(y);
                previous_month = int(m);
            }
        }
        if (previous != 0)
            generate_monthly_invoice(domain, previous, previous_year, previous_month, false);
        if (row == 0)
            row = tbl_billdata.new_row(false);
        if (row == 0)
            return;
    } else if (cell_int(row, col::billdata::day) == day) {
        return;  // a day is counted once
    }
    auto set = [row](const str& column, int64_t value, save mode) {
        tbl_billdata.set(row, column, str(value, 0), mode);
    };
    auto add = [&](const str& column, int64_t value, save mode) { set(column, cell_int(row, column) + value, mode); };
    set(col::billdata::domain, domain, save::later);
    set(col::billdata::month, month, save::later);
    set(col::billdata::year, year, save::later);
    set(col::billdata::day, day, save::later);
    add(col::billdata::read, 1, save::later);
    add(col::billdata::ext, counts.extensions, save::later);
    add(col::billdata::extm, counts.mailbox, save::later);
    add(col::billdata::extt, counts.teams, save::later);
    add(col::billdata::exth, counts.hotel, save::later);
    add(col::billdata::extr, counts.noreg, save::later);
    add(col::billdata::exta, counts.app, save::later);
    add(col::billdata::extc, counts.klass, save::later);
    add(col::billdata::extl, counts.resident, save::later);
    add(col::billdata::acd, counts.acd, save::later);
    add(col::billdata::conf, counts.conference, save::now);
}

void run_daily_usage_readout()
{
    std::map<int, daily_counts> counts;
    for (int domain = tbl_domains.first(); domain != 0; domain = tbl_domains.next(domain))
        counts[domain];
    for (int account = tbl_users.first(); account != 0; account = tbl_users.next(account)) {
        if (is_account_disabled(account))
            continue;
        const int domain = tbl_users.get(account, col::users::domain).to_int();
        auto found = counts.find(domain);
        if (found == counts.end())
            continue;
        daily_counts& c = found->second;
        const str type = tbl_users.get(account, col::users::type);
        if (type == "acds") {
            c.acd++;
        } else if (type == "conferences") {
            c.conference++;
        } else if (type == "extensions") {
            c.extensions++;
            const int extension = tbl_users.get(account, col::users::id).to_int();
            const str use = extension > 0 ? tbl_extensions.get(extension, col::extensions::euse) : str();
            if (use == "mailbox")
                c.mailbox++;
            else if (use == "teams")
                c.teams++;
            else if (use == "hotel")
                c.hotel++;
            else if (use == "noreg")
                c.noreg++;
            else if (use == "app")
                c.app++;
            else if (use == "class")
                c.klass++;
            else if (use == "resident")
                c.resident++;
        }
    }
    const local_time today = get_localtime3(int64_t(time_ms::now().value / 1000), str("GMT"));
    for (const auto& [domain, c] : counts)
        record_daily_usage(domain, today.month, today.day, today.year, c);
}

void daily_usage_tick()
{
    const int64_t day = int64_t(time_ms::now().value / 1000 / 86400);
    if (day == last_readout_day)
        return;
    last_readout_day = day;
    run_daily_usage_readout();
}

bool collect_invoice(int domain, int billdata_row, int year, int month, invoice_data& out)
{
    const str plan_text = tbl_domains.get(domain, col::domains::bill_plan);
    const int plan = plan_text.is_integer() && plan_text.length() <= 9 ? plan_text.to_int() : 0;
    if (plan <= 0 || !tbl_billcfg.row_exists(plan))
        return false;
    out = invoice_data();
    out.domain_name = get_domain_name(domain);
    out.config = tbl_billcfg.get(plan, col::billcfg::data);
    out.description = tbl_domains.get(domain, col::domains::display);
    out.parm1 = tbl_domains.get(domain, col::domains::parm1);
    out.parm2 = tbl_domains.get(domain, col::domains::parm2);
    out.parm3 = tbl_domains.get(domain, col::domains::parm3);
    out.year = year;
    out.month = month;
    const str key = format("%04d%02d", format_arg_int(year), format_arg_int(month));
    struct entry {
        amount units;
        amount cost;
        str rate;
        bool rate_agrees = true;
        bool first = true;
    };
    std::map<str, entry> rates;  // byte order of the rate text
    for (int row : tbl_billcdr.find_all_2col(col::billcdr::d, str(int64_t(domain), 0), col::billcdr::y, key)) {
        entry& e = rates[tbl_billcdr.get(row, col::billcdr::t)];
        amount units, cost;
        if (!parse_amount(tbl_billcdr.get(row, col::billcdr::m), units))
            units = amount();
        if (!parse_amount(tbl_billcdr.get(row, col::billcdr::c), cost))
            cost = amount();
        e.units = e.units.add(units);
        e.cost = e.cost.add(cost);
        const str r = tbl_billcdr.get(row, col::billcdr::r);
        if (e.first)
            e.rate = r;
        else if (e.rate != r)
            e.rate_agrees = false;
        e.first = false;
    }
    for (auto& [name, e] : rates) {
        const str allowance = name.field(1, '/');
        if (!allowance.is_empty()) {
            amount free_units;
            if (parse_amount(allowance, free_units)) {
                amount free_cost;
                const str price_field = name.field(2, '/');
                if (!price_field.is_empty()) {
                    if (!parse_amount(price_field, free_cost))
                        free_cost = amount();
                } else {
                    amount unit_price;
                    if (!e.rate_agrees || !parse_amount(e.rate.word(0, str(" ")), unit_price))
                        unit_price = amount();
                    free_cost = free_units.places == 0 && free_units.value >= 0 && free_units.value <= 2147483647
                                    ? unit_price.multiply(int(free_units.value))
                                    : amount();
                }
                e.units = e.units.subtract(free_units);
                e.cost = e.cost.subtract(free_cost);
                // An allowance covers usage; it never turns into a credit.
                if (e.units < amount())
                    e.units = amount();
                if (e.cost < amount())
                    e.cost = amount();
            }
        }
        invoice_rate r;
        r.name = name;
        r.units = e.units.places == 0 ? e.units.value : int64_t(e.units.to_double());
        r.cost = e.cost.places > 9 ? 0 : e.cost.to_double();
        r.rate = e.rate_agrees ? e.rate : str();
        out.minutes.push_back(r);
    }
    const int64_t read = cell_int(billdata_row, col::billdata::read);
    auto average = [&](const str& column) { return read > 0 ? double(cell_int(billdata_row, column)) / double(read) : 0.0; };
    out.ext = average(col::billdata::ext);
    out.extm = average(col::billdata::extm);
    out.extt = average(col::billdata::extt);
    out.exth = average(col::billdata::exth);
    out.extr = average(col::billdata::extr);
    out.exta = average(col::billdata::exta);
    out.extc = average(col::billdata::extc);
    out.extl = average(col::billdata::extl);
    out.acd = average(col::billdata::acd);
    out.conf = average(col::billdata::conf);
    out.extf = out.ext - out.extm - out.extt - out.exth - out.extr - out.exta - out.extc - out.extl;
    out.parameter1 = amount_number(out.parm1);
    out.parameter2 = amount_number(out.parm2);
    out.parameter3 = amount_number(out.parm3);
    const int start_day = billing_start_day(domain, year, month);
    if (start_day > 0) {
        const int days = days_in_month(year, month);
        const double factor = double(days - start_day + 1) / double(days);
        for (double* v : {&out.ext, &out.extf, &out.extm, &out.extt, &out.exth, &out.extr, &out.exta, &out.extc,
                          &out.extl, &out.acd, &out.conf, &out.parameter1, &out.parameter2, &out.parameter3})
            *v *= factor;
    }
    return true;
}

void generate_monthly_invoice(int domain, int billdata_row, int year, int month, bool keep_records)
{
    invoice_data data;
    if (!collect_invoice(domain, billdata_row, year, month, data))
        return;
    bool billed = false;
    {
        resource_usage_scope scope("Generate monthly invoice");
        billed = hooks::script_bill_month(data);
    }
    if (!billed) {
        PBX_LOG_DOMAIN(fac_script, 2, domain, "Invoice of %04d-%02d for %s failed: its usage records are kept",
                       format_arg_int(year), format_arg_int(month), format_arg_str(data.domain_name));
        return;
    }
    if (!keep_records)
        tbl_billcdr.delete_where_2col(col::billcdr::d, str(int64_t(domain), 0), col::billcdr::y,
                                      format("%04d%02d", format_arg_int(year), format_arg_int(month)));
}

void generate_current_invoice(int domain)
{
    const local_time today = get_localtime3(int64_t(time_ms::now().value / 1000), get_domain_timezone(domain));
    int row = find_billdata(domain, today.year, today.month);
    if (row == 0) {
        row = tbl_billdata.new_row(false);
        if (row == 0)
            return;
        tbl_billdata.set(row, col::billdata::domain, str(int64_t(domain), 0), save::later);
        tbl_billdata.set(row, col::billdata::month, str(int64_t(today.month), 0), save::later);
        tbl_billdata.set(row, col::billdata::year, str(int64_t(today.year), 0), save::later);
        tbl_billdata.set(row, col::billdata::day, str(int64_t(today.day), 0), save::now);
    }
    generate_monthly_invoice(domain, row, today.year, today.month, true);
}

str usage_json(int domain, int year, int month)
{
    const int row = find_billdata(domain, year, month);
    if (row == 0)
        return str("false");
    const int start_day = billing_start_day(domain, year, month);
    const int total = days_in_month(year, month);
    const int count = start_day > 0 ? total - start_day + 1 : total;
    auto v = [row](const str& column) { return cell_int(row, column); };
    const int64_t extf = v(col::billdata::ext) - v(col::billdata::extm) - v(col::billdata::extt) -
                         v(col::billdata::exth) - v(col::billdata::extr) - v(col::billdata::exta) -
                         v(col::billdata::extc) - v(col::billdata::extl);
    return format("{\"readouts\":%d,\"prorate\":%s,\"days\":{\"total\":%d,\"count\":%d},\"sum\":{\"extf\":%d,"
                  "\"extm\":%d,\"extt\":%d,\"exth\":%d,\"extr\":%d,\"exta\":%d,\"extc\":%d,\"extl\":%d,\"acd\":%d,"
                  "\"conf\":%d}}",
                  format_arg_int64(v(col::billdata::read)), format_arg_cstr(start_day > 0 ? "true" : "false"),
                  format_arg_int(total), format_arg_int(count), format_arg_int64(extf),
                  format_arg_int64(v(col::billdata::extm)), format_arg_int64(v(col::billdata::extt)),
                  format_arg_int64(v(col::billdata::exth)), format_arg_int64(v(col::billdata::extr)),
                  format_arg_int64(v(col::billdata::exta)), format_arg_int64(v(col::billdata::extc)),
                  format_arg_int64(v(col::billdata::extl)), format_arg_int64(v(col::billdata::acd)),
                  format_arg_int64(v(col::billdata::conf)));
}
