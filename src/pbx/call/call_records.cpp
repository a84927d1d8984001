#include "pbx/call/call_records.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/locale/locale.h"

namespace {

// A leg record row and its table.
struct noted_record {
    const large_table* records;
    int row;
};

// Per call: the leg record rows it wrote, each once, in the order noted (a
// call writes a few).
std::map<int, std::vector<noted_record>>& leg_records()
{
    static std::map<int, std::vector<noted_record>> records;
    return records;
}

// Per table: the rows noted for any running call, ascending (a row noted
// by two calls is listed twice). New records come with the highest rows,
// so a note appends.
std::map<const large_table*, std::vector<int>>& running_rows()
{
    static std::map<const large_table*, std::vector<int>> rows;
    return rows;
}

void forget_running_rows(const std::vector<noted_record>& noted)
{
    for (const noted_record& record : noted) {
        auto table = running_rows().find(record.records);
        if (table == running_rows().end())
            continue;
        std::vector<int>& running = table->second;
        auto found = std::lower_bound(running.begin(), running.end(), record.row);
        if (found != running.end() && *found == record.row)
            running.erase(found);
    }
}

}  // namespace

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
    // The record's cells are given at once: one write of its row, and no
    // cell copied into the table's cached row.
    large_record record(tbl_cdr);
    record.set(col::cdr::i, call_id);
    record.set(col::cdr::d, domain);
    record.set(col::cdr::f, call_cell(col::cobjs::from));
    record.set(col::cdr::t, call_cell(col::cobjs::to));
    record.set(col::cdr::w, call_cell(col::cobjs::wuc));
    record.set(col::cdr::r, call_cell(col::cobjs::rating));
    record.set(col::cdr::n, call_cell(col::cobjs::nolog));
    const str& pcap = call_cell(col::cobjs::pcap);
    if (!pcap.is_empty())
        record.set(col::cdr::p, format("%s-%04x.pcap", format_arg_str(pcap), format_arg_int(call)));
    if (t0.is_empty()) {
        PBX_LOG_DOMAIN(fac_general, 4, domain.to_int(), "Call %d: Fixing timestamp for %s", format_arg_int(call),
                       format_arg_str(call_id));
        t0 = format_seconds_ms(now);
    }
    record.set(col::cdr::t0, t0);
    const int64_t start_seconds = int64_t(parse_seconds_ms(t0).value / 1000);
    record.set(col::cdr::y, format_date_yyyymmdd(start_seconds, get_domain_timezone(domain.to_int())));
    record.set(col::cdr::t1, call_cell(col::cobjs::t1));
    record.set(col::cdr::t2, format_seconds_ms(now));
    const int row = tbl_cdr.add_record(record);
    return row;
}

void note_call_leg_record(int call, large_table& records, int row)
{
    if (row <= 0)
        return;
    std::vector<noted_record>& noted = leg_records()[call];
    for (const noted_record& record : noted)
        if (record.records == &records && record.row == row)
            return;
    noted.push_back({&records, row});
    std::vector<int>& running = running_rows()[&records];
    if (running.empty() || running.back() <= row)
        running.push_back(row);
    else
        running.insert(std::upper_bound(running.begin(), running.end(), row), row);
}

std::vector<int> call_leg_records(int call, const large_table& records)
{
    std::vector<int> rows;
    auto found = leg_records().find(call);
    if (found == leg_records().end())
        return rows;
    for (const noted_record& record : found->second)
        if (record.records == &records)
            rows.push_back(record.row);
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool is_running_call_leg_record(const large_table& records, int row)
{
    auto found = running_rows().find(&records);
    return found != running_rows().end() && std::binary_search(found->second.begin(), found->second.end(), row);
}

void delete_call_leg_records(int call)
{
    auto found = leg_records().find(call);
    if (found == leg_records().end())
        return;
    forget_running_rows(found->second);
    // Table by table, each table's rows ascending, as the rows were kept.
    large_table* const tables[] = {&tbl_cdre, &tbl_cdrt, &tbl_cdri};
    for (large_table* records : tables) {
        std::vector<int> rows;
        for (const noted_record& record : found->second)
            if (record.records == records)
                rows.push_back(record.row);
        std::sort(rows.begin(), rows.end());
        for (int row : rows)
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
