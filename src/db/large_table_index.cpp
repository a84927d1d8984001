// The column indexes of large_table and their log on disk.
//
// Bucket file records (one tag byte, numbers 32-bit big-endian):
//   'r' row            current row := row
//   'c' n(1 byte) name current column := name
//   'v' n value        current value := value
//   'i' k row*k        each row holds the current value in the current column
//   's' n value        the current row holds value in the current column;
//                      under "_id" the value is the row's id
//   'x'                the current row is deleted
//   'u'                the current row's file may disagree with the
//                      records about it (a save or delete is under way)
//   'k'                the current row's file agrees with them again
// A rewrite writes, per indexed column in name order, 'c' and then per value
// 'v' and 'i'; then, per row of the bucket that has an id, 'r', 'c' "_id"
// (once) and 's'; then 'r' and 'u' per row still unconfirmed. Changes are
// appended as 'r', 'c', 's' and 'x' records, pending in memory until the
// bucket is flushed (save, delete, compaction).
//
// Crash atomicity: the first change of a row since its last confirmation
// is preceded by 'u', and the records reach the file before the row file is
// replaced or removed; 'k' follows once it is. A kill anywhere in between
// leaves the row marked, and the next open takes it from its file (see
// reconcile_unconfirmed). The 'u' comes before the changes so that a log
// cut after any record still marks every row whose records it holds.
//
// The pending records are written against the reader state that the file
// had when they were made. A rewrite puts everything memory knows into the
// new file, the pending changes included, so it drops them; appending them
// after the rewritten content would replay them against the wrong row or
// column.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <set>
#include <utility>
#include <vector>

#include "core/directory.h"
#include "core/byte_order.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str_hash.h"
#include "db/large_table.h"
#include "db/row_sync.h"
#include "db/table.h"

namespace {

const str id_column("_id");

void put_tagged_be32(str& out, char tag, uint32_t v)
{
    unsigned char b[5] = {uint8_t(tag), uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.append_bytes(b, 5);
}

// A column record's tag, length and name in one append: names are the
// table's own, which live as long as it, so pinning their blocks costs
// nothing.
void put_column(str& out, const str& name)
{
    const int n = name.length();
    unsigned char* p = out.writable(2 + n);
    p[0] = 'c';
    p[1] = uint8_t(n & 0xFF);
    std::memcpy(p + 2, name.bytes(), size_t(n));
}

// A value record's tag, length and bytes in one append. The value is read
// once out has its room, without pinning its block, as an append of it
// reads it: were it a view of out's block, out alone would move.
void put_value(str& out, char tag, const str& value)
{
    const uint32_t v = uint32_t(value.length());
    unsigned char* p = out.writable(5 + int(v));
    p[0] = uint8_t(tag);
    p[1] = uint8_t(v >> 24);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 8);
    p[4] = uint8_t(v);
    if (v > 0)
        std::memcpy(p + 5, str_key(value).bytes(), v);
}

}  // namespace

// ---- column indexes ----

column_index::page* column_index::page_at(int number) const
{
    if (number == found_pages[0].number)
        return found_pages[0].at;
    if (number == found_pages[1].number) {
        std::swap(found_pages[0], found_pages[1]);
        return found_pages[0].at;
    }
    auto p = pages.find(number);
    if (p == pages.end())
        return nullptr;
    found_pages[1] = found_pages[0];
    found_pages[0] = found_page{number, p->second.get()};
    return found_pages[0].at;
}

const str* column_index::value_of(int row) const
{
    if (row < 0)
        return nullptr;
    const page* p = page_at(row / large_table_bucket_rows);
    if (p == nullptr)
        return nullptr;
    uint32_t id = p->ids[row % large_table_bucket_rows];
    return id ? &by_id[id]->first : nullptr;
}

