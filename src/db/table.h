#pragma once
// table: an in-memory table of text cells, the store of all configuration and
// live call state.
//
// Contract:
// - Rows are addressed by row numbers from 1 to table_max_row; 0 means "no
//   row" in arguments and results. Row r lives in page r / 1024 at slot
//   r % 1024; a page exists exactly while it holds a row, and its next/prev
//   links let a walk step to the neighbouring row in constant time.
// - Each row holds a str cell per column it was written in (an absent cell
//   reads as ""), an object id and a dirty flag. Cells are plain text in
//   memory, encrypted columns included; encryption applies only to row
//   files.
// - A value index (per indexed column) maps every distinct cell value, the
//   empty one included, to the resultset of the rows holding it. It is exact
//   after every operation of this class; find_all hands out the index's set,
//   which copy-on-write keeps unchanged for the caller.
// - The id map holds the id key of every row that has an id, and only those:
//   row_by_id answers the row that holds the id now.
// - A persistent table keeps each row in "<name>/<row>.xml" and its next row
//   number in "<name>/index.txt"; files change only through save_row and
//   save_next_row, each written to a temporary name and renamed, so a file is
//   always either the old or the new one whole.
// - Column names, and the values of queries and deletes, are taken as
//   str_key (core/str_hash.h): a literal or a str is looked up without
//   building a str, through the transparent column map and value indexes,
//   and a name constant of the schema (db/schema_columns.h) by its
//   position alone.
//   Methods use such a key before they change or destroy any value (a
//   delete collects its rows first), so a key borrowed from a cell of the
//   same table stays valid for as long as it is read. Values that are
//   stored (set) stay str.
// - No lock of its own: the control half uses tables under ctrl_run_mutex,
//   which get, is_encrypted, read_row, count, count_2col and first assert.
//
// Failures are never reported to the caller: an undeclared column gives the
// empty answer, a missing row reads as empty, a failed file write is logged
// and leaves the row dirty and the old file in place.
#include <cstdint>
#include <initializer_list>
#include <list>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/run_mutexes.h"
#include "core/str.h"
#include "core/str_hash.h"
#include "db/column_text_index.h"
#include "db/resultset.h"
#include "db/schema_columns.h"

// The highest row number a table accepts. Numbers from files, requests or
// scripts above it (or below 1) are refused, so next_row = row + 1 and the
// page arithmetic cannot overflow.
constexpr int table_max_row = 0x3FFFFFFF;

struct indexed_value;

// The cells of one row that were ever written, so that a row of a wide
// table takes memory for the cells it holds rather than for every column:
// slots[c] is one more than the position of column c's value in values, 0
// when the column was never written (it reads as ""). A row never written
// has no slots; the first write makes one per column (two bytes each).
// values are kept in the order of their first write; a cell written back
// to "" keeps its place.
//
// A cell of an indexed column also holds the entry of its value in the
// column's value index (null for ""), so that a write or a delete of the
// row leaves its old value's set without hashing and searching the value.
class row_cells {
public:
    // The value of column c; "" when absent.
    const str& get(int c) const
    {
        const size_t i = size_t(c);
        if (i >= slots.size() || slots[i] == 0)
            return empty_str;
        return values[slots[i] - 1u].text;
    }
    // Writes column c (value may be a cell of this row). columns is the
    // table's column count and reserve the number of values to make room
    // for at the row's first write, so that a row usually allocates once.
    // The number of cells written afterwards.
    size_t set(int c, const str& value, size_t columns, size_t reserve);
    // The number of cells that were written.
    size_t count() const { return values.size(); }
    // The index entry kept with column c's value; null when absent.
    indexed_value* entry(int c) const
    {
        const size_t i = size_t(c);
        if (i >= slots.size() || slots[i] == 0)
            return nullptr;
        return values[slots[i] - 1u].entry;
    }
    // Keeps entry with column c's value. An absent cell reads as "", whose
    // entry is null, and stays absent.
    void set_entry(int c, indexed_value* entry)
    {
        const size_t i = size_t(c);
        if (i < slots.size() && slots[i] != 0)
            values[slots[i] - 1u].entry = entry;
    }

private:
    struct cell {
        explicit cell(const str& value) : text(value) {}
        str text;
        indexed_value* entry = nullptr;
    };
    std::vector<uint16_t> slots;
    std::vector<cell> values;
};

