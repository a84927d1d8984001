#pragma once
// large_table: an on-disk table for records that grow without bound (call
// records, statistics, chats, e-mails, log-ins), looked up by a few indexed
// columns far more often than read whole.
//
// Contract:
// - Every row lives in "<dir>/<row>.xml" (TLVB form). In memory the table
//   holds only: the set of row numbers, for each indexed column the value of
//   every row (value -> rows and row -> value), the ids, and the cells of one
//   cached row. A plain cell is read from the row's file on demand.
// - The column indexes live on disk in bucket files "<dir>/index/<b>.bin",
//   one per 2048 row numbers (bucket b holds rows b*2048 .. b*2048+2047): an
//   append-only log of small records, rewritten whole (temporary file and
//   rename) when it grows past its bound or loses its last row. Opening
//   reads the bucket files, never the row files, unless the index folder is
//   missing or its columns disagree; then the index is rebuilt from the row
//   files. "<dir>/index.txt" keeps the next row number as of the last
//   orderly stop or bucket rewrite; a number given out since is named in a
//   bucket log (every new row is logged before its file appears, but for
//   a new record whose index records wait, see below, which its file
//   names), so that opening takes the highest number the logs and those
//   files name, and no number comes twice. (A table without indexed
//   columns logs nothing of a new row and writes "index.txt" for each.)
// - A save or a delete is atomic against a kill: before a row file is
//   replaced or removed, the bucket log marks the row unconfirmed and holds
//   its index records; once the file is in place (or gone) a confirm record
//   follows. Opening takes every row still unconfirmed from its row file
//   (indexed cells and id; a row without a file is gone, a deleted row's
//   file is removed), so a row reads as entirely the old or entirely the
//   new one. Temporary files of interrupted writes are removed at open.
//   A table of records written once and rarely changed (call records) may
//   let the confirm record wait for the next append to its bucket
//   (set_lazy_confirm): a save or a delete then costs one append instead of
//   two, and a kill before that append leaves the row marked, so that the
//   next open takes it from its file, which is whole, as it stands. Such a
//   table's new records (add_record, when no row is replaced) also let
//   their index records wait in their bucket's pending records, up to
//   large_table_waiting_records of them, for the next append of the table:
//   a record then costs its file alone. Records wait in one bucket at a
//   time, and any append or rewrite of another writes them first, so that
//   every row a kill leaves unlogged is numbered above every row the logs
//   name, and its file is whole. Opening takes each row file numbered
//   above the rows the logs name as such a record.
// - Row files, "index.txt" and bucket logs are not flushed one by one: each
//   change is in the operating system when the call returns (a kill loses
//   nothing) and reaches the disk with the next batch of the background
//   syncer (row_sync.h), one sync for every file changed meanwhile (the
//   two bucket files appended to last are kept open for the next appends).
//   Each saved or deleted row is handed to the syncer with its file's
//   content, for the row journal when the program keeps one.
// - A deleted row's file is not unlinked but renamed into the table's
//   spare folder "<dir>/.spare" (named by its row's number, up to 1024 per
//   table, kept across restarts: opening takes the files there as its
//   spares and never reads them as rows). A new row takes a spare, written
//   over and renamed to its name, and a later save writes its new file
//   into a spare and exchanges it with the old file (renameat2
//   RENAME_EXCHANGE), which becomes the spare: a file system that is slow
//   to make or free inodes then does neither per row, and a table whose
//   old records are deleted as new ones come keeps its number of files. A
//   new row without a spare to take makes its file under its own name and
//   fills it with one write when it fits in a page (whole or empty against
//   a kill; an empty row file is no row, and opening removes it); a longer
//   one, or a rewrite without a spare of its own, takes an empty file made
//   ahead for the folder (row_sync_take_spare); files made ahead are
//   temporary files to opening. A new record that replaces the oldest row
//   over a limit takes that row's file (save_row_deleting): written over
//   once both changes are logged, then renamed to the new row's name.
// - A cell set without saving stays in the cached row; before another row
//   is cached, a changed cached row is written back to its file.
// - The contents of row files read or written lately are kept in memory up
//   to large_table_content_bytes per table (the oldest go first), so that
//   rows read again (a day's records summed once more) cost no file read.
//   They are what the files hold: a save replaces its row's, a delete drops
//   it, and opening or rebuilding starts without any.
// - The ids of rows are logged in the buckets as "_id" records and carried
//   over every rewrite, so an id is found again after a restart.
// - Walks over all rows keep no state: next/previous step from the row the
//   caller holds. A match walk keeps its selection in a large_table_walk that
//   the caller owns, so two walks never disturb each other, and rows deleted
//   during a walk are stepped over instead of ending it.
// - Column names, and the values of look-ups, walks and deletes, are taken
//   as str_key (core/str_hash.h): a literal or a str is found without
//   building a str, and a name constant of the schema (db/schema_columns.h)
//   by its position alone. A key is read before anything changes (a delete
//   selects its rows first; get and set find the column before another row
//   is cached), so one borrowed from a cell stays valid while it is read.
//   Values that are stored (set) stay str.
// - No lock of its own: the control half uses large tables while holding
//   ctrl_run_mutex.
//
// Failures: an undeclared column, a row that does not exist or row 0 give
// the empty answer and change nothing. File errors are logged by the file
// helpers; memory keeps the change. Damaged bucket files are read up to the
// last whole record (the rest is cut off and logged); index records naming
// impossible rows are skipped.
#include <algorithm>
#include <cstdint>
#include <map>
#include <deque>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/str.h"
#include "core/str_hash.h"
#include "db/resultset.h"
#include "db/schema_columns.h"