value_ref column_index::entry(const str& value)
{
    const bool empty = value.is_empty();
    if (empty && has_empty_entry)
        return empty_entry;
    if (last_entry && last_entry->first == value)
        return last_entry;
    auto [it, made] = by_value.try_emplace(value);
    value_ref found = &*it;
    last_entry = found;
    if (empty) {
        empty_entry = found;
        has_empty_entry = true;
    }
    if (!made)
        return found;
    if (by_id.empty())
        by_id.push_back(nullptr);
    uint32_t id;
    if (!free_ids.empty()) {
        id = free_ids.back();
        free_ids.pop_back();
        by_id[id] = found;
    } else {
        id = uint32_t(by_id.size());
        by_id.push_back(found);
    }
    found->second.id = id;
    return found;
}

void column_index::leave(value_ref from, int row, bool keep_empty)
{
    from->second.rows.erase(row);
    if (keep_empty || !from->second.rows.is_empty())
        return;
    free_ids.push_back(from->second.id);
    by_id[from->second.id] = nullptr;
    if (has_empty_entry && from == empty_entry)
        has_empty_entry = false;
    if (from == last_entry)
        last_entry = nullptr;
    by_value.erase(by_value.find(from->first));
}

void column_index::assign(int row, value_ref to, bool keep_empty)
{
    const int number = row / large_table_bucket_rows;
    page* p = page_at(number);
    if (p == nullptr) {
        std::unique_ptr<page>& made = pages[number];
        made = std::make_unique<page>();
        p = made.get();
        found_pages[1] = found_pages[0];
        found_pages[0] = found_page{number, p};
    }
    uint32_t& slot = p->ids[row % large_table_bucket_rows];
    if (slot == to->second.id)
        return;
    if (slot) {
        leave(by_id[slot], row, keep_empty);
    } else {
        p->count++;
        rows_with_value++;
    }
    slot = to->second.id;
    to->second.rows.insert(row);
}

void column_index::remove(int row)
{
    const int number = row / large_table_bucket_rows;
    page* p = page_at(number);
    if (p == nullptr)
        return;
    uint32_t& slot = p->ids[row % large_table_bucket_rows];
    if (!slot)
        return;
    leave(by_id[slot], row, false);
    slot = 0;
    rows_with_value--;
    if (--p->count == 0) {
        for (found_page& found : found_pages)
            if (found.number == number)
                found = found_page{};
        pages.erase(number);
    }
}

void column_index::clear()
{
    pages.clear();
    found_pages[0] = found_page{};
    found_pages[1] = found_page{};
    by_value.clear();
    has_empty_entry = false;
    last_entry = nullptr;
    by_id.clear();
    free_ids.clear();
    rows_with_value = 0;
}

// ---- index upkeep ----

void large_table::index_set(column_index& index, int row, const str& value, bool log)
{
    // Setting the value a row already holds still logs a record.
    index.assign(row, index.entry(value), true);
    if (log)
        log_set(row, index.column_name, value);
}

void large_table::index_remove(column_index& index, int row)
{
    index.remove(row);
}

// ---- the log ----

void large_table::log_position(index_bucket& bucket, int row, const str& column)
{
    if (bucket.current_row != row) {
        put_tagged_be32(bucket.pending, 'r', uint32_t(row));
        bucket.current_row = row;
    }
    // Every caller names the column by a name the table keeps, which the
    // bucket then points to instead of holding a copy.
    if (!column.is_empty() && &column != bucket.current_column &&
        (bucket.current_column == nullptr || column != *bucket.current_column)) {
        put_column(bucket.pending, column);
        bucket.current_column = &column;
    }
}

void large_table::mark_unconfirmed(index_bucket& bucket, int row)
{
    if (!bucket.unconfirmed.insert(row))
        return;
    log_position(bucket, row, str());
    bucket.pending.append_char('u');
}

// Called once the row's file holds what the log says of it (or, for a
// deleted row, is gone). With lazy confirmation the 'k' goes with the next
// append to the bucket: until then a kill leaves the row marked, and the
// next open takes it from its file, which is whole.
void large_table::confirm_row(int row)
{
    const int b = row / large_table_bucket_rows;
    auto it = buckets.find(b);
    if (it == buckets.end() || it->second.unconfirmed.erase(row) == 0)
        return;
    log_position(it->second, row, str());
    it->second.pending.append_char('k');
    if (!lazy_confirm)
        flush_bucket(b);
}