// The most columns a table takes: the widest position fits a slot.
constexpr int table_max_columns = 0xFFFF;

struct table_row {
    bool dirty = false;
    // The table's change count at the row's last write (table::row_stamp).
    uint64_t stamp = 0;
    row_cells cells;
    str id;
};

constexpr int row_page_slots = 1024;

struct row_page {
    table_row* rows[row_page_slots] = {};
    int16_t count = 0;
    int32_t base = 0;
    int16_t first = row_page_slots;
    int16_t last = 0;
    int16_t next[row_page_slots];
    int16_t prev[row_page_slots];

    void add_slot(int s);
    void remove_slot(int s);
};

// One value of a value index and its rows. An entry stays where it is for
// as long as the index holds it, so that the cells of its rows can keep it.
struct indexed_value {
    str value;
    resultset rows;
    size_t hash = 0;
    indexed_value* next = nullptr;   // the next entry of its bucket
};

// The rows of every value of an indexed column. Hashed, so that a query
// finds a value given as a str_key (a literal) without building a str. The
// index owns its entries and chains them in buckets of its own: a row's
// cell keeps its value's entry (row_cells::entry), and a write or delete of
// the row takes the row out of that entry's set, and the entry out of its
// bucket by the hash it holds, without hashing or comparing the old value.
// The rows of "" are held aside in a set of their own: a new row holds ""
// in every column until its first writes, and with no entry to find or
// make for it, creating, filling and deleting a row hash nothing for its
// empty cells. To a reader there is no difference: find answers the set of
// "" while a row holds it, and the listings name "" then. Nothing reads the
// values in order except the listings of distinct values, which sort what
// they collect.
//
// The rows of a call or a leg come and go with it, and most of their
// values are held by that row alone: an entry whose value loses its last
// row is kept aside, its set emptied, for the next new value, so that a
// value coming and going allocates and frees nothing.
//
// A new row holds "" in every column, and its first writes take most of
// them to a value right away: the few rows that took "" last are listed
// aside (new_empty) and join the set of "" only when it is read or the
// list is full, so that a row made and written costs that set nothing.
class value_index {
public:
    value_index() = default;
    ~value_index();
    value_index(const value_index&) = delete;
    value_index& operator=(const value_index&) = delete;

    // The rows holding value; nullptr when none does.
    const resultset* find(str_key value) const
    {
        if (value.is_empty()) {
            settle_new_empty();
            return empty_rows.is_empty() ? nullptr : &empty_rows;
        }
        if (last_found && str_key(last_found->value).equals(value))
            return &last_found->rows;
        const indexed_value* entry = lookup(value, str_hash()(value));
        if (entry == nullptr)
            return nullptr;
        last_found = entry;
        return &entry->rows;
    }
    // The row takes value; the entry that now holds it (null for "").
    indexed_value* add(int row, const str& value);
    // The row leaves value, whose entry is held (null: "", or not known,
    // when it is searched).
    void remove(int row, const str& value, indexed_value* held);
    // The row leaves old's set (held as in remove) for value's; the entry
    // that now holds it.
    indexed_value* move(int row, const str& old, indexed_value* held, const str& value);
    void clear();
    // The number of distinct values held.
    size_t size() const { return entry_count + (empty_rows.is_empty() && new_empty_count == 0 ? 0 : 1); }
    // Calls visit(value, rows) for every value held, in no order.
    template <typename Visit>
    void each_value(Visit visit) const
    {
        settle_new_empty();
        if (!empty_rows.is_empty())
            visit(empty_str, empty_rows);
        for (const indexed_value* head : buckets)
            for (const indexed_value* e = head; e != nullptr; e = e->next)
                visit(e->value, e->rows);
    }

private:
    // Chains of entries by their hash; a power of two of them, or none.
    std::vector<indexed_value*> buckets;
    size_t entry_count = 0;
    // The entry find answered last, while the index holds it (null for
    // none): the queries of a call ask for the same few values again and
    // again (its legs, its domain), and a compare costs less than a hash
    // and a search.
    mutable const indexed_value* last_found = nullptr;
    // The rows of "", but for those listed in new_empty (never in both).
    mutable resultset empty_rows;
    static constexpr int new_empty_slots = 8;
    mutable int new_empty[new_empty_slots];
    mutable int new_empty_count = 0;

