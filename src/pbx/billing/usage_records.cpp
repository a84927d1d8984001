#include "pbx/billing/usage_records.h"

#include "core/format.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "pbx/locale/timezones.h"
#include "net/sip/name_addr.h"

namespace {

constexpr int max_dropped_per_record = 100;

int month_index(int year_month)
{
    return (year_month / 100) * 12 + (year_month % 100 - 1);
}

}  // namespace

void add_usage_record(int domain, const str& start, const str& from, const str& to, const str& cost,
                      const str& unit_price, const str& rate, int units)
{
    if (rate.is_empty())
        return;
    str zone = get_domain_timezone(domain);
    if (zone.is_empty())
        zone = get_system_timezone();
    const local_time at = get_localtime3(int64_t(start.to_unsigned()), zone);
    const int year_month = at.year * 100 + at.month;
    const str line = format("%s;%s;%s;%s;%s;%s\n",
                            format_arg_str(format("%04d-%02d-%02d", format_arg_int(at.year), format_arg_int(at.month),
                                                  format_arg_int(at.day))),
                            format_arg_str(format("%02d:%02d:%02d", format_arg_int(at.hours),
                                                  format_arg_int(at.minutes), format_arg_int(at.seconds))),
                            format_arg_str(name_addr(from).get_uri().get_user_or_number()),
                            format_arg_str(name_addr(to).get_uri().get_user_or_number()), format_arg_str(unit_price),
                            format_arg_str(cost));
    const int row = tbl_billcdr.new_row(false);
    if (row == 0)
        return;
    tbl_billcdr.set(row, col::billcdr::d, str(domain, 0), false);
    tbl_billcdr.set(row, col::billcdr::s, start, false);
    tbl_billcdr.set(row, col::billcdr::y, str(year_month, 0), false);
    tbl_billcdr.set(row, col::billcdr::m, str(units, 0), false);
    tbl_billcdr.set(row, col::billcdr::c, cost, false);
    tbl_billcdr.set(row, col::billcdr::r, unit_price, false);
    tbl_billcdr.set(row, col::billcdr::t, rate, false);
    tbl_billcdr.set(row, col::billcdr::l, line, true);

    // Row numbers grow with time, so the outdated rows lead the table.
    const int newest = month_index(year_month);
    resultset outdated;
    for (int old = tbl_billcdr.first(); old > 0 && old != row && int(outdated.size()) < max_dropped_per_record;
         old = tbl_billcdr.next(old)) {
        const int y = tbl_billcdr.get(old, col::billcdr::y).to_int();
        if (newest - month_index(y) < 3)
            break;
        outdated.insert(old);
    }
    if (outdated.is_empty())
        return;
    PBX_LOG(fac_bill, 7, "Dropping %d records", format_arg_int(int(outdated.size())));
    tbl_billcdr.delete_rows(outdated);
}