// One indexed column: each row's value, both ways. by value maps every
// value to the rows holding it; by row is kept as pages of value ids, one
// page per 2048 rows, so that a row costs four bytes per indexed column. A
// value whose last row moved on through assign(keep_empty) keeps its
// (empty) entry, as a search expects; remove drops such an entry.
struct value_entry {
    resultset rows;
    uint32_t id = 0;
};
// Hashed, with a transparent hash and equality, so that a look-up by a
// str_key (a literal) builds no str. Nothing reads the values in order. An
// entry is held by its address, which stays while the entry exists (a
// rehash moves no element).
using value_map = std::unordered_map<str, value_entry, str_hash, str_equal>;
using value_ref = value_map::value_type*;

class column_index {
public:
    str column_name;

    const value_map& values() const { return by_value; }
    // The row's value; null when the row has none.
    const str* value_of(int row) const;
    // The number of rows that have a value.
    size_t row_count() const { return rows_with_value; }
    // The entry of value, made (without rows) when missing.
    value_ref entry(const str& value);
    // Gives row the entry's value.
    void assign(int row, value_ref to, bool keep_empty);
    void remove(int row);
    void clear();

private:
    struct page {
        uint32_t ids[2048] = {};
        int count = 0;
    };
    value_map by_value;
    std::map<int, std::unique_ptr<page>> pages;
    // The two pages found last, while they exist, the latest first: a
    // record table's new rows fill one page after another while the rows
    // its limit deletes lie in an older one, and a row's value is then
    // reached without a walk down the map (whose nodes are rarely in the
    // cache).
    struct found_page {
        int number = -1;
        page* at = nullptr;
    };
    mutable found_page found_pages[2];
    std::vector<value_ref> by_id;  // id -> entry (null when free); ids start at 1
    std::vector<uint32_t> free_ids;
    size_t rows_with_value = 0;
    // The entry of the empty value while it exists: every new record row
    // takes it in each indexed column before its cells are set.
    value_ref empty_entry = nullptr;
    bool has_empty_entry = false;
    // The entry entry() answered last, while it exists: the records of a
    // table mostly repeat a column's value (the domain, the trunk, the
    // extension), and a compare costs less than a hash and a search.
    value_ref last_entry = nullptr;

    void leave(value_ref from, int row, bool keep_empty);
    // The page of the number, null when there is none.
    page* page_at(int number) const;
};