    size_t bucket_of(size_t hash) const
    {
        // The multiplication brings every bit of the hash into the top
        // ones, which pick the bucket.
        return size_t((uint64_t(hash) * 0x9E3779B97F4A7C15ull) >> bucket_shift);
    }
    int bucket_shift = 64;
    indexed_value* lookup(str_key value, size_t hash) const
    {
        if (buckets.empty())
            return nullptr;
        for (indexed_value* e = buckets[bucket_of(hash)]; e != nullptr; e = e->next)
            if (e->hash == hash && str_key(e->value).equals(value))
                return e;
        return nullptr;
    }
    // The entry joins its bucket (its hash set), the buckets grown first
    // when they are as many as the entries.
    void link(indexed_value* entry);
    // The entry leaves its bucket.
    void unlink(indexed_value* entry);

    void settle_new_empty() const
    {
        if (new_empty_count > 0)
            settle_new_empty_rows();
    }
    // The listed rows join empty_rows.
    void settle_new_empty_rows() const;
    // The row takes "" (it held nothing else in the index).
    void add_empty(int row);
    // The row leaves the rows of "".
    void remove_empty(int row);
    // Entries taken out of the index with no row left; they still hold
    // the old values' text until they are given a new one.
    static constexpr int spare_entry_count = 4;
    indexed_value* spare_entries[spare_entry_count] = {};
    int spare_entries_held = 0;

    // The entry of value (not ""), made with an empty set when missing.
    indexed_value* entry_of(const str& value);
    // The entry's set is empty: the entry leaves the index.
    void drop(indexed_value* entry);
};

// The key of an id in the id map: bytes 4.. (at most 8) then bytes 0..3, so
// the leading time of an object id moves to the end.
str id_key(const str& id);

using table_change_callback = void (*)(const str& table_name, int row);

// What a cell write (table::set) does with the row's file. The cell and its
// index change in memory either way, and a changed value marks the row
// dirty (but for a column kept in memory). A table without files, or while
// file writes are blocked, writes nothing and tells no callback.
enum class save {
    // The row file is not written now: it takes the change with the row's
    // next save, so that a row written cell by cell is written to disk once.
    later,
    // The row file is written now (or at the end of the open batch).
    now,
    // As now, and the table's change callback then hears of the row, so
    // that what the server half holds of it follows.
    now_and_notify,
};

class table {
public:
    explicit table(bool persistent);
    ~table();
    table(const table&) = delete;
    table& operator=(const table&) = delete;

    // ---- declaration ----
    void set_persistent(bool on) { persistent = on; }
    void disable_auto_create() { auto_create = false; }
    void use_tlvb() { tlvb = true; }
    // Row files and "index.txt" are still replaced whole through a renamed
    // temporary file, but the save does not wait for the disk: for rows
    // their owners send again (registrations) or that every start empties
    // (calls, legs), where a power loss may cost
    // the last saves but a flush per row would bound the request rate.
    void use_soft_saves() { durable = false; }
    // A cell whose value means nothing after a restart (a monotonic-clock
    // time): setting it does not make the row need a save, so it is kept in
    // memory and reaches the row file only with other changes of the row.
    void keep_in_memory(str_key column);
    void set_change_callback(table_change_callback callback) { change_callback = callback; }
    void add_column(const str& column, bool indexed, bool encrypted);
    void add_column_idx(const str& column, bool indexed) { add_column(column, indexed, false); }
    void add_plain_column(const str& column) { add_column(column, false, false); }
    // The column's number, -1 when the table has none of that name. A
    // schema constant is found by its place, any other name by its text.
    int column_index(str_key column) const
    {
        const int named = named_columns.find_at(column.name_place());
        return named >= 0 ? named : column_numbers.find(column);
    }
    bool is_encrypted(str_key column) const;
    const str& get_name() const { return name; }
    bool is_persistent() const { return persistent; }
    int get_next_row() const { return next_row; }
    // Counts every change of a row or cell: a cache built from the table
    // is still right while the count is the same.
    uint64_t generation() const { return changes; }
    // The same count as it was at the row's last write or creation, 0 for
    // a missing row: a cache built from the row's cells is still right while
    // its stamp is the same. No two writes share a stamp, so a row deleted
    // and made again reads differently too.
    uint64_t row_stamp(int row) const;