void large_table::log_set(int row, const str& column, const str& value)
{
    const int b = row / large_table_bucket_rows;
    index_bucket& bucket = buckets[b];
    mark_unconfirmed(bucket, row);
    log_position(bucket, row, column);
    put_value(bucket.pending, 's', value);
    bucket.appended_count++;
    if (int64_t(bucket.appended_count) > int64_t(4096) * int64_t(columns.size())) {
        flush_bucket(b);
        rewrite_bucket(b);
    }
}

// The new record's indexed columns that no set reached take the empty
// value, as new_record_row would have given them at once; every index gets
// the empty value's entry, which new_record_row made. Memory only: a search
// for the empty value, a bucket rewrite, the index summary, a deletion and
// the save come here first, so that none of them can tell the difference.
void large_table::settle_new_record() const
{
    if (!new_record_unsettled)
        return;
    new_record_unsettled = false;
    const int row = unlogged_new_row;
    if (row <= 0 || !row_exists(row))
        return;
    static const str none;
    for (column_index* index : index_of_column) {
        if (index == nullptr)
            continue;
        const value_ref empty = index->entry(none);
        if (index->value_of(row) == nullptr)
            index->assign(row, empty, true);
    }
}

// The index records of a row from new_record_row, each with the value the
// row holds now, and its id; pending until its bucket is flushed. The
// records are log_set's, one per column, with the bucket found and the row
// marked once for all of them.
void large_table::log_new_row(int row, const large_record* record)
{
    const int b = row / large_table_bucket_rows;
    index_bucket* bucket = &buckets[b];
    const int64_t bound = int64_t(4096) * int64_t(columns.size());
    static const str none;
    // With room for every column's record before the bucket's rewrite, and
    // a few indexes, the row's indexes are settled in the one walk that
    // finds their values, and all the records are written into room made
    // for them at once.
    constexpr size_t few_indexes = 16;
    const str* values[few_indexes];
    if (!indexes.empty() && indexes.size() <= few_indexes &&
        int64_t(bucket->appended_count) + int64_t(indexes.size()) <= bound && row == unlogged_new_row) {
        const bool settling = new_record_unsettled;
        new_record_unsettled = false;
        unlogged_new_row = 0;
        mark_unconfirmed(*bucket, row);
        int64_t room = bucket->current_row != row ? 5 : 0;
        // Only the first column can be the one the bucket is at.
        const str* const at = bucket->current_column;
        const str& first = indexes.begin()->second.column_name;
        const bool name_first = &first != at && (at == nullptr || first != *at);
        size_t n = 0;
        for (auto& [number, index] : indexes) {
            // A record given at once names the values its row took.
            const str* value = record ? record->value(number) : index.value_of(row);
            if (settling) {
                const value_ref empty = index.entry(none);
                if (value == nullptr) {
                    index.assign(row, empty, true);
                    value = &none;
                }
            }
            values[n] = value ? value : &none;
            room += (n > 0 || name_first ? 2 + index.column_name.length() : 0) + 5 + values[n]->length();
            n++;
        }
        // The same records log_position and put_value write, in one piece.
        unsigned char* p = bucket->pending.writable(int(room));
        if (bucket->current_row != row) {
            const uint32_t v = uint32_t(row);
            *p++ = 'r';
            *p++ = uint8_t(v >> 24);
            *p++ = uint8_t(v >> 16);
            *p++ = uint8_t(v >> 8);
            *p++ = uint8_t(v);
            bucket->current_row = row;
        }
        n = 0;
        for (auto& [number, index] : indexes) {
            const str& column = index.column_name;
            if (n > 0 || name_first) {
                const int length = column.length();
                *p++ = 'c';
                *p++ = uint8_t(length & 0xFF);
                std::memcpy(p, column.bytes(), size_t(length));
                p += length;
                bucket->current_column = &column;
            }
            const str& value = *values[n++];
            const uint32_t v = uint32_t(value.length());
            *p++ = 's';
            *p++ = uint8_t(v >> 24);
            *p++ = uint8_t(v >> 16);
            *p++ = uint8_t(v >> 8);
            *p++ = uint8_t(v);
            if (v > 0)
                std::memcpy(p, str_key(value).bytes(), v);
            p += v;
        }
        bucket->appended_count += int32_t(indexes.size());
    } else {
        settle_new_record();
        unlogged_new_row = 0;
        mark_unconfirmed(*bucket, row);
        for (auto& [number, index] : indexes) {
            const str* value = index.value_of(row);
            log_position(*bucket, row, index.column_name);
            put_value(bucket->pending, 's', value ? *value : none);
            bucket->appended_count++;
            if (int64_t(bucket->appended_count) > bound) {
                flush_bucket(b);
                rewrite_bucket(b);
                // The rewrite keeps the row marked; the next record names the
                // row and column again, as log_set's would.
                bucket = &buckets[b];
                mark_unconfirmed(*bucket, row);
            }
        }
    }
    auto id = row_ids.find(row);
    if (id != row_ids.end())
        log_set(row, id_column, id->second);
}