// Row numbers in increasing order, kept in one array: a bucket's rows
// marked unconfirmed are mostly the one row being saved, which a tree set
// took a node for at each mark and gave back at each confirm.
class row_number_set {
public:
    using const_iterator = std::vector<int>::const_iterator;
    // False when row was there already.
    bool insert(int row)
    {
        if (rows.empty() || rows.back() < row) {
            rows.push_back(row);
            return true;
        }
        auto at = std::lower_bound(rows.begin(), rows.end(), row);
        if (at != rows.end() && *at == row)
            return false;
        rows.insert(at, row);
        return true;
    }
    // The number of rows taken out (0 or 1).
    size_t erase(int row)
    {
        if (!rows.empty() && rows.back() == row) {
            rows.pop_back();
            return 1;
        }
        auto at = std::lower_bound(rows.begin(), rows.end(), row);
        if (at == rows.end() || *at != row)
            return 0;
        rows.erase(at);
        return 1;
    }
    bool empty() const { return rows.empty(); }
    size_t size() const { return rows.size(); }
    void clear() { rows.clear(); }
    const_iterator begin() const { return rows.begin(); }
    const_iterator end() const { return rows.end(); }

private:
    std::vector<int> rows;
};

// The index log of one bucket: what a reader of its file knows after the
// last record written or pending.
struct index_bucket {
    int32_t row_count = 0;       // existing rows of the bucket
    int32_t appended_count = 0;  // set records appended since the last rewrite
    int32_t current_row = 0;
    // The column name a reader is at: a name the table keeps as long as it
    // lives (a column's or the id's), compared by its bytes; null for none.
    const str* current_column = nullptr;
    str pending;                 // records not yet appended to the file
    // Rows whose file may disagree with the records about them: marked
    // 'u' in the log (or pending), not yet confirmed by a 'k'.
    row_number_set unconfirmed;
};

// The state of one match walk, owned by its caller: the rows that matched
// when the walk started.
struct large_table_walk {
    resultset selection;
    void reset() { selection.clear(); }
};

constexpr int large_table_bucket_rows = 2048;

class large_table;

// The cells of a new record, given to large_table::add_record at once. Each
// set names a column of the table (an undeclared name is passed over) and
// a value that lives until the record is added; a value made for the record
// (an rvalue) is kept here until then. An empty value, like a column never
// set, leaves the cell empty; a later set of the same column wins.
class large_record {
public:
    explicit large_record(const large_table& table);
    large_record(const large_record&) = delete;
    large_record& operator=(const large_record&) = delete;

    void set(str_key column, const str& value);
    void set(str_key column, str&& value);
    // The value given for column number c; null for none or an empty one.
    const str* value(int c) const { return c >= 0 && c < columns ? values[c] : nullptr; }

private:
    static constexpr int inline_columns = 32;
    static constexpr int inline_made = 8;
    const large_table& table;
    int columns = 0;
    const str** values;
    const str* inline_values[inline_columns];
    std::vector<const str*> more_values;
    str made[inline_made];
    int made_count = 0;
    std::vector<std::unique_ptr<str>> more_made;
};
// Bytes of row file contents a table keeps in memory (with a fixed charge
// per row for the bookkeeping).
constexpr int64_t large_table_content_bytes = int64_t(2) << 20;
// New records whose index records wait at most, per table (see above).
constexpr int large_table_waiting_records = 16;

class large_table {
public:
    large_table() = default;
    ~large_table() { close_bucket_files(); }
    large_table(const large_table&) = delete;
    large_table& operator=(const large_table&) = delete;

    // ---- declaration and opening ----
    void add_column(const str& name, bool indexed);
    void add_plain_column(const str& name) { add_column(name, false); }
    // The confirm record of a save or delete waits for the next append to
    // its bucket (or flush) instead of being appended at once.
    void set_lazy_confirm(bool on) { lazy_confirm = on; }
    // Names the table (its folder) and brings its index into memory.
    void open(const str& name);
    const str& get_name() const { return directory; }
    // -1 when the name is not declared.
    int column_number(str_key name) const;
    int column_count() const { return int(columns.size()); }
    int indexed_count() const { return int(indexes.size()); }
    bool is_indexed(str_key name) const;
    int get_next_row() const { return next_row; }
    // Counts the changes to rows already there: a cell or id set, a row
    // deleted, the table opened, rebuilt or forgotten. A row added (new_row,
    // new_record_row, add_record) is not counted: its number is at least
    // get_next_row() as it was before, so what was found of the rows below
    // that number is still right while the count is the same.
    uint64_t change_count() const { return changes; }