    // ---- rows and cells ----
    bool row_exists(int row) const;
    // A row whose file was there at the load but could not be read: the row
    // is missing from memory, its file stays on disk for the operator, and
    // its number is never handed out again. Rows that refer to it are not
    // dangling.
    bool row_file_damaged(int row) const { return damaged_rows.count(row) != 0; }
    bool has_damaged_row_files() const { return !damaged_rows.empty(); }
    str get(int row, str_key column) const { return cell(row, column); }
    // The cell itself, without a copy: valid until the next change of the
    // table. "" when the row or the column is missing. Inline for a column
    // named by its schema constant in a row of the first page, which is
    // nearly every read of the call road: the call and its saved registers
    // cost as much as the look-up.
    const str& cell(int row, str_key column) const
    {
        ctrl_run_mutex.must_own("get", 1);
        const int c = named_columns.find_at(column.name_place());
        if (c >= 0 && row > 0 && row < row_page_slots && !pages.empty()) {
            const auto first = pages.begin();
            if (first->first == 0) {
                const table_row* r = first->second.rows[row];
                return r ? r->cells.get(c) : empty_str;
            }
        }
        return other_cell(row, column);
    }
    void get_row_map(int row, std::map<str, str>& out) const;
    // Writes one cell. A missing row is created when auto_create is on (and
    // the row number is in range), else the request is logged and ignored.
    void set(int row, str_key column, const str& value, save mode);
    void set_row_map(int row, const std::map<str, str>& cells, bool mark_dirty);
    // Writes one cell of an existing row in memory without marking the row
    // dirty: the value reaches the file with the row's next save for another
    // reason (a stamp refreshed on every use but written seldom).
    void set_unsaved(int row, str_key column, const str& value);
    void mark_dirty(int row);
    bool is_dirty(int row) const;
    // The number of the new row; 0 (logged) when the numbers are used up.
    int new_row(bool save);
    // One cell of a row made with its cells (new_row_with_cells).
    struct new_cell {
        str_key column;
        const str& value;
    };
    // A new row holding the cells, as new_row(false) and a set of each
    // (save::later but for the last, which saves as mode says) make it, in
    // one step: each index takes the row under its value at once. An
    // undeclared column or an empty value leaves its cell absent.
    int new_row_with_cells(std::initializer_list<new_cell> cells, save mode)
    {
        return new_row_with_cells(cells, {}, mode);
    }
    // The same with the cells of both lists, as one list of them in turn: a
    // caller that adds its own cells to a shared row's makes it in one step.
    int new_row_with_cells(std::initializer_list<new_cell> cells, std::initializer_list<new_cell> more, save mode);
    void clear_row(int row);
    void delete_row(int row);
    void delete_rows(const resultset& rows);
    void clear();
    str row_id(int row) const;
    void set_row_id(int row, const str& id);
    // The decimal number of the row holding the id, "" when none does.
    str row_by_id(const str& id) const;
    // The row, created empty when missing. row must lie in 1..table_max_row.
    table_row& get_or_create_row(int row);
    const table_row& row_or_empty(int row) const;
    // The distinct values of an indexed column, in byte order.
    void indexed_values(str_key column, std::vector<str>& out) const;
    void rebuild_index(int column);