void large_table::log_delete(int row)
{
    index_bucket& bucket = buckets[row / large_table_bucket_rows];
    mark_unconfirmed(bucket, row);
    log_position(bucket, row, str());
    bucket.pending.append_char('x');
}

// A new record's index records may wait in its bucket's pending records
// while no other bucket has records waiting, up to the bound.
bool large_table::let_records_wait(int b)
{
    if (waiting_bucket != b)
        write_waiting_records();
    if ((waiting_bucket >= 0 && waiting_bucket != b) || waiting_records + 1 >= large_table_waiting_records)
        return false;
    waiting_bucket = b;
    waiting_records++;
    return true;
}

bool large_table::write_waiting_records()
{
    return waiting_bucket < 0 || flush_bucket(waiting_bucket);
}

// True when the bucket's file holds every record made so far. Records that
// wait in another bucket are appended first: a log never names a row above
// a row whose records still wait.
bool large_table::flush_bucket(int b, bool* unnoted)
{
    // Nothing is appended past records that could not be: b's records wait
    // with them for the next append.
    if (waiting_bucket >= 0 && waiting_bucket != b && !write_waiting_records())
        return false;
    index_bucket& bucket = buckets[b];
    if (bucket.pending.is_empty() || directory.is_empty()) {
        if (b == waiting_bucket) {
            waiting_bucket = -1;
            waiting_records = 0;
        }
        return true;
    }
    if (append_to_bucket(b, bucket.pending)) {
        bucket.pending.clear();
        if (b == waiting_bucket) {
            waiting_bucket = -1;
            waiting_records = 0;
        }
        if (unnoted != nullptr)
            *unnoted = true;
        else
            row_sync_note(directory);
        return true;
    }
    // A short append may have left part of a record at the end of the file;
    // writing the file anew from memory replaces it whole.
    return rewrite_bucket(b);
}

