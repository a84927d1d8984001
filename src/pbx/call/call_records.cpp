#include "pbx/call/call_records.h"

#include <map>
#include <set>

#include "core/format.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/locale/locale.h"

namespace {

// Per call, per table: the leg record rows it wrote.
std::map<int, std::map<const large_table*, std::set<int>>>& leg_records()
{
    static std::map<int, std::map<const large_table*, std::set<int>>> records;
    return records;
}

// Per table: the rows noted for any running call.
std::map<const large_table*, std::multiset<int>>& running_rows()
{
    static std::map<const large_table*, std::multiset<int>> rows;
    return rows;
}

void forget_running_rows(const std::map<const large_table*, std::set<int>>& noted)
{
    for (const auto& [records, rows] : noted) {
        std::multiset<int>& running = running_rows()[records];
        for (int row : rows) {
            auto found = running.find(row);
            if (found != running.end())
                running.erase(found);
        }
    }
}

}  // namespace

void set_new_record_cell(large_table& records, int row, const str& column, const str& value)
{
    if (!value.is_empty())
        records.set(row, column, value, false);
}

int write_call_record(int call, const str& call_id, time_ms now)
{
    // The call's row is found once: only the record table is written here,
    // so its cells stay where they are until the record is done.
    const row_cells& cells = tbl_cobjs.row_or_empty(call).cells;
    const auto call_cell = [&](const str& column) -> const str& { return cells.get(tbl_cobjs.column_index(column)); };
    const str& domain = call_cell(col::cobjs::domain);
    str t0 = call_cell(col::cobjs::t0);
    // The earlier record is looked up only for the line that names it.
    const int earlier = is_log_enabled(fac_general, 1) ? tbl_cdr.find_first(col::cdr::i, call_id) : 0;
    if (earlier > 0) {
        const int64_t ago = (int64_t(parse_seconds_ms(t0).value) - int64_t(parse_seconds_ms(tbl_cdr.get(earlier, col::cdr::t0)).value)) / 1000;
        PBX_LOG(fac_general, 1, "Call-ID %s already used %ds ago from %s to %s", format_arg_str(call_id),
                format_arg_int64(ago), format_arg_str(tbl_cdr.get(earlier, col::cdr::f)),
                format_arg_str(tbl_cdr.get(earlier, col::cdr::t)));
    }
    const int row = tbl_cdr.new_record_row();
    if (row == 0)
        return 0;
    set_new_record_cell(tbl_cdr, row, col::cdr::i, call_id);
    set_new_record_cell(tbl_cdr, row, col::cdr::d, domain);
    set_new_record_cell(tbl_cdr, row, col::cdr::f, call_cell(col::cobjs::from));
    set_new_record_cell(tbl_cdr, row, col::cdr::t, call_cell(col::cobjs::to));
    set_new_record_cell(tbl_cdr, row, col::cdr::w, call_cell(col::cobjs::wuc));
    set_new_record_cell(tbl_cdr, row, col::cdr::r, call_cell(col::cobjs::rating));
    set_new_record_cell(tbl_cdr, row, col::cdr::n, call_cell(col::cobjs::nolog));
    const str& pcap = call_cell(col::cobjs::pcap);
    if (!pcap.is_empty())
        set_new_record_cell(tbl_cdr, row, col::cdr::p, format("%s-%04x.pcap", format_arg_str(pcap), format_arg_int(call)));
    if (t0.is_empty()) {
        PBX_LOG_DOMAIN(fac_general, 4, domain.to_int(), "Call %d: Fixing timestamp for %s", format_arg_int(call),
                       format_arg_str(call_id));
        t0 = format_seconds_ms(now);
    }
    set_new_record_cell(tbl_cdr, row, col::cdr::t0, t0);
    const int64_t start_seconds = int64_t(parse_seconds_ms(t0).value / 1000);
    set_new_record_cell(tbl_cdr, row, col::cdr::y, format_date_yyyymmdd(start_seconds, get_domain_timezone(domain.to_int())));
    set_new_record_cell(tbl_cdr, row, col::cdr::t1, call_cell(col::cobjs::t1));
    tbl_cdr.set(row, col::cdr::t2, format_seconds_ms(now), true);
    return row;
}

void note_call_leg_record(int call, large_table& records, int row)
{
    if (row > 0 && leg_records()[call][&records].insert(row).second)
        running_rows()[&records].insert(row);
}

std::vector<int> call_leg_records(int call, const large_table& records)
{
    std::vector<int> rows;
    auto found = leg_records().find(call);
    if (found == leg_records().end())
        return rows;
    auto in_table = found->second.find(&records);
    if (in_table != found->second.end())
        rows.assign(in_table->second.begin(), in_table->second.end());
    return rows;
}

bool is_running_call_leg_record(const large_table& records, int row)
{
    auto found = running_rows().find(&records);
    return found != running_rows().end() && found->second.count(row) != 0;
}

void delete_call_leg_records(int call)
{
    auto found = leg_records().find(call);
    if (found == leg_records().end())
        return;
    forget_running_rows(found->second);
    large_table* const tables[] = {&tbl_cdre, &tbl_cdrt, &tbl_cdri};
    for (large_table* records : tables) {
        auto rows = found->second.find(records);
        if (rows != found->second.end())
            for (int row : rows->second)
                records->delete_row(row);
    }
    leg_records().erase(found);
}

void forget_call_leg_records(int call)
{
    auto found = leg_records().find(call);
    if (found == leg_records().end())
        return;
    forget_running_rows(found->second);
    leg_records().erase(found);
}
