// The row side of large_table: declaration, opening, the cached row and its
// row file, cells, new rows and ids. The index log (bucket files, reading,
// rebuilding) is in large_table_index.cpp, the lookups, walks and deletions
// in large_table_query.cpp.
//
// The cached row is the only copy of a row's plain cells in memory. A set
// without save marks it changed; whatever caches another row first writes
// the changed one back (write_back_cached_row), so no set is ever lost by
// the cache moving on.
#include "db/large_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "core/byte_order.h"
#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str_hash.h"
#include "core/xml.h"
#include "db/row_sync.h"
#include "db/table.h"
#include "core/hooks.h"

namespace {

const str tlvb_magic("TLVB");
const str id_column("_id");
const str row_element("row");
const str next_row_file("/index.txt");
// Deleted rows' files kept for reuse, per table: enough for the records a
// clean-up step deletes at once (a hundred per table) many times over, so
// that a table at its limit of records makes and frees no inode at all.
constexpr size_t max_spare_files = 1024;
// The folder of a table that holds them, hidden like its temporary files.
const str spare_folder("/.spare");
// The smallest page of the machines the program runs on.
constexpr int one_page_bytes = 4096;

bool write_all(int fd, const str& data)
{
    const char* p = data.data();
    size_t left = size_t(data.length());
    while (left > 0) {
        const ssize_t wrote = ::write(fd, p, left);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        p += wrote;
        left -= size_t(wrote);
    }
    return true;
}

// Writes content over an open file from its start, cuts off what a longer
// file held past it (a file known to be empty needs no look) and closes
// it. False when any of that failed.
bool write_over(int fd, const str& content, bool known_empty)
{
    bool ok = write_all(fd, content);
    struct stat st;
    if (ok && !known_empty && (fstat(fd, &st) != 0 || int64_t(st.st_size) > content.length()))
        ok = ftruncate(fd, off_t(content.length())) == 0;
    return ::close(fd) == 0 && ok;
}

// One record (see parse_row) written at p, which has room for it; the
// place after it. The name's length, the name (names are the table's own,
// which live as long as it, so pinning their blocks costs nothing), the
// value's length and the value (a cell, read without pinning its block, as
// an append of it reads it). p lies in the content being built, whose
// block no cell shares.
unsigned char* put_record(unsigned char* p, const str& name, const str& value)
{
    const unsigned n = unsigned(name.length()) & 0x7FFF;
    const uint32_t v = uint32_t(value.length());
    p[0] = uint8_t(n >> 8);
    p[1] = uint8_t(n);
    std::memcpy(p + 2, name.bytes(), n);
    p += 2 + n;
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
    if (v > 0)
        std::memcpy(p + 4, str_key(value).bytes(), v);
    return p + 4 + v;
}

int64_t record_bytes(const str& name, const str& value)
{
    return 6 + int64_t(name.length() & 0x7FFF) + value.length();
}

// n bytes (at most 16) from from to to, in two overlapping moves of the
// largest word that fits: the names and most values of a record are a few
// bytes, for which a call of memcpy costs more than the copy.
[[gnu::always_inline]] inline void copy_few(unsigned char* to, const unsigned char* from, size_t n)
{
    if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// <0, 0 or >0 as the bytes own order before, with or after the n bytes of
// name, as str_less orders them.
int compare_bytes(const unsigned char* own, int64_t own_length, const unsigned char* name, int64_t n)
{
    const int64_t common = own_length < n ? own_length : n;
    const int c = common > 0 ? std::memcmp(own, name, size_t(common)) : 0;
    return c != 0 ? c : (own_length < n ? -1 : own_length > n ? 1 : 0);
}

// The same for a column's name.
int compare_name(const str& column, const unsigned char* name, int64_t n)
{
    return compare_bytes(column.bytes(), column.length(), name, n);
}

// Fills cells (one per declared column, already empty) and id from a row
// file in either form. A record cut short ends the reading; names that are
// not declared are passed over. Nothing is decrypted: large tables store
// every cell as it is.
// The binary form, its records ending with the content.
bool is_whole_record_file(const str& content)
{
    const unsigned char* p = content.bytes();
    const int64_t length = content.length();
    if (length < 4 || std::memcmp(p, tlvb_magic.bytes(), 4) != 0)
        return false;
    int64_t at = 4;
    while (at < length) {
        if (length - at < 6)
            return false;
        const int64_t name_length = load_be16(p + at) & 0x7FFF;
        if (length - at - 2 < name_length + 4)
            return false;
        const int64_t value_length = load_be32(p + at + 2 + name_length);
        at += 6 + name_length;
        if (length - at < value_length)
            return false;
        at += value_length;
    }
    return true;
}

void parse_row(const str& content, const std::map<str, int, str_less>& columns, std::vector<str>& cells, str& id)
{
    const unsigned char* p = content.bytes();
    const int64_t length = content.length();
    if (length >= 4 && std::memcmp(p, tlvb_magic.bytes(), 4) == 0) {
        // The writer puts the id first and the cells in the order of the
        // columns' names: each name is looked for from the column after the
        // last one found, a step or a few, and only a name out of that order
        // (a file of another writer) is looked up in the map.
        auto next_column = columns.begin();
        int64_t at = 4;
        while (length - at >= 2) {
            int64_t name_length = load_be16(p + at) & 0x7FFF;
            at += 2;
            if (length - at < name_length + 4)
                break;
            const unsigned char* name = p + at;
            at += name_length;
            int64_t value_length = load_be32(p + at);
            at += 4;
            if (length - at < value_length)
                break;
            const int value_at = int(at);
            at += value_length;
            if (compare_name(id_column, name, name_length) == 0) {
                id = content.substr(value_at, int(value_length));
                continue;
            }
            auto c = next_column;
            while (c != columns.end() && compare_name(c->first, name, name_length) < 0)
                ++c;
            if (c == columns.end() || compare_name(c->first, name, name_length) != 0)
                c = columns.find(content.substr(int(name - p), int(name_length)));
            if (c == columns.end())
                continue;
            next_column = std::next(c);
            if (size_t(c->second) < cells.size())
                cells[size_t(c->second)] = content.substr(value_at, int(value_length));
        }
        return;
    }
    if (content.is_empty())
        return;
    xml_element root(content, true);
    if (root.name != row_element)
        return;
    xml_for_each_child(root.get_text(), [&](const xml_element& child) {
        if (child.name == id_column) {
            id = base64_decode(child.get_value());
            return;
        }
        auto c = columns.find(child.name);
        if (c != columns.end() && size_t(c->second) < cells.size())
            cells[size_t(c->second)] = child.get_value();
    });
}

}  // namespace

// ---- declaration and opening ----

void large_table::add_column(const str& name, bool indexed)
{
    // Bucket files carry a column name's length in one byte.
    if (name.is_empty() || name.length() > 255 || columns.count(name))
        return;
    int number = int(columns.size());
    columns.emplace(name, number);
    columns_in_order.clear();
    for (const auto& [column, c] : columns) {
        ordered_column& ordered = columns_in_order.emplace_back();
        ordered.name = &column;
        ordered.number = c;
        const int length = column.length();
        if (2 + length <= int(sizeof ordered.head)) {
            ordered.head_length = 2 + length;
            store_be16(ordered.head, uint32_t(length));
            std::memcpy(ordered.head + 2, column.bytes(), size_t(length));
        }
    }
    named_columns.remember(name, number);
    index_of_column.resize(columns.size(), nullptr);
    if (indexed) {
        column_index& index = indexes[number];
        index.column_name = name;
        index_of_column[size_t(number)] = &index;
    }
}

int large_table::column_number(str_key name) const
{
    const int named = named_columns.find_at(name.name_place());
    if (named >= 0)
        return named;
    auto it = columns.find(name);
    return it == columns.end() ? -1 : it->second;
}

bool large_table::is_indexed(str_key name) const
{
    int c = column_number(name);
    return index_of(c) != nullptr;
}

void large_table::open(const str& name)
{
    changes++;
    directory = name;
    next_row = 1;
    saved_next_row = 0;
    // Opening removes them with the other temporary files.
    spare_files.clear();
    row_sync_drop_spares(name);
    unsaved_new_row = 0;
    unlogged_new_row = 0;
    new_record_unsettled = false;
    waiting_bucket = -1;
    waiting_records = 0;
    close_bucket_files();
    drop_all_contents();
    unsaved_contents.clear();
    logged_high_row = 0;
    if (hooks::writes_blocked())
        return;
    int64_t stored = read_file(directory + next_row_file, true).to_int64();
    if (stored > 0 && stored <= table_max_row) {
        next_row = int(stored);
        saved_next_row = next_row;
    } else if (stored > table_max_row) {
        PBX_LOG(fac_general, 1, "Next row number of table %s is out of range, ignoring it", format_arg_str(name));
    }
    if (is_directory(directory + str("/index"))) {
        PBX_LOG(fac_general, 8, "Reading index for table %s", format_arg_str(name));
        read_index();
    } else {
        PBX_LOG(fac_general, 8, "Rebuilding index for table %s", format_arg_str(name));
        rebuild_index();
    }
    // Numbers given out after "index.txt" was last written are in the logs
    // (or are rows); they stay there until a rewrite, which writes the
    // number first.
    int past = logged_high_row;
    if (!all.is_empty() && all.last_row() > past)
        past = all.last_row();
    if (past < table_max_row && past + 1 > next_row)
        next_row = past + 1;
    std::vector<int> unlogged;
    remove_unused_row_files(directory, next_row, past + 1, &unlogged);
    if (!unlogged.empty())
        take_unlogged_rows(unlogged);
    take_spare_folder();
}

// Files numbered above every row the logs name are new records whose index
// records waited when the process stopped (a file is whole or empty, and
// the empty ones are gone): each becomes a row as its file has it, marked
// unconfirmed, so that the reconciliation finds it agreeing with its file
// and writes its bucket anew.
void large_table::take_unlogged_rows(std::vector<int>& rows)
{
    std::sort(rows.begin(), rows.end());
    int highest = 0;
    for (int row : rows) {
        // Only a file as this table writes them is such a record.
        const str content = read_file(row_path(row), true);
        if (!is_whole_record_file(content))
            continue;
        highest = row;
        join_all_rows(row);
        keep_content(row, content, false);
        load_row(row);
        if (!cached_id.is_empty())
            remember_id(row, cached_id);
        for (auto& [number, index] : indexes)
            index.assign(row, index.entry(cached_cells[size_t(number)]), false);
        mark_unconfirmed(buckets[row / large_table_bucket_rows], row);
    }
    if (highest == 0)
        return;
    if (highest < table_max_row && highest + 1 > next_row)
        next_row = highest + 1;
    reconcile_unconfirmed();
}

// The files a table's spare folder holds from earlier runs are its spares
// again (their content is never read); past the bound they are removed.
void large_table::take_spare_folder()
{
    if (directory.is_empty())
        return;
    const str folder = directory + spare_folder;
    std::vector<directory_entry> entries;
    list_directory(entries, folder);
    for (const directory_entry& entry : entries) {
        if (entry.is_dir)
            continue;
        const str path = folder + slash_str + entry.name;
        if (spare_files.size() < max_spare_files)
            spare_files.push_back(path);
        else
            remove_file(path, true);
    }
}

// "<dir>/<row>.xml", made in one block: every save names its file, and the
// general formatter cost more than the rest of the path's making.
str large_table::row_path(int row) const
{
    str path;
    path.reserve(directory.length() + 16);
    path.append(directory);
    path.append_char('/');
    path.append_decimal(row);
    path.append_cstr(".xml");
    return path;
}

str large_table::bucket_path(int bucket) const
{
    return format("%s/index/%d.bin", format_arg_str(directory), format_arg_int(bucket));
}

// Row files and the next row number are not written by a standby system,
// and never by a table without a folder (the fallback object): its paths
// would start at the root of the file system.
bool large_table::writes_blocked() const
{
    if (directory.is_empty())
        return true;
    if (!hooks::writes_blocked())
        return false;
    hooks::standby_write_refused("table", directory);
    return true;
}

// ---- the cached row ----

void large_table::write_back_cached_row()
{
    if (cached_dirty && cached_row > 0 && row_exists(cached_row))
        save_row(cached_row);
    cached_dirty = false;
}

void large_table::load_row(int row)
{
    if (row != cached_row)
        write_back_cached_row();
    empty_cached_cells();
    cached_row = row;
    cached_id.clear();
    cached_dirty = false;
    if (directory.is_empty())
        return;
    auto unsaved = unsaved_contents.find(row);
    if (unsaved != unsaved_contents.end()) {
        parse_row(unsaved->second, columns, cached_cells, cached_id);
        return;
    }
    auto kept = contents.find(row);
    if (kept != contents.end()) {
        parse_row(kept->second.content, columns, cached_cells, cached_id);
        return;
    }
    const str content = read_file(row_path(row), true);
    parse_row(content, columns, cached_cells, cached_id);
    if (!content.is_empty())
        keep_content(row, content);
}

// Emptied in place: a new record row or a row read in costs no new value
// per column.
void large_table::empty_cached_cells()
{
    if (cached_cells.size() != columns.size()) {
        cached_cells.assign(columns.size(), str());
        return;
    }
    for (str& cell : cached_cells)
        cell.clear();
}

// A row's content is charged with its length and a fixed part for the map
// entry and its place in the order.
namespace {
constexpr int64_t kept_row_charge = 96;
}

void large_table::keep_content(int row, const str& content, bool ordered)
{
    if (content.length() + kept_row_charge > large_table_content_bytes / 4)
        return;
    drop_content(row);
    const uint64_t serial = ++content_serial;
    contents[row] = kept_content{content, serial, ordered};
    content_order.emplace_back(row, serial);
    content_bytes += content.length() + kept_row_charge;
    while (content_bytes > large_table_content_bytes && !content_order.empty()) {
        const auto [oldest, oldest_serial] = content_order.front();
        content_order.pop_front();
        auto it = contents.find(oldest);
        if (it != contents.end() && it->second.serial == oldest_serial) {
            content_bytes -= it->second.content.length() + kept_row_charge;
            contents.erase(it);
        }
    }
    // Stale places (rows kept again or dropped) are let go of once they
    // outnumber the rows kept.
    if (content_order.size() > 2 * contents.size() + 64) {
        std::deque<std::pair<int, uint64_t>> current;
        for (const auto& [r, serial] : content_order) {
            auto it = contents.find(r);
            if (it != contents.end() && it->second.serial == serial)
                current.emplace_back(r, serial);
        }
        content_order.swap(current);
    }
}

void large_table::drop_content(int row)
{
    auto it = contents.find(row);
    if (it == contents.end())
        return;
    content_bytes -= it->second.content.length() + kept_row_charge;
    contents.erase(it);
}

void large_table::drop_all_contents()
{
    contents.clear();
    content_order.clear();
    content_bytes = 0;
}

// ---- cells ----

bool large_table::row_exists(int row) const
{
    return row > 0 && all.contains(row);
}

str large_table::get(int row, str_key column)
{
    return cell(row, column);
}

const str& large_table::cell(int row, str_key column)
{
    static const str none;
    int c = column_number(column);
    if (c < 0 || !cell_row_exists(row))
        return none;
    if (const column_index* index = index_of(c)) {
        const str* value = index->value_of(row);
        return value ? *value : none;
    }
    if (row != cached_row)
        load_row(row);
    return cached_cells[size_t(c)];
}

str large_table::peek(int row, str_key column)
{
    const int c = column_number(column);
    if (c < 0 || !row_exists(row) || row == cached_row || index_of(c) != nullptr)
        return get(row, column);
    auto kept = contents.find(row);
    if (kept == contents.end())
        return get(row, column);
    const str& content = kept->second.content;
    const unsigned char* p = str_key(content).bytes();
    const int64_t length = content.length();
    if (length < 4 || std::memcmp(p, tlvb_magic.bytes(), 4) != 0)
        return get(row, column);
    // The records as parse_row reads them; the last one of the name wins.
    // In the table's own encoding a name comes once, in name order after
    // the id: the walk ends at the name, or at the first name past it.
    const unsigned char* wanted = column.bytes();
    const int64_t wanted_length = column.length();
    const bool ordered = kept->second.ordered && compare_name(id_column, wanted, wanted_length) != 0;
    int value_at = -1;
    int value_bytes = 0;
    int64_t at = 4;
    while (length - at >= 2) {
        const int64_t name_length = load_be16(p + at) & 0x7FFF;
        at += 2;
        if (length - at < name_length + 4)
            break;
        const unsigned char* name = p + at;
        at += name_length;
        const int64_t value_length = load_be32(p + at);
        at += 4;
        if (length - at < value_length)
            break;
        if (ordered) {
            // Names are a byte or two: their first byte orders most. The
            // id's record, first, is no cell.
            int order = name_length > 0 && wanted_length > 0 ? int(name[0]) - int(wanted[0]) : 0;
            if (order == 0)
                order = compare_bytes(name, name_length, wanted, wanted_length);
            if (order == 0) {
                value_at = int(at);
                value_bytes = int(value_length);
                break;
            }
            if (order > 0 && compare_name(id_column, name, name_length) != 0)
                break;
        } else if (name_length == wanted_length && (name_length == 0 || name[0] == wanted[0]) &&
                   (name_length <= 1 || std::memcmp(name + 1, wanted + 1, size_t(name_length - 1)) == 0)) {
            // Names are a byte or two: their first byte tells most apart.
            value_at = int(at);
            value_bytes = int(value_length);
        }
        at += value_length;
    }
    return value_at < 0 ? str() : content.substr(value_at, value_bytes);
}

void large_table::get_row_map(int row, std::map<str, str>& out)
{
    out.clear();
    if (!row_exists(row))
        return;
    if (row != cached_row)
        load_row(row);
    for (const auto& [name, c] : columns)
        out[name] = cached_cells[size_t(c)];
}

void large_table::set(int row, str_key column, const str& value, bool save)
{
    set_cell(row, column_number(column), value, save);
}

void large_table::set_cell(int row, int c, const str& value, bool save)
{
    if (c < 0 || !cell_row_exists(row))
        return;
    if (row != cached_row)
        load_row(row);
    changes++;
    cached_cells[size_t(c)] = value;
    cached_dirty = true;
    if (column_index* index = index_of(c))
        index_set(*index, row, value, row != unlogged_new_row);
    if (save)
        save_row(row);
}

void large_table::set_row_map(int row, const std::map<str, str>& cells)
{
    for (const auto& [name, value] : cells)
        if (column_number(name) >= 0)
            set(row, name, value, false);
}

void large_table::save_row(int row)
{
    if (row <= 0 || writes_blocked() || !row_exists(row))
        return;
    if (row != cached_row)
        load_row(row);
    if (row == unlogged_new_row)
        log_new_row(row);
    store_content(row, encode_cached_row());
}

// The index records (after the row's unconfirmed mark) reach the log
// before the file is replaced; a kill between the two is repaired at
// open. A failed write is logged by the file helpers and leaves the old
// file; the row's content is kept for the next save (keep_unsaved). The
// file is in the operating system once renamed; the disk gets it with
// the batch of the background syncer (row_sync.h). The bucket's append
// reaches the syncer with the row's file, in one note of their folder:
// the batch that syncs the one syncs the other, and a restart after a
// journal names the folder either way.
void large_table::store_content(int row, const str& content, bool may_wait)
{
    bool unnoted = false;
    const int b = row / large_table_bucket_rows;
    // A new record's file may go before its index records (large_table.h).
    const bool waits = may_wait && row == unsaved_new_row && unsaved_contents.empty() && let_records_wait(b);
    if ((!waits && !flush_bucket(b, &unnoted)) || !write_row_file(row, content)) {
        if (unnoted)
            row_sync_note(directory);
        keep_unsaved(row, content);
        return;
    }
    row_file_written(row, content);
    // The disk takes files again: what it refused goes now.
    if (!unsaved_contents.empty() && !saving_unsaved)
        save_unsaved_rows();
}

void large_table::row_file_written(int row, const str& content)
{
    keep_content(row, content, true);
    row_sync_note_row(directory, row, &content);
    if (row == cached_row)
        cached_dirty = false;
    confirm_row(row);
    unsaved_contents.erase(row);
    logged_save_error = 0;
}

void large_table::keep_unsaved(int row, const str& content)
{
    unsaved_contents[row] = content;
    note_row_save_failure();
    // The content read back from now on is this one, not the file's.
    drop_content(row);
    const int cause = write_error();
    if (cause != logged_save_error) {
        logged_save_error = cause;
        PBX_LOG(fac_general, 1, "Could not save row %d of table %s, keeping it for the next save: %s",
                format_arg_int(row), format_arg_str(directory), format_arg_str(write_error_reason()));
    }
}

int large_table::save_unsaved_rows()
{
    if (directory.is_empty() || saving_unsaved || writes_blocked())
        return int(unsaved_contents.size());
    saving_unsaved = true;
    int written = 0;
    bool refused = false;
    std::vector<int> rows;
    for (const auto& [row, content] : unsaved_contents)
        rows.push_back(row);
    for (int row : rows) {
        auto it = unsaved_contents.find(row);
        if (it == unsaved_contents.end())
            continue;
        if (!row_exists(row)) {
            unsaved_contents.erase(it);
            continue;
        }
        // A cached row changed since is saved as it stands now.
        if (row == cached_row && cached_dirty) {
            save_row(row);
        } else {
            const str content = it->second;
            if (flush_bucket(row / large_table_bucket_rows) && write_row_file(row, content))
                row_file_written(row, content);
        }
        if (row_unsaved(row)) {
            refused = true;
            break;  // the disk still refuses: the rest waits for the next try
        }
        written++;
    }
    saving_unsaved = false;
    if (!refused)
        flush();
    if (written > 0)
        PBX_LOG(fac_general, 1, "Saved %d rows of table %s that were kept for a later save", format_arg_int(written),
                format_arg_str(directory));
    return int(unsaved_contents.size());
}

str large_table::encode_cached_row() const
{
    // Room for the whole row first: growing the text record by record
    // moved it to a larger block again and again.
    int64_t total = tlvb_magic.length();
    if (!cached_id.is_empty())
        total += record_bytes(id_column, cached_id);
    for (const ordered_column& column : columns_in_order)
        if (!cached_cells[size_t(column.number)].is_empty())
            total += record_bytes(*column.name, cached_cells[size_t(column.number)]);
    // Then every record written into that room, which the content takes at
    // once.
    str content;
    unsigned char* p = content.writable(int(total));
    std::memcpy(p, tlvb_magic.bytes(), size_t(tlvb_magic.length()));
    p += tlvb_magic.length();
    if (!cached_id.is_empty())
        p = put_record(p, id_column, cached_id);
    for (const ordered_column& column : columns_in_order)
        if (!cached_cells[size_t(column.number)].is_empty())
            p = put_record(p, *column.name, cached_cells[size_t(column.number)]);
    return content;
}

str large_table::encode_record(const large_record& record) const
{
    // As encode_cached_row, from the record's values (a record has no id).
    // The columns given a value are found in one walk, and only they are
    // written; a column's head is its ready bytes, and a short value is
    // moved in words.
    constexpr size_t few_columns = 64;
    const ordered_column* given_columns[few_columns];
    const str* given_values[few_columns];
    std::vector<const ordered_column*> more_columns;
    std::vector<const str*> more_values;
    const ordered_column** named = given_columns;
    const str** values = given_values;
    if (columns_in_order.size() > few_columns) {
        more_columns.resize(columns_in_order.size());
        more_values.resize(columns_in_order.size());
        named = more_columns.data();
        values = more_values.data();
    }
    size_t count = 0;
    int64_t total = tlvb_magic.length();
    for (const ordered_column& column : columns_in_order)
        if (const str* value = record.value(column.number)) {
            named[count] = &column;
            values[count++] = value;
            total += record_bytes(*column.name, *value);
        }
    str content;
    unsigned char* p = content.writable(int(total));
    std::memcpy(p, tlvb_magic.bytes(), size_t(tlvb_magic.length()));
    p += tlvb_magic.length();
    for (size_t i = 0; i < count; i++) {
        const ordered_column& column = *named[i];
        if (column.head_length == 0) {
            p = put_record(p, *column.name, *values[i]);
            continue;
        }
        const size_t head = size_t(column.head_length);
        if (head <= 16)
            copy_few(p, column.head, head);
        else
            std::memcpy(p, column.head, head);
        p += head;
        // The value read without pinning its block, as put_record reads it.
        const str_key value(*values[i]);
        const size_t n = size_t(value.length());
        store_be32(p, uint32_t(n));
        p += 4;
        if (n <= 16)
            copy_few(p, value.bytes(), n);
        else
            std::memcpy(p, value.bytes(), n);
        p += n;
    }
    return content;
}

// After take_row_file: row's content is in old's renamed file, the new
// row is saved and old's deletion is done.
void large_table::old_file_taken(int row, int old, const str& content)
{
    unsaved_new_row = 0;
    row_sync_note_row(directory, old, nullptr);
    confirm_row(old);
    keep_content(row, content, true);
    row_sync_note_row(directory, row, &content);
    if (row == cached_row)
        cached_dirty = false;
    confirm_row(row);
    end_deletion(old);
}

// Old's file goes as a deleted row's does, and its deletion is done.
void large_table::old_file_removed(int old)
{
    remove_row_file(old);
    row_sync_note_row(directory, old, nullptr);
    confirm_row(old);
    end_deletion(old);
}

// Both changes are in the logs before either file changes: old marked
// deleted, row's index records after its unconfirmed mark. Old's file is
// then written over and renamed to row's name. A kill before the rename
// leaves old marked deleted with a file, which the next open removes
// whatever it holds, and row marked without a file, which it drops, as a
// kill before any save of a new row does; after the rename row's file is
// whole.
void large_table::save_row_deleting(int row, int old)
{
    if (row <= 0 || old == row || row != unsaved_new_row || writes_blocked() || !row_exists(row) ||
        !row_exists(old)) {
        save_row(row);
        delete_row(old);
        return;
    }
    if (!log_deletion(old)) {
        save_row(row);
        end_deletion(old);
        return;
    }
    // The deletion may have cached old (for its id), writing row back.
    bool logged = row == unsaved_new_row;
    if (logged) {
        if (row != cached_row)
            load_row(row);
        if (row == unlogged_new_row)
            log_new_row(row);
        const str content = encode_cached_row();
        logged = flush_bucket(row / large_table_bucket_rows);
        if (logged && take_row_file(old, row, content)) {
            old_file_taken(row, old, content);
            return;
        }
    }
    // Old's file goes as a deleted row's does and row is saved on its own
    // (not when its log could not be written: save_row would not either).
    old_file_removed(old);
    if (logged || row != unsaved_new_row)
        save_row(row);
}

// Old's deletion is logged first (for a new row that nothing has saved);
// then, as in save_row_deleting, old's file becomes row's.
void large_table::store_replacing(int row, int old, const str& content)
{
    if (!log_deletion(old)) {
        store_content(row, content);
        end_deletion(old);
        return;
    }
    const bool logged = flush_bucket(row / large_table_bucket_rows);
    if (logged && row == unsaved_new_row && take_row_file(old, row, content)) {
        old_file_taken(row, old, content);
        return;
    }
    old_file_removed(old);
    // A row whose log could not be written keeps its content for a later
    // save, which writes the log first.
    if (logged)
        store_content(row, content);
    else
        keep_unsaved(row, content);
}

// Old's file written over with content (cut when it was longer) and
// renamed to row's name. False when old has no file or it could not be
// written (logged); nothing is renamed then.
bool large_table::take_row_file(int old, int row, const str& content)
{
    const str old_path = row_path(old) + nul_str;
    const int fd = ::open(old_path.data(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    errno = 0;
    const bool ok = write_over(fd, content, false);
    const str path = row_path(row);
    if (ok && ::rename(old_path.data(), (path + nul_str).data()) == 0)
        return true;
    log_write_failure(errno, "Could not write %s", path);
    return false;
}

// The row's file replaced with content, as write_file does it (a hidden
// file of the folder written whole, then renamed over the row's name), but
// through a spare when there is one: the old file changes places with it
// and is the next spare. A new row's first file that fits in a page, with
// no spare to take, is written into the empty file made ahead under its own
// name when there is one, through the descriptor its maker kept open
// (row_sync_take_row_file): one write, no path looked up and no rename.
// Otherwise a new row's first file takes a hidden file made ahead when
// there is one (row_sync_take_spare): a file made in place costs the file
// system a search for a free inode with its caches gone cold between calls,
// where the maker thread makes its files in runs. Without one it is made in
// place when it can be (create_row_file). False, logged, when the file
// could not be written; the old file stays.
bool large_table::write_row_file(int row, const str& content)
{
    // A row numbered by new_row and not saved since has no file to change
    // places with.
    const bool first_file = row == unsaved_new_row;
    if (first_file)
        unsaved_new_row = 0;
    if (first_file && spare_files.empty() && !content.is_empty() && content.length() <= one_page_bytes) {
        const int made_ahead_fd = row_sync_take_row_file(directory, row);
        if (made_ahead_fd >= 0) {
            const int made = create_row_file(row, content, made_ahead_fd);
            if (made >= 0)
                return made == 1;
        }
    }
    bool made_ahead = false;
    str spare;
    if (!spare_files.empty()) {
        spare = spare_files.back();
        spare_files.pop_back();
    } else {
        spare = row_sync_take_spare(directory);
        if (spare.is_empty()) {
            if (first_file) {
                const int made = create_row_file(row, content);
                if (made >= 0)
                    return made == 1;
            }
            return write_file(content, row_path(row), false);
        }
        made_ahead = true;
    }
    const str c_spare = spare + nul_str;
    const int fd = ::open(c_spare.data(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return write_file(content, row_path(row), false);
    // A file made ahead is empty; an old row's file is cut to the new length.
    errno = 0;
    const bool ok = write_over(fd, content, made_ahead);
    const str path = row_path(row);
    if (!ok) {
        log_write_failure(errno == 0 ? ENOSPC : errno, "Could not write %s", path);
        ::unlink(c_spare.data());
        return false;
    }
    const str c_path = path + nul_str;
    if (!first_file && renameat2(AT_FDCWD, c_spare.data(), AT_FDCWD, c_path.data(), RENAME_EXCHANGE) == 0) {
        spare_files.push_back(spare);
        return true;
    }
    // No file to change places with (a new row), or no exchange here.
    if (::rename(c_spare.data(), c_path.data()) == 0)
        return true;
    log_write_failure(errno, "Cannot rename file %s to %s", spare, &path);
    ::unlink(c_spare.data());
    return false;
}

// A new row's first file, made under its own name (or, with made_ahead_fd,
// the empty file made ahead there, already open) and filled with one
// write: no hidden file, no rename. That is whole against a kill only
// while the content fits in one page: the kernel copies a write page by
// page and gives up between pages when the process is killed, so a write
// of one page at the start of an empty file leaves it empty or whole, and
// the file's length (what a reader sees) moves only once the page is
// copied. An empty row file is no
// row: the opening removes it (reconcile_unconfirmed for a row still
// marked unconfirmed, rebuild_index or remove_unused_row_files otherwise).
// made_ahead_fd, when not -1, is the caller's to give: it is closed here
// on every path. 1 when written, 0 when it failed (logged, nothing left
// behind), -1 when the name is taken (made ahead: the file's name is gone,
// or it is no longer empty) or the content is longer: the caller goes
// through a hidden file.
int large_table::create_row_file(int row, const str& content, int made_ahead_fd)
{
    int fd = made_ahead_fd;
    if (content.is_empty() || content.length() > one_page_bytes) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if (fd >= 0) {
        // A restore or the table's opening may have removed the name since
        // the file was made: written then, the row would be nowhere.
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 || st.st_nlink == 0) {
            ::close(fd);
            return -1;
        }
    } else {
        const str path = row_path(row);
        const str c_path = path + nul_str;
        constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
        fd = ::open(c_path.data(), flags, 0600);
        if (fd < 0 && errno == ENOENT) {
            create_parent_directories(path);
            fd = ::open(c_path.data(), flags, 0600);
        }
        if (fd < 0) {
            if (errno == EEXIST)
                return -1;
            log_write_failure(errno, "Could not open %s for writing", path);
            return 0;
        }
    }
    ssize_t wrote;
    do
        wrote = ::write(fd, content.data(), size_t(content.length()));
    while (wrote < 0 && errno == EINTR);
    const int err = wrote < 0 ? errno : ENOSPC;
    const bool ok = ::close(fd) == 0 && wrote == content.length();
    if (ok)
        return 1;
    const str path = row_path(row);
    log_write_failure(wrote == content.length() ? errno : err, "Could not write %s", path);
    ::unlink((path + nul_str).data());
    return 0;
}

// A deleted row's file leaves its name at once for the spare folder, named
// by the row's number (which no other row ever has), while that holds
// fewer than the bound: a later new row or rewrite takes it by a rename,
// where a new file would cost the file system a search for a free inode
// (slow on ext4 while many were freed lately) and an unlink would add one
// more to those it searches past.
void large_table::remove_row_file(int row)
{
    const str path = row_path(row);
    if (spare_files.size() < max_spare_files) {
        const str c_path = path + nul_str;
        const str spare = format("%s%s/%d", format_arg_str(directory), format_arg_str(spare_folder),
                                 format_arg_int(row));
        const str c_spare = spare + nul_str;
        int renamed = ::rename(c_path.data(), c_spare.data());
        if (renamed != 0 && errno == ENOENT) {
            ::mkdir((directory + spare_folder + nul_str).data(), 0700);
            renamed = ::rename(c_path.data(), c_spare.data());
        }
        if (renamed == 0) {
            spare_files.push_back(spare);
            return;
        }
    }
    remove_file(path, false);
}

// The next free number, made the cached row with no cells; 0 (logged) when
// the numbers are used up.
int large_table::take_row_number()
{
    // A record row given out before and not saved yet keeps its place in
    // the log, as new_row would have given it.
    if (unlogged_new_row > 0 && row_exists(unlogged_new_row))
        log_new_row(unlogged_new_row);
    unlogged_new_row = 0;
    new_record_unsettled = false;
    int row = next_row > 0 ? next_row : 1;
    while (row <= table_max_row && all.contains(row))
        row++;
    if (row > table_max_row) {
        PBX_LOG(fac_general, 0, "Table %s has no row numbers left", format_arg_str(directory));
        return 0;
    }
    next_row = row + 1;
    unsaved_new_row = row;
    return row;
}

int large_table::give_out_row()
{
    write_back_cached_row();
    const int row = take_row_number();
    if (row == 0)
        return 0;
    cached_row = row;
    empty_cached_cells();
    cached_id.clear();
    cached_dirty = false;
    if (indexes.empty())
        save_next_row();
    return row;
}

int large_table::new_row(bool save)
{
    const int row = give_out_row();
    if (row == 0)
        return 0;
    // The index records below name the row in its bucket's log before its
    // file appears; that keeps the number from coming again after a
    // restart without a rename of "index.txt" per row.
    for (auto& [number, index] : indexes)
        index_set(index, row, str(), true);
    join_all_rows(row);
    if (save)
        save_row(row);
    return row;
}

int large_table::new_record_row()
{
    const int row = give_out_row();
    if (row == 0)
        return 0;
    // The mark names the row in the log at once (its number does not come
    // again after a restart) and makes a rewrite of the bucket before the
    // save mark it too; a kill before the save leaves a marked row without
    // a file, which the next open drops.
    if (!indexes.empty()) {
        mark_unconfirmed(buckets[row / large_table_bucket_rows], row);
        unlogged_new_row = row;
    }
    // Each indexed cell set before the save takes the row straight to its
    // value; the columns left empty take it when the empty value is first
    // looked at, or at the save (settle_new_record), instead of every
    // column taking it now only to give it up at the set.
    new_record_unsettled = !indexes.empty();
    join_all_rows(row);
    return row;
}

int large_table::add_record(const large_record& record, int replaced)
{
    // Without a folder, or on a standby system, the row lives in memory as
    // a row from new_record_row does (its save says why it writes nothing).
    if (directory.is_empty() || hooks::writes_blocked()) {
        const int row = new_record_row();
        if (row == 0)
            return 0;
        for (int c = 0; c < column_count(); c++)
            if (const str* value = record.value(c))
                set_cell(row, c, *value, false);
        if (replaced > 0)
            save_row_deleting(row, replaced);
        else
            save_row(row);
        return row;
    }
    const int row = take_row_number();
    if (row == 0)
        return 0;
    // The cached row stays what it was: the new one is read, when it is,
    // from the content kept of its file.
    if (row == cached_row) {
        cached_row = 0;
        cached_dirty = false;
    }
    join_all_rows(row);
    if (indexes.empty()) {
        save_next_row();
    } else {
        // Every indexed cell takes its value at once, the empty ones the
        // empty value, and the save's records name them all.
        static const str none;
        for (auto& [number, index] : indexes) {
            const str* value = record.value(number);
            index.assign(row, index.entry(value ? *value : none), true);
        }
        unlogged_new_row = row;
        log_new_row(row, &record);
    }
    const str content = encode_record(record);
    if (replaced > 0 && replaced != row && row_exists(replaced)) {
        store_replacing(row, replaced, content);
        return row;
    }
    store_content(row, content, lazy_confirm && !indexes.empty());
    if (replaced > 0)
        delete_row(replaced);
    return row;
}

void large_table::save_next_row()
{
    if (writes_blocked() || next_row == saved_next_row)
        return;
    if (write_file(str(next_row, 0), directory + next_row_file, false)) {
        saved_next_row = next_row;
        row_sync_note(directory);
    }
}

void large_table::join_all_rows(int row)
{
    if (all.contains(row))
        return;
    all.insert(row);
    buckets[row / large_table_bucket_rows].row_count++;
}

// ---- ids ----

str large_table::row_id(int row)
{
    if (!row_exists(row))
        return str();
    if (row != cached_row)
        load_row(row);
    return cached_id;
}

void large_table::set_row_id(int row, const str& id)
{
    if (!row_exists(row))
        return;
    if (row != cached_row)
        load_row(row);
    changes++;
    cached_id = id;
    cached_dirty = true;
    remember_id(row, id);
    // Logged before the save so that the save's flush puts it on disk (a
    // record row's save logs it with its index records).
    if (row != unlogged_new_row)
        log_set(row, id_column, id);
    save_row(row);
}

str large_table::row_by_id(const str& id) const
{
    auto it = ids.find(id_key(id));
    return it == ids.end() ? str() : str(it->second, 0);
}

void large_table::remember_id(int row, const str& id)
{
    forget_id(row);
    if (id.is_empty())
        return;
    ids[id_key(id)] = row;
    row_ids[row] = id;
}

void large_table::forget_id(int row)
{
    auto it = row_ids.find(row);
    if (it == row_ids.end())
        return;
    auto key = ids.find(id_key(it->second));
    if (key != ids.end() && key->second == row)
        ids.erase(key);
    row_ids.erase(it);
}

// ---- records given at once ----

large_record::large_record(const large_table& records) : table(records), columns(records.column_count())
{
    if (columns <= inline_columns) {
        values = inline_values;
    } else {
        more_values.assign(size_t(columns), nullptr);
        values = more_values.data();
    }
    for (int c = 0; c < columns && c < inline_columns; c++)
        inline_values[c] = nullptr;
}

void large_record::set(str_key column, const str& value)
{
    const int c = table.column_number(column);
    if (c >= 0 && c < columns)
        values[c] = value.is_empty() ? nullptr : &value;
}

void large_record::set(str_key column, str&& value)
{
    const int c = table.column_number(column);
    if (c < 0 || c >= columns)
        return;
    if (value.is_empty()) {
        values[c] = nullptr;
        return;
    }
    str* kept;
    if (made_count < inline_made) {
        kept = &made[made_count++];
    } else {
        more_made.push_back(std::make_unique<str>());
        kept = more_made.back().get();
    }
    *kept = std::move(value);
    values[c] = kept;
}