// Appends through a file kept open (open_buckets), so that the saves and
// deletes of rows cost no opening and closing of their buckets' files. A
// file is closed whenever its bucket is written anew or removed
// (rewrite_bucket), the index folder emptied (rebuild_index) or the table
// opened, and when a file not kept open pushes out the one used longest ago.
bool large_table::append_to_bucket(int b, const str& records)
{
    int slot = 0;
    while (slot < open_bucket_slots && open_buckets[slot].number != b)
        slot++;
    if (slot == open_bucket_slots) {
        slot = open_bucket_slots - 1;
        if (open_buckets[slot].fd >= 0)
            ::close(open_buckets[slot].fd);
        const str path = bucket_path(b);
        const str c_path = path + nul_str;
        int fd = ::open(c_path.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 && errno == ENOENT) {
            create_parent_directories(path);
            fd = ::open(c_path.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        }
        open_buckets[slot] = open_bucket{fd, fd < 0 ? -1 : b};
        if (fd < 0) {
            log_write_failure(errno, "Could not open %s for writing", path);
            return false;
        }
    }
    // The latest first.
    for (; slot > 0; slot--)
        std::swap(open_buckets[slot], open_buckets[slot - 1]);
    const int fd = open_buckets[0].fd;
    ssize_t wrote = ::write(fd, records.data(), size_t(records.length()));
    if (wrote == records.length())
        return true;
    int err = wrote < 0 ? errno : ENOSPC;
    if (wrote > 0) {
        // The rest, once: it goes in after all, or tells why it stopped.
        const ssize_t rest = ::write(fd, records.data() + wrote, size_t(records.length() - wrote));
        if (rest == records.length() - wrote)
            return true;
        if (rest < 0)
            err = errno;
        else
            wrote += rest;
    }
    // Part of a record at the end would hide every record appended after
    // it from a reader: the file is cut back to what it held.
    struct stat st;
    if (wrote > 0 && fstat(fd, &st) == 0 && st.st_size >= wrote)
        (void)ftruncate(fd, st.st_size - wrote);
    log_write_failure(err, "Could not write %s", bucket_path(b));
    close_bucket_file(b);
    return false;
}

void large_table::close_bucket_file(int b)
{
    for (open_bucket& open : open_buckets)
        if (open.number == b) {
            ::close(open.fd);
            open = open_bucket{};
        }
}

void large_table::close_bucket_files()
{
    for (open_bucket& open : open_buckets) {
        if (open.fd >= 0)
            ::close(open.fd);
        open = open_bucket{};
    }
}

bool large_table::rewrite_bucket(int b)
{
    if (waiting_bucket >= 0 && waiting_bucket != b && !write_waiting_records())
        return false;
    settle_new_record();
    // The file is replaced or removed: an append must not go to the old one.
    close_bucket_file(b);
    // The rewrite drops the records of deleted rows, which may be all that
    // names the highest numbers given out.
    save_next_row();
    index_bucket& bucket = buckets[b];
    const int low = b * large_table_bucket_rows;
    const int high = low + large_table_bucket_rows - 1;
    str content;
    const str* last_column = nullptr;
    int last_row = 0;
    for (const auto& [name, number] : columns) {
        auto index = indexes.find(number);
        if (index == indexes.end())
            continue;
        std::map<str, std::vector<int>> groups;
        for (int row = low; row <= high; row++)
            if (const str* value = index->second.value_of(row))
                groups[*value].push_back(row);
        if (groups.empty())
            continue;
        put_column(content, name);
        last_column = &name;
        for (const auto& [value, rows] : groups) {
            put_value(content, 'v', value);
            put_tagged_be32(content, 'i', uint32_t(rows.size()));
            for (int row : rows)
                append_be32(content, uint32_t(row));
        }
    }
    // The ids of the bucket's rows, so that they are found again after a
    // restart without a rebuild.
    for (auto it = row_ids.lower_bound(low); it != row_ids.end() && it->first <= high; ++it) {
        put_tagged_be32(content, 'r', uint32_t(it->first));
        last_row = it->first;
        if (last_column == nullptr || *last_column != id_column) {
            put_column(content, id_column);
            last_column = &id_column;
        }
        put_value(content, 's', it->second);
    }
    // Memory may hold changes of these rows that their files do not.
    for (int row : bucket.unconfirmed) {
        put_tagged_be32(content, 'r', uint32_t(row));
        content.append_char('u');
        last_row = row;
    }
    if (directory.is_empty()) {
        // The fallback table keeps no files.
    } else if (content.is_empty()) {
        remove_file(bucket_path(b), true);
        row_sync_note(directory);
    } else if (write_file(content, bucket_path(b), false)) {
        row_sync_note(directory);
    } else {
        // The old file and the pending records still describe the bucket.
        return false;
    }
    bucket.appended_count = 0;
    bucket.current_row = last_row;
    bucket.current_column = last_column;
    bucket.pending.clear();
    if (b == waiting_bucket) {
        waiting_bucket = -1;
        waiting_records = 0;
    }
    if (bucket.row_count <= 0 && bucket.unconfirmed.empty())
        buckets.erase(b);
    return true;
}

// ---- reading the index ----

namespace {

// The bucket number of a file name "<b>.bin", -1 for any other name.
int bucket_of_file(const str& name)
{
    const int dot = name.find_char('.');
    if (dot <= 0 || dot > 6 || name.substr_from(dot) != str(".bin"))
        return -1;
    const str digits = name.left(dot);
    if (!digits.is_digits())
        return -1;
    const int b = digits.to_int();
    return b <= table_max_row / large_table_bucket_rows ? b : -1;
}

}  // namespace

void large_table::read_index()
{
    const str folder = directory + str("/index");
    std::vector<directory_entry> entries;
    list_directory(entries, folder);
    for (const directory_entry& entry : entries) {
        if (entry.is_dir)
            continue;
        const str path = folder + slash_str + entry.name;
        // A hidden file is what an interrupted rewrite left behind: its
        // content never replaced the bucket file.
        if (entry.name.at(0) == '.') {
            remove_file(path, true);
            continue;
        }
        // Only a bucket's own rows may stand in its file; that bounds what
        // a damaged or foreign file can make the table hold.
        const int b = bucket_of_file(entry.name);
        if (b < 0) {
            PBX_LOG(fac_general, 1, "File %s is no index bucket, ignoring it", format_arg_str(path));
            continue;
        }
        read_bucket_file(path, b);
    }
    reconcile_unconfirmed();
    // An id names a row only while the row exists.
    std::vector<int> orphans;
    for (const auto& [row, id] : row_ids)
        if (!all.contains(row))
            orphans.push_back(row);
    for (int row : orphans)
        forget_id(row);
    if (indexes.empty())
        return;
    const size_t rows = indexes.begin()->second.row_count();
    for (const auto& [number, index] : indexes) {
        if (index.row_count() != rows) {
            rebuild_index();
            return;
        }
    }
}

void large_table::read_bucket_file(const str& path, int bucket)
{
    const str content = read_file(path, true);
    const unsigned char* p = content.bytes();
    const int64_t length = content.length();
    const uint32_t low = uint32_t(bucket) * large_table_bucket_rows;
    int64_t at = 0;
    uint32_t current_row = 0;
    str current_value;
    column_index* current_index = nullptr;
    bool current_is_id = false;
    bool damaged = false;
    int64_t skipped = 0;
    std::vector<bool> seen(large_table_bucket_rows, false);
    int seen_count = 0;
    std::vector<bool> unconfirmed(large_table_bucket_rows, false);
    int unconfirmed_count = 0;

    auto in_bucket = [&](uint32_t row) {
        if (row > 0 && row - low < uint32_t(large_table_bucket_rows))
            return true;
        skipped++;
        return false;
    };
    auto enter = [&](uint32_t row, value_ref value) {
        current_index->assign(int(row), value, false);
        if (!seen[row - low]) {
            seen[row - low] = true;
            seen_count++;
            join_all_rows(int(row));
        }
    };

    while (at < length && !damaged) {
        const int64_t left = length - at;
        switch (p[at]) {
        case 'r':
            if (left < 5) {
                damaged = true;
                break;
            }
            current_row = load_be32(p + at + 1);
            at += 5;
            if (current_row > 0 && current_row - low < uint32_t(large_table_bucket_rows) &&
                int(current_row) > logged_high_row)
                logged_high_row = int(current_row);
            break;
        case 'c': {
            if (left < 2 || left < 2 + int64_t(p[at + 1])) {
                damaged = true;
                break;
            }
            const int n = p[at + 1];
            const str name = content.substr(int(at + 2), n);
            at += 2 + n;
            current_is_id = name == id_column;
            current_index = nullptr;
            auto c = columns.find(name);
            if (c != columns.end()) {
                auto index = indexes.find(c->second);
                if (index != indexes.end())
                    current_index = &index->second;
            }
            break;
        }
        case 'v':
        case 's': {
            const char tag = char(p[at]);
            if (left < 5 || left - 5 < int64_t(load_be32(p + at + 1))) {
                damaged = true;
                break;
            }
            const int64_t n = load_be32(p + at + 1);
            const str value = content.substr(int(at + 5), int(n));
            at += 5 + n;
            if (tag == 'v') {
                current_value = value;
            } else if (current_is_id) {
                if (in_bucket(current_row))
                    remember_id(int(current_row), value);
            } else if (current_index && in_bucket(current_row)) {
                enter(current_row, current_index->entry(value));
                buckets[bucket].appended_count++;
            }
            break;
        }
        case 'i': {
            if (left < 5 || (left - 5) / 4 < int64_t(load_be32(p + at + 1))) {
                damaged = true;
                break;
            }
            const int64_t k = load_be32(p + at + 1);
            if (current_index && k > 0) {
                const value_ref value = current_index->entry(current_value);
                for (int64_t i = 0; i < k; i++) {
                    const uint32_t row = load_be32(p + at + 5 + 4 * i);
                    if (in_bucket(row))
                        enter(row, value);
                }
            }
            at += 5 + 4 * k;
            break;
        }
        case 'u':
        case 'k':
            at += 1;
            if (in_bucket(current_row) && unconfirmed[current_row - low] != (p[at - 1] == 'u')) {
                unconfirmed[current_row - low] = p[at - 1] == 'u';
                unconfirmed_count += p[at - 1] == 'u' ? 1 : -1;
            }
            break;
        case 'x':
            at += 1;
            if (!in_bucket(current_row))
                break;
            for (auto& [number, index] : indexes)
                index.remove(int(current_row));
            if (all.contains(int(current_row))) {
                all.erase(int(current_row));
                buckets[bucket].row_count--;
            }
            forget_id(int(current_row));
            if (seen[current_row - low]) {
                seen[current_row - low] = false;
                seen_count--;
            }
            break;
        default:
            damaged = true;
            break;
        }
    }
    if (skipped > 0)
        PBX_LOG(fac_general, 1, "Index file %s names %d rows of other buckets, skipped them", format_arg_str(path),
                format_arg_int64(skipped));
    if (unconfirmed_count > 0) {
        row_number_set& marked = buckets[bucket].unconfirmed;
        for (int i = 0; i < large_table_bucket_rows; i++)
            if (unconfirmed[size_t(i)])
                marked.insert(int(low) + i);
    }
    if (seen_count == 0 && unconfirmed_count == 0) {
        // The numbers of its deleted rows leave with it.
        if (logged_high_row < table_max_row && logged_high_row + 1 > next_row) {
            next_row = logged_high_row + 1;
            save_next_row();
        }
        remove_file(path, false);
        return;
    }
    if (damaged) {
        // Cut the file back to its last whole record, so that records
        // appended later are not read as the rest of the broken one.
        PBX_LOG(fac_general, 1, "Index file %s is damaged after byte %d, keeping what came before",
                format_arg_str(path), format_arg_int64(at));
        write_file(content.left(int(at)), path);
    }
}

// Every row still marked unconfirmed was being saved or deleted when the
// process stopped: its row file (replaced or removed whole, never torn)
// decides. A row with a file takes its indexed cells and its id from it; a
// row without one is gone; a row the log deleted loses its file. Each
// bucket touched is then rewritten, which drops its marks.
void large_table::reconcile_unconfirmed()
{
    std::vector<int> touched;
    for (const auto& [b, bucket] : buckets)
        if (!bucket.unconfirmed.empty())
            touched.push_back(b);
    for (int b : touched) {
        const row_number_set rows = buckets[b].unconfirmed;
        buckets[b].unconfirmed.clear();
        for (int row : rows) {
            const str path = row_path(row);
            const bool has_file = file_exists(path);
            if (row_exists(row) && has_file) {
                load_row(row);
                bool differed = false;
                for (auto& [number, index] : indexes) {
                    const str* value = index.value_of(row);
                    if (!value || *value != cached_cells[size_t(number)]) {
                        index.assign(row, index.entry(cached_cells[size_t(number)]), false);
                        differed = true;
                    }
                }
                auto id = row_ids.find(row);
                differed = differed || (id == row_ids.end() ? !cached_id.is_empty() : id->second != cached_id);
                remember_id(row, cached_id);
                // A row whose file agrees with the log was saved whole and
                // only its confirmation was missing (with lazy confirmation
                // that is the last save of each bucket): no news.
                PBX_LOG(fac_general, differed ? 1 : 5, "Row %d of table %s was being saved when the process stopped; "
                        "took it from its file", format_arg_int(row), format_arg_str(directory));
            } else if (row_exists(row)) {
                drop_content(row);
                for (auto& [number, index] : indexes)
                    index.remove(row);
                all.erase(row);
                forget_id(row);
                buckets[b].row_count--;
                PBX_LOG(fac_general, 1, "Row %d of table %s was being saved for the first time when the process "
                        "stopped; dropped it", format_arg_int(row), format_arg_str(directory));
            } else if (has_file) {
                remove_file(path, false);
                row_sync_note_row(directory, row, nullptr);
                PBX_LOG(fac_general, 1, "Row %d of table %s was being deleted when the process stopped; removed its "
                        "file", format_arg_int(row), format_arg_str(directory));
            }
            // An empty file is a first file whose one write never came
            // (create_row_file): no row.
            if (!has_file)
                remove_file(path, true);
        }
        rewrite_bucket(b);
    }
    cached_row = 0;
    cached_dirty = false;
}

void large_table::flush()
{
    if (!unsaved_contents.empty() && !saving_unsaved) {
        save_unsaved_rows();  // flushes the rest when the rows went
        return;
    }
    write_back_cached_row();
    save_next_row();
    std::vector<int> numbers;
    for (const auto& [b, bucket] : buckets)
        numbers.push_back(b);
    for (int b : numbers)
        flush_bucket(b);
}

void large_table::forget_rows()
{
    changes++;
    close_bucket_files();
    cached_row = 0;
    cached_dirty = false;
    cached_id.clear();
    for (auto& [number, index] : indexes)
        index.clear();
    all.clear();
    ids.clear();
    row_ids.clear();
    buckets.clear();
    waiting_bucket = -1;
    waiting_records = 0;
    spare_files.clear();
    unsaved_contents.clear();
    drop_all_contents();
    unsaved_new_row = 0;
    unlogged_new_row = 0;
    new_record_unsettled = false;
}

// ---- rebuilding ----

void large_table::rebuild_index()
{
    // The row files are the truth: a changed cached row goes to its file
    // first, and what memory held before is dropped, so that a row without
    // a file does not linger in the indexes.
    write_back_cached_row();
    changes++;
    cached_row = 0;
    unlogged_new_row = 0;
    new_record_unsettled = false;
    drop_all_contents();
    close_bucket_files();
    if (!directory.is_empty())
        clear_directory(directory + str("/index"));
    buckets.clear();
    waiting_bucket = -1;
    waiting_records = 0;
    for (auto& [number, index] : indexes)
        index.clear();
    all.clear();
    ids.clear();
    row_ids.clear();
    std::list<int> rows;
    if (!directory.is_empty())
        list_row_numbers(directory, rows);
    // A first start rebuilds every table from no rows at all: that is no
    // news at the levels a console shows by default.
    const int level = rows.empty() ? 6 : 2;
    PBX_LOG(fac_general, level, "Rebuilding index for table %s", format_arg_str(directory));
    PBX_LOG(fac_general, level == 2 ? 5 : 6, "Found %d files for table %s", format_arg_size(rows.size()),
            format_arg_str(directory));
    for (int row : rows) {
        // An empty file is a first file whose one write never came
        // (create_row_file): no row.
        if (!file_exists(row_path(row))) {
            remove_file(row_path(row), true);
            continue;
        }
        load_row(row);
        if (!cached_id.is_empty())
            remember_id(row, cached_id);
        for (auto& [number, index] : indexes)
            index.assign(row, index.entry(cached_cells[size_t(number)]), false);
        join_all_rows(row);
    }
    PBX_LOG(fac_general, level == 2 ? 5 : 6, "Writing index for table %s", format_arg_str(directory));
    std::vector<int> numbers;
    for (const auto& [b, bucket] : buckets)
        numbers.push_back(b);
    for (int b : numbers)
        rewrite_bucket(b);
}