    // ---- rows and cells ----
    bool row_exists(int row) const;
    str get(int row, str_key column);
    // The same cell without a copy: valid until the next call on the table
    // (another row may then be the cached one).
    const str& cell(int row, str_key column);
    // The same cell, read from the row's kept file content without making
    // the row the cached one (a look at one cell of a row no one else
    // reads now); as get when the content is not kept or not in the
    // binary form.
    str peek(int row, str_key column);
    void get_row_map(int row, std::map<str, str>& out);
    void set(int row, str_key column, const str& value, bool save);
    // Every declared column the map names; the row file is not written.
    void set_row_map(int row, const std::map<str, str>& cells);
    void save_row(int row);
    // save_row(row) and delete_row(old) for a record table at its limit:
    // when row was given out by new_record_row (or new_row) and has no file
    // yet, old's file becomes its file, written over and renamed, instead
    // of leaving as a spare while another is renamed to row's name.
    void save_row_deleting(int row, int old);
    // The new row's number; 0 (logged) when the numbers are used up.
    int new_row(bool save);
    // As new_row(false), for a row whose cells are all set before its one
    // save (a record): the row is marked unconfirmed in its bucket's log at
    // once, but its index records are logged by the save, each with the
    // value the row then holds, instead of empty now and again when set.
    int new_record_row();
    // A new record row holding the record's cells, written in one step:
    // its indexes take every indexed cell, its bucket log the records a
    // save of a row from new_record_row writes, and its file the same
    // content, without the row becoming the cached one (a later read takes
    // it from the content kept of its file). With replaced (a row of the
    // table, not 0) the record replaces that row as save_row_deleting does.
    // The new row's number; 0 (logged) when the numbers are used up. Without
    // a folder or while writes are blocked, the row is made as
    // new_record_row, set and save_row (or save_row_deleting) make it.
    int add_record(const large_record& record, int replaced = 0);
    str row_id(int row);
    void set_row_id(int row, const str& id);
    // The decimal number of the row holding the id, "" when none does.
    str row_by_id(const str& id) const;
    // Rebuilds every column index and every bucket file from the row files.
    void rebuild_index();
    // Writes what memory still holds for the disk: the rows kept for a
    // later save, a changed cached row and the index records pending for
    // each bucket (the orderly stop).
    void flush();
    // A row whose file could not be written (a full disk) keeps its content
    // here, read back from it while it waits, and is written again by each
    // later save of the table that works and by this call (the keep-alive
    // job, the orderly stop). The number still kept afterwards.
    int save_unsaved_rows();
    // Drops every row from memory without touching a file (the files were
    // replaced under the table: a restore); open brings it back.
    void forget_rows();
    bool row_unsaved(int row) const { return unsaved_contents.count(row) != 0; }
    int unsaved_row_count() const { return int(unsaved_contents.size()); }

