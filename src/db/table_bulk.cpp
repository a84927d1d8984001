// Operations of table over many rows: deletes by condition, the distinct
// values of an indexed column, and the JSON summary of the value indexes.
#include <algorithm>

#include "core/format.h"
#include "core/text_util.h"
#include "db/table.h"

// All matching rows are collected before the first deletion, so deleting
// never disturbs the walk over an index set or over the pages.
void table::delete_matching(const condition* conditions, int n)
{
    resultset rows = all_where(conditions, n);
    delete_rows(rows);
}

void table::delete_where(str_key c1, str_key v1)
{
    condition k[] = {{c1, v1, 0}};
    if (resolve(k, 1))
        delete_matching(k, 1);
}

void table::delete_where_2col(str_key c1, str_key v1, str_key c2, str_key v2)
{
    condition k[] = {{c1, v1, 0}, {c2, v2, 0}};
    if (resolve(k, 2))
        delete_matching(k, 2);
}

void table::delete_where_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                              str_key v3)
{
    condition k[] = {{c1, v1, 0}, {c2, v2, 0}, {c3, v3, 0}};
    if (resolve(k, 3))
        delete_matching(k, 3);
}

void table::delete_where_4col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                              str_key v3, str_key c4, str_key v4)
{
    condition k[] = {{c1, v1, 0}, {c2, v2, 0}, {c3, v3, 0}, {c4, v4, 0}};
    if (resolve(k, 4))
        delete_matching(k, 4);
}

void table::distinct_values(str_key column, str_key c2, str_key v2, std::vector<str>& out) const
{
    out.clear();
    const value_index* index = index_of(column_index(column));
    if (index == nullptr)
        return;
    out.reserve(index->size());
    index->each_value([&](const str& value, const resultset&) {
        if (find_first_2col(column, value, c2, v2) != 0)
            out.push_back(value);
    });
    std::sort(out.begin(), out.end());
}

void table::distinct_values_2col(str_key column, str_key c2, str_key v2, str_key c3, str_key v3,
                                 std::vector<str>& out) const
{
    out.clear();
    const value_index* index = index_of(column_index(column));
    if (index == nullptr)
        return;
    out.reserve(index->size());
    index->each_value([&](const str& value, const resultset&) {
        if (find_first_3col(column, value, c2, v2, c3, v3) != 0)
            out.push_back(value);
    });
    std::sort(out.begin(), out.end());
}

str table::index_json() const
{
    std::vector<str> names(columns.size());
    for (const auto& [column, c] : columns)
        names[c] = column;
    str_vector entries;
    for (const auto& [c, index] : indexes)
        entries.push_back(format("%j:%d", format_arg_str(names[c]), format_arg_size(index.size())));
    return format("{\"idx\":%d,\"size\":%d,\"col\":%d,\"lookup\":{%s}}", format_arg_int(next_row),
                  format_arg_int(row_count()), format_arg_size(columns.size()), format_arg_str(str_join(entries, ',')));
}
