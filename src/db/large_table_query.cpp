// Lookups, walks and deletions of large_table. Every condition is answered
// from the column indexes alone: a column without an index matches no row,
// and no lookup reads a file.
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/large_table.h"
#include "db/row_sync.h"
#include "core/hooks.h"
#include "db/replication_flag.h"

// The rows holding value in column; null when the column is not declared,
// has no index, or no row ever held the value.
const resultset* large_table::condition_rows(str_key column, str_key value) const
{
    int c = column_number(column);
    if (c < 0)
        return nullptr;
    if (value.length() == 0)
        settle_new_record();
    const column_index* index = index_of(c);
    if (index == nullptr)
        return nullptr;
    auto set = index->values().find(value);
    return set == index->values().end() ? nullptr : &set->second.rows;
}

// ---- lookups ----

int large_table::find_first(str_key c1, str_key v1) const
{
    const resultset* a = condition_rows(c1, v1);
    return a && !a->is_empty() ? a->first_row() : 0;
}

int large_table::find_first_2col(str_key c1, str_key v1, str_key c2, str_key v2) const
{
    const resultset* a = condition_rows(c1, v1);
    const resultset* b = condition_rows(c2, v2);
    if (!a || !b)
        return 0;
    resultset out;
    resultset_intersect_limited(out, *a, *b, 1);
    return out.is_empty() ? 0 : out.first_row();
}

int large_table::find_first_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                                 str_key v3) const
{
    const resultset* a = condition_rows(c1, v1);
    const resultset* b = condition_rows(c2, v2);
    const resultset* c = condition_rows(c3, v3);
    if (!a || !b || !c)
        return 0;
    resultset out;
    resultset_intersect3_limited(out, *a, *b, *c, 1);
    return out.is_empty() ? 0 : out.first_row();
}

void large_table::select(resultset& out, str_key c1, str_key v1) const
{
    out.clear();
    if (const resultset* a = condition_rows(c1, v1))
        out = *a;
}

void large_table::select_2col(resultset& out, str_key c1, str_key v1, str_key c2, str_key v2) const
{
    out.clear();
    const resultset* a = condition_rows(c1, v1);
    const resultset* b = condition_rows(c2, v2);
    if (a && b)
        resultset_intersect_into(out, *a, *b);
}

void large_table::select_3col(resultset& out, str_key c1, str_key v1, str_key c2, str_key v2,
                              str_key c3, str_key v3) const
{
    out.clear();
    if (column_number(c1) < 0 || column_number(c2) < 0 || column_number(c3) < 0) {
        PBX_LOG(fac_general, 0, "Search in %s for %s %s %s is not implemented (set index)",
                format_arg_str(directory), format_arg_str(c1.to_str()), format_arg_str(c2.to_str()),
                format_arg_str(c3.to_str()));
        return;
    }
    const resultset* a = condition_rows(c1, v1);
    const resultset* b = condition_rows(c2, v2);
    const resultset* c = condition_rows(c3, v3);
    if (a && b && c)
        resultset_intersect3_into(out, *a, *b, *c);
}

resultset large_table::find_all(str_key c1, str_key v1) const
{
    resultset out;
    select(out, c1, v1);
    return out;
}

resultset large_table::find_all_2col(str_key c1, str_key v1, str_key c2, str_key v2) const
{
    resultset out;
    select_2col(out, c1, v1, c2, v2);
    return out;
}

resultset large_table::find_all_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                                     str_key v3) const
{
    resultset out;
    select_3col(out, c1, v1, c2, v2, c3, v3);
    return out;
}

int large_table::count(str_key c1, str_key v1) const
{
    const resultset* a = condition_rows(c1, v1);
    return a ? int(a->size()) : 0;
}

int large_table::count_2col(str_key c1, str_key v1, str_key c2, str_key v2) const
{
    if (column_number(c1) < 0 || column_number(c2) < 0) {
        PBX_LOG(fac_general, 0, "Search in %s for %s %s is not implemented (set index)", format_arg_str(directory),
                format_arg_str(c1.to_str()), format_arg_str(c2.to_str()));
        return 0;
    }
    const resultset* a = condition_rows(c1, v1);
    const resultset* b = condition_rows(c2, v2);
    if (!a || !b)
        return 0;
    resultset out;
    resultset_intersect_into(out, *a, *b);
    return int(out.size());
}

int large_table::count_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                            str_key v3) const
{
    if (column_number(c1) < 0 || column_number(c2) < 0 || column_number(c3) < 0) {
        PBX_LOG(fac_general, 0, "Search in %s for %s %s %s is not implemented (set index)",
                format_arg_str(directory), format_arg_str(c1.to_str()), format_arg_str(c2.to_str()),
                format_arg_str(c3.to_str()));
        return 0;
    }
    const resultset* a = condition_rows(c1, v1);
    const resultset* b = condition_rows(c2, v2);
    const resultset* c = condition_rows(c3, v3);
    if (!a || !b || !c)
        return 0;
    resultset out;
    resultset_intersect3_into(out, *a, *b, *c);
    return int(out.size());
}

// ---- walks ----

int large_table::first() const
{
    int row = all.first_row();
    return row > 0 ? row : 0;
}

int large_table::last() const
{
    int row = all.last_row();
    return row > 0 ? row : 0;
}

int large_table::next(int row) const
{
    int after = all.row_after(row);
    return after > 0 ? after : 0;
}