    // ---- lookups ----
    int find_first(str_key c1, str_key v1) const;
    int find_first_2col(str_key c1, str_key v1, str_key c2, str_key v2) const;
    int find_first_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                        str_key v3) const;
    void select(resultset& out, str_key c1, str_key v1) const;
    void select_2col(resultset& out, str_key c1, str_key v1, str_key c2, str_key v2) const;
    void select_3col(resultset& out, str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                     str_key v3) const;
    resultset find_all(str_key c1, str_key v1) const;
    resultset find_all_2col(str_key c1, str_key v1, str_key c2, str_key v2) const;
    resultset find_all_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                            str_key v3) const;
    int count(str_key c1, str_key v1) const;
    int count_2col(str_key c1, str_key v1, str_key c2, str_key v2) const;
    int count_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                   str_key v3) const;
    int size() const { return int(all.size()); }
    resultset all_rows() const { return all; }
    void copy_all_rows(resultset& out) const { out = all; }

    // ---- walks ----
    // Over all rows: 0 at either end. next/previous step from the given row,
    // which need not exist any more.
    int first() const;
    int last() const;
    int next(int row) const;
    int previous(int row) const;
    // Over the rows that matched at the start; rows deleted since are
    // stepped over. A continue with a row that never matched gives 0.
    int first_match(large_table_walk& walk, str_key c1, str_key v1) const;
    int last_match(large_table_walk& walk, str_key c1, str_key v1) const;
    int first_match_2col(large_table_walk& walk, str_key c1, str_key v1, str_key c2,
                         str_key v2) const;
    int last_match_2col(large_table_walk& walk, str_key c1, str_key v1, str_key c2,
                        str_key v2) const;
    int first_match_3col(large_table_walk& walk, str_key c1, str_key v1, str_key c2, str_key v2,
                         str_key c3, str_key v3) const;
    // The highest row whose c1 is v1 and whose c2 is not empty, 0 when
    // none: a backward walk over the index's own rows, without a copy.
    int last_match_with(str_key c1, str_key v1, str_key c2);
    int next_match(const large_table_walk& walk, int row) const;
    int next_match_2col(const large_table_walk& walk, int row) const { return next_match(walk, row); }
    int previous_match(const large_table_walk& walk, int row) const;

    // ---- deletion and maintenance ----
    void delete_row(int row);
    void delete_rows(const resultset& rows);
    void clear();
    void delete_where(str_key c1, str_key v1);
    void delete_where_2col(str_key c1, str_key v1, str_key c2, str_key v2);
    // {"idx":next row,"size":rows,"col":columns,"lookup":{column:values,...}}
    str index_json() const;