    // ---- row files ----
    void load(const str& table_name);
    void open(const str& table_name);
    void read_next_row();
    // A table without files (calls, legs and the other live state) has
    // nothing to write and no change callback to tell: its saves, asked
    // for by nearly every write of the call road, end here.
    void save_next_row()
    {
        if (keeps_files())
            write_next_row();
    }
    // The next row number that no row holds; 0 (logged) when they are used up.
    int take_free_row();
    void read_row(int row);
    void save_row(int row, bool notify)
    {
        if (keeps_files())
            write_row(row, notify);
    }
    str read_cell_from_file(int row, str_key column) const;
    // Rows whose last save could not write their file stay dirty and are
    // kept here; each later save of the table that works, and this call
    // (the keep-alive job, the orderly stop), writes them again. The number
    // still kept afterwards.
    int save_unsaved_rows();
    // Whether the row's last save failed and it waits for the next.
    bool row_unsaved(int row) const { return unsaved_rows.count(row) != 0; }
    int unsaved_row_count() const { return int(unsaved_rows.size()); }
    // Cells of columns that the schema no longer declares, which the
    // start-up migrations read with read_cell_from_file: while kept (from
    // the start of the process until its migrations are done), table::load
    // keeps those of every row it reads, and read_cell_from_file of a table
    // loaded meanwhile answers from memory what the row file held at load,
    // so that no row file is read twice. Turning it off forgets them.
    static void keep_retired_cells(bool on);
    // The file a batch of row files (db/row_sync.h) writes for row (0:
    // "index.txt") and its content; false when there is nothing to write
    // (the row is gone or clean, the next row number is saved, writes are
    // blocked).
    bool batch_file(int row, str& path, str& content);
    // The batch made that content durable in its file.
    void batch_file_written(int row, const str& content);
    // The batch could not make the row's file (0: "index.txt") durable: it
    // stays dirty and is kept for the retries of save_unsaved_rows.
    void batch_file_failed(int row);

    // ---- queries ----
    int find_first(str_key c1, str_key v1) const;
    int find_first_2col(str_key c1, str_key v1, str_key c2, str_key v2) const;
    int find_first_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                        str_key v3) const;
    int find_first_4col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3, str_key v3,
                        str_key c4, str_key v4) const;
    int first_match(str_key c1, str_key v1) const;
    int first_match_2col(str_key c1, str_key v1, str_key c2, str_key v2) const;
    int first_match_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                         str_key v3) const;
    int last_match(str_key c1, str_key v1) const;
    int last_match_2col(str_key c1, str_key v1, str_key c2, str_key v2) const;
    int last_match_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                        str_key v3) const;
    int next_match(int row, str_key c1) const;
    int next_match_2col(int row, str_key c1, str_key c2) const;
    int next_match_3col(int row, str_key c1, str_key c2, str_key c3) const;
    int previous_match(int row, str_key c1) const;
    int previous_match_2col(int row, str_key c1, str_key c2) const;
    int previous_match_3col(int row, str_key c1, str_key c2, str_key c3) const;
    resultset find_all(str_key c1, str_key v1) const;
    // The rows find_all answers, written in increasing order into out until
    // room of them are written; how many it answers. For a caller that
    // holds a few rows in place: no set is handed out.
    int64_t find_all_into(str_key c1, str_key v1, int* out, int64_t room) const;
    resultset find_all_2col(str_key c1, str_key v1, str_key c2, str_key v2) const;
    resultset find_all_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                            str_key v3) const;
    resultset find_all_not_equal(str_key c1, str_key v1) const;
    resultset all_rows() const;
    int count(str_key c1, str_key v1) const;
    int count_2col(str_key c1, str_key v1, str_key c2, str_key v2) const;
    bool exists_with_prefix(str_key c1, str_key v1, str_key c2, str_key prefix) const;
    int row_count() const;
    int size() const { return row_count(); }
    int first() const;
    int last() const;
    int next(int row) const;
    int previous(int row) const;
    std::vector<str> column_names() const;

    // ---- bulk deletes and listings ----
    void delete_where(str_key c1, str_key v1);
    void delete_where_2col(str_key c1, str_key v1, str_key c2, str_key v2);
    void delete_where_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                           str_key v3);
    void delete_where_4col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                           str_key v3, str_key c4, str_key v4);
    // The distinct values of an indexed column on rows that also match the
    // conditions, in byte order.
    void distinct_values(str_key column, str_key c2, str_key v2, std::vector<str>& out) const;
    void distinct_values_2col(str_key column, str_key c2, str_key v2, str_key c3, str_key v3,
                              std::vector<str>& out) const;
    str index_json() const;