int large_table::previous(int row) const
{
    int before = all.row_before(row);
    return before > 0 ? before : 0;
}

// The lowest (highest) row of a selection that still exists.
int large_table::first_in(const resultset& set) const
{
    for (int row = set.first_row(); row > 0; row = set.row_after(row))
        if (all.contains(row))
            return row;
    return 0;
}

int large_table::last_in(const resultset& set) const
{
    for (int row = set.last_row(); row > 0; row = set.row_before(row))
        if (all.contains(row))
            return row;
    return 0;
}

int large_table::first_match(large_table_walk& walk, str_key c1, str_key v1) const
{
    select(walk.selection, c1, v1);
    return first_in(walk.selection);
}

int large_table::last_match(large_table_walk& walk, str_key c1, str_key v1) const
{
    select(walk.selection, c1, v1);
    return last_in(walk.selection);
}

int large_table::last_match_with(str_key c1, str_key v1, str_key c2)
{
    // Reading c2 may cache another row, which never changes which rows an
    // index holds, so the set stays as it is through the walk. A row whose
    // file content is kept (the latest records) is peeked at, not cached.
    const resultset* set = condition_rows(c1, v1);
    if (!set || column_number(c2) < 0)
        return 0;
    for (int row = set->last_row(); row > 0; row = set->row_before(row))
        if (all.contains(row) && !peek(row, c2).is_empty())
            return row;
    return 0;
}

int large_table::first_match_2col(large_table_walk& walk, str_key c1, str_key v1, str_key c2,
                                  str_key v2) const
{
    select_2col(walk.selection, c1, v1, c2, v2);
    return first_in(walk.selection);
}

int large_table::last_match_2col(large_table_walk& walk, str_key c1, str_key v1, str_key c2,
                                 str_key v2) const
{
    select_2col(walk.selection, c1, v1, c2, v2);
    return last_in(walk.selection);
}

int large_table::first_match_3col(large_table_walk& walk, str_key c1, str_key v1, str_key c2,
                                  str_key v2, str_key c3, str_key v3) const
{
    select_3col(walk.selection, c1, v1, c2, v2, c3, v3);
    return first_in(walk.selection);
}

int large_table::next_match(const large_table_walk& walk, int row) const
{
    if (!walk.selection.contains(row))
        return 0;
    for (int after = walk.selection.row_after(row); after > 0; after = walk.selection.row_after(after))
        if (all.contains(after))
            return after;
    return 0;
}

int large_table::previous_match(const large_table_walk& walk, int row) const
{
    if (!walk.selection.contains(row))
        return 0;
    for (int before = walk.selection.row_before(row); before > 0; before = walk.selection.row_before(before))
        if (all.contains(before))
            return before;
    return 0;
}

// ---- deletion ----

void large_table::delete_row(int row)
{
    if (!row_exists(row))
        return;
    if (log_deletion(row)) {
        if (!directory.is_empty()) {
            remove_row_file(row);
            row_sync_note_row(directory, row, nullptr);
        }
        confirm_row(row);
    }
    end_deletion(row);
}

// The first half of a delete: the row leaves memory and its delete is in
// the log before its file goes, so that a kill between the two leaves a
// marked row whose file the next open removes. False when it cannot be
// logged: the file then stays, and the row comes back whole after a
// restart rather than as index records without cells.
bool large_table::log_deletion(int row)
{
    changes++;
    settle_new_record();
    if (replication_enabled) {
        str id = row_id(row);
        hooks::row_deleted(directory, row, id);
    }
    // A deleted row's id names no row any more.
    forget_id(row);
    for (auto& [number, index] : indexes)
        index_remove(index, row);
    all.erase(row);
    drop_content(row);
    unsaved_contents.erase(row);
    if (row == cached_row) {
        cached_row = 0;
        cached_dirty = false;
    }
    if (row == unlogged_new_row)
        unlogged_new_row = 0;
    log_delete(row);
    return flush_bucket(row / large_table_bucket_rows);
}

// The last half: a bucket left without rows is written anew (removed).
void large_table::end_deletion(int row)
{
    auto bucket = buckets.find(row / large_table_bucket_rows);
    if (bucket != buckets.end() && --bucket->second.row_count <= 0)
        rewrite_bucket(bucket->first);
}

void large_table::delete_rows(const resultset& rows)
{
    if (rows.is_empty())
        return;
    // A copy keeps the walk steady while the table's own sets change, also
    // when rows is the table's set of all rows.
    const resultset copy = rows;
    for (int row = copy.first_row(); row > 0; row = copy.row_after(row))
        delete_row(row);
}

void large_table::clear()
{
    delete_rows(all);
}

void large_table::delete_where(str_key c1, str_key v1)
{
    resultset rows;
    select(rows, c1, v1);
    delete_rows(rows);
}

void large_table::delete_where_2col(str_key c1, str_key v1, str_key c2, str_key v2)
{
    resultset rows;
    select_2col(rows, c1, v1, c2, v2);
    delete_rows(rows);
}

str large_table::index_json() const
{
    settle_new_record();
    str_vector entries;
    for (const auto& [number, index] : indexes)
        entries.push_back(format("%j:%d", format_arg_str(index.column_name), format_arg_size(index.values().size())));
    return format("{\"idx\":%d,\"size\":%d,\"col\":%d,\"lookup\":{%s}}", format_arg_int(next_row),
                  format_arg_size(all.size()), format_arg_size(columns.size()),
                  format_arg_str(str_join(entries, ',')));
}