private:
    str directory;
    int next_row = 0;
    int saved_next_row = 0;
    int logged_high_row = 0;     // the highest row a bucket log names, at open
    std::map<str, int, str_less> columns;
    // The columns in the map's (name) order, for the encoding of a row,
    // each with the head of its records in a row file (the name's length in
    // two bytes and the name) made once when it fits head (head_length 0
    // when it does not: the record is written from the name).
    struct ordered_column {
        const str* name = nullptr;
        int number = 0;
        int head_length = 0;
        unsigned char head[22] = {};
    };
    std::vector<ordered_column> columns_in_order;
    // The same numbers by the schema's name constants, looked at first.
    schema_column_slots named_columns;
    int cached_row = 0;
    std::vector<str> cached_cells;
    str cached_id;
    bool cached_dirty = false;   // cells set since the row was read or saved
    bool lazy_confirm = false;   // 'k' records wait for the next append
    std::map<int, column_index> indexes;
    // The same indexes by column number (null for a plain column): a cell's
    // read or write finds its index in one slot instead of a map search.
    std::vector<column_index*> index_of_column;
    column_index* index_of(int c) const
    {
        return c >= 0 && size_t(c) < index_of_column.size() ? index_of_column[size_t(c)] : nullptr;
    }
    resultset all;
    std::map<str, int> ids;      // id_key(id) -> row
    std::map<int, str> row_ids;  // row -> id, for the bucket rewrites
    std::map<int, index_bucket> buckets;
    std::vector<str> spare_files;  // files of the spare folder to write rows into
    // Rows whose file could not be written, with the content it is to get.
    std::map<int, str> unsaved_contents;
    int logged_save_error = 0;     // the cause of failed saves already logged
    bool saving_unsaved = false;
    int unsaved_new_row = 0;       // given out by new_row, no file written yet
    int unlogged_new_row = 0;      // given out by new_record_row, index not logged
    uint64_t changes = 0;          // change_count
    // The bucket whose pending records hold new records' index records
    // that wait (-1: none), and how many records wait there.
    int waiting_bucket = -1;
    int waiting_records = 0;
    // The columns of unlogged_new_row that no set reached do not hold the
    // empty value in their indexes yet (settle_new_record puts them there).
    mutable bool new_record_unsettled = false;
    // The bucket files appended to lately, kept open, the latest first: a
    // record's save appends to the newest bucket while the record limit's
    // delete that follows appends to the bucket of the oldest row.
    struct open_bucket {
        int fd = -1;
        int number = -1;
    };
    static constexpr int open_bucket_slots = 2;
    open_bucket open_buckets[open_bucket_slots];
    // Row file contents kept in memory; order holds (row, serial) in the
    // order kept, an entry whose serial no longer matches is stale.
    // ordered: the content is this table's own encoding (encode_cached_row
    // or encode_record): the id first, then each cell once, in name order.
    struct kept_content {
        str content;
        uint64_t serial = 0;
        bool ordered = false;
    };
    std::unordered_map<int, kept_content> contents;
    std::deque<std::pair<int, uint64_t>> content_order;
    int64_t content_bytes = 0;
    uint64_t content_serial = 0;

    str row_path(int row) const;
    str bucket_path(int bucket) const;
    bool writes_blocked() const;
    void load_row(int row);
    // Every cell of the cached row empty, one per declared column.
    void empty_cached_cells();
    void keep_content(int row, const str& content, bool ordered = false);
    void drop_content(int row);
    void drop_all_contents();
    bool write_row_file(int row, const str& content);
    // The save's last half: content (this table's own encoding) is in the
    // row's file.
    void row_file_written(int row, const str& content);
    // A save's writes of the row's new content: the bucket log first, then
    // the file (kept for a later save when either fails). With may_wait (a
    // new record of a table with lazy confirmation), the log may wait.
    void store_content(int row, const str& content, bool may_wait = false);
    // True when the index records of a new record in bucket b may wait.
    bool let_records_wait(int b);
    // The records that wait appended (before another bucket's append);
    // false when they could not be.
    bool write_waiting_records();
    // At opening: the rows of the row files that no log names, numbered
    // above every row the logs name.
    void take_unlogged_rows(std::vector<int>& rows);
    // The same for a new row's content that takes old's file (the second
    // half of save_row_deleting, once old's deletion is logged or not).
    void store_replacing(int row, int old, const str& content);
    void set_cell(int row, int c, const str& value, bool save);
    void keep_unsaved(int row, const str& content);
    int create_row_file(int row, const str& content, int made_ahead_fd = -1);
    void remove_row_file(int row);
    void take_spare_folder();
    bool take_row_file(int old, int row, const str& content);
    // The two ends of a new row's save that replaces old: old's file taken
    // over as row's (after take_row_file), or removed.
    void old_file_taken(int row, int old, const str& content);
    void old_file_removed(int old);
    str encode_cached_row() const;
    str encode_record(const large_record& record) const;
    bool log_deletion(int row);
    void end_deletion(int row);
    void write_back_cached_row();
    // row_exists for a cell's read or write: the cached row is asked no
    // further. A deletion ends its caching; the one row cached before it
    // is in the table, the new row being given out, reads empty either way
    // and is written by nobody until then.
    bool cell_row_exists(int row) const { return (row > 0 && row == cached_row) || row_exists(row); }
    void save_next_row();
    int give_out_row();
    // The next free number for a new row (a record row given out before and
    // not saved yet logged first); 0 (logged) when they are used up.
    int take_row_number();
    // With record, the row's indexed values are the record's.
    void log_new_row(int row, const large_record* record = nullptr);
    void settle_new_record() const;
    void index_set(column_index& index, int row, const str& value, bool log);
    void index_remove(column_index& index, int row);
    void join_all_rows(int row);
    void remember_id(int row, const str& id);
    void forget_id(int row);
    void log_position(index_bucket& bucket, int row, const str& column);
    void log_set(int row, const str& column, const str& value);
    void log_delete(int row);
    void mark_unconfirmed(index_bucket& bucket, int row);
    void confirm_row(int row);
    // With unnoted, an append is not noted to the syncer: *unnoted tells
    // the caller, whose note of a row file in the same folder covers it.
    bool flush_bucket(int bucket, bool* unnoted = nullptr);
    bool append_to_bucket(int bucket, const str& records);
    void close_bucket_file(int bucket);
    void close_bucket_files();
    bool rewrite_bucket(int bucket);
    void reconcile_unconfirmed();
    void read_index();
    void read_bucket_file(const str& path, int bucket);
    const resultset* condition_rows(str_key column, str_key value) const;
    int first_in(const resultset& set) const;
    int last_in(const resultset& set) const;
};