private:
    std::map<str, int> ids;
    uint64_t changes = 0;
    std::set<int> unsaved_rows;
    std::set<int> damaged_rows;
    // The cause (errno) of the failed saves already logged, 0 when none:
    // a full disk fails every save, and one line says so.
    int logged_save_error = 0;
    bool saving_unsaved = false;
    bool next_row_unsaved = false;  // the last write of "index.txt" failed
    str name;
    int next_row = 1;
    int saved_next_row = 0;
    std::map<str, int> columns;
    // The same numbers by the names' text, for column_index: every cell
    // access by name looks its column up, and the ordered map's compares
    // cost more. A name given as a literal is found without building a
    // str. Kept beside columns, in the one place that adds to it.
    column_text_index column_numbers;
    // The same numbers by the schema's name constants, looked at first.
    schema_column_slots named_columns;
    std::vector<bool> encrypted_columns;
    std::vector<bool> memory_columns;
    std::map<int, row_page> pages;
    // cell for the rest: a name given as text, a row of another page.
    const str& other_cell(int row, str_key column) const;
    bool persistent;
    bool auto_create = true;
    bool tlvb = false;
    bool durable = true;
    table_change_callback change_callback = nullptr;
    std::map<int, value_index> indexes;
    // See keep_retired_cells: the undeclared records of each row that had
    // any, and whether every row of the table was read while they were kept.
    std::unordered_map<int, std::vector<std::pair<str, str>>> retired_cells;
    bool retired_cells_complete = false;
    // The same indexes by column number (null: none), for the look-ups of
    // every write and search; set where indexes gains or loses one, whose
    // nodes stay where they are.
    std::vector<value_index*> index_by_column;
    value_index* index_of(int c) const
    {
        return size_t(c) < index_by_column.size() ? index_by_column[size_t(c)] : nullptr;
    }
    // The most cells a row of the table has held: a new row makes room for
    // as many at its first write (a row of a table tends to be written in
    // the same columns as the others, and this never takes more than one
    // value per column, as a row once did).
    size_t cells_hint = 0;
    void note_cells(size_t count)
    {
        if (count > cells_hint)
            cells_hint = count;
    }

    // One condition "column equals value"; c is the column number once
    // resolve has looked the name up.
    struct condition {
        str_key column;
        str_key value;
        int c;
    };
    const resultset* smallest_index_set(const condition* conditions, int n, int& driver, bool& empty) const;
    table_row* find_row(int row) const;
    void free_all_rows();
    void forget_id(int row, const str& id);
    bool keeps_files() const { return persistent && !name.is_empty(); }
    bool file_writes_blocked() const;
    // The bodies of save_next_row and save_row for a table with files.
    void write_next_row();
    void write_row(int row, bool notify);
    str row_path(int row) const;
    str encode_row(const table_row& r) const;
    bool matches(const table_row* r, const condition* conditions, int n) const;
    int first_where(const condition* conditions, int n, bool upward) const;
    int step_match(int row, const int* cols, int n, bool upward) const;
    resultset all_where(const condition* conditions, int n) const;
    void collect_where(resultset& out, const condition* conditions, int n) const;
    void delete_matching(const condition* conditions, int n);
    bool resolve(condition* conditions, int n) const;
};

// The number of row saves (of every table, large tables included) whose
// file could not be written, since the start: a request that changed rows
// tells by it whether its change reached the disk.
uint64_t row_save_failures();
void note_row_save_failure();

// The row numbers of the row files in a directory ("<n>.xml", n > 0), in
// directory order, appended to out. A missing directory yields nothing.
void list_row_numbers(const str& directory, std::list<int>& out);

// What an interrupted run left in a table's directory, removed: the hidden
// temporary files (".<name>.tmp.<...>") and the empty row files numbered
// from first_free on, which were made ahead for rows never given out (a
// row's file is never empty, and every row is numbered below first_free).
// With written, the numbers of the row files numbered from written_from on
// that are not empty are appended to it.
void remove_unused_row_files(const str& directory, int first_free, int written_from = 0,
                             std::vector<int>* written = nullptr);

// Every named record of a row file's content, "_id" included, name to value;
// encrypted values decrypted. A damaged file gives what its whole records hold.
std::map<str, str> parse_row_file(const str& content);
