// The data model of table: pages of row slots, cells, value indexes and ids.
// The file side is in row_file.cpp, the queries in table_query.cpp, the bulk
// operations in table_bulk.cpp.
#include "db/table.h"

#include <algorithm>
#include <cstdlib>

#include "core/format.h"
#include "core/log.h"
#include "core/hooks.h"
#include "core/run_mutexes.h"
#include "db/replication_flag.h"

// ---- row pages ----
//
// Within a page, next[i] is the lowest occupied slot above i and prev[i] the
// highest below i, for every i between first and last; adding or removing a
// slot rewrites the links of the gap around it.

void row_page::add_slot(int s)
{
    int c = count;
    count = int16_t(c + 1);
    if (c == 0) {
        first = last = int16_t(s);
        next[s] = int16_t(s + 1);
        prev[s] = int16_t(s - 1);
    } else if (s < first) {
        for (int j = s; j < first; j++)
            next[j] = first;
        for (int i = s + 1; i <= first; i++)
            prev[i] = int16_t(s);
        first = int16_t(s);
        prev[s] = int16_t(s - 1);
    } else if (s > last) {
        for (int i = last; i < s; i++)
            next[i] = int16_t(s);
        int old_last = last;
        for (int i = old_last + 1; i <= s; i++)
            prev[i] = int16_t(old_last);
        last = int16_t(s);
        next[s] = int16_t(s + 1);
    } else {
        for (int i = prev[s]; i < s; i++)
            next[i] = int16_t(s);
        for (int i = s + 1; i <= next[s]; i++)
            prev[i] = int16_t(s);
    }
}

void row_page::remove_slot(int s)
{
    count = int16_t(count - 1);
    if (count == 0) {
        first = row_page_slots;
        last = 0;
    } else if (s == first) {
        first = next[s];
    } else if (s == last) {
        last = prev[s];
    } else {
        int b = prev[s], c = next[s];
        for (int i = s + 1; i <= c; i++)
            prev[i] = int16_t(b);
        for (int i = b; i < s; i++)
            next[i] = int16_t(c);
    }
}

// ---- value indexes ----

value_index::~value_index()
{
    clear();
    for (int i = 0; i < spare_entries_held; i++)
        delete spare_entries[i];
}

void value_index::link(indexed_value* entry)
{
    if (entry_count >= buckets.size()) {
        // Twice as many buckets (eight at first), the entries moved by the
        // hashes they hold.
        const size_t count = buckets.empty() ? 8 : buckets.size() * 2;
        std::vector<indexed_value*> old(count, nullptr);
        old.swap(buckets);
        bucket_shift = 64 - __builtin_ctzll(uint64_t(count));
        for (indexed_value* head : old) {
            while (head != nullptr) {
                indexed_value* next = head->next;
                indexed_value*& bucket = buckets[bucket_of(head->hash)];
                head->next = bucket;
                bucket = head;
                head = next;
            }
        }
    }
    indexed_value*& bucket = buckets[bucket_of(entry->hash)];
    entry->next = bucket;
    bucket = entry;
    entry_count++;
}

void value_index::unlink(indexed_value* entry)
{
    indexed_value** at = &buckets[bucket_of(entry->hash)];
    while (*at != entry)
        at = &(*at)->next;
    *at = entry->next;
    entry->next = nullptr;
    entry_count--;
}

// Most values written are new ones (a Call-ID, a port, a number): a kept
// entry takes the value's text, so that a new value allocates nothing.
indexed_value* value_index::entry_of(const str& value)
{
    const size_t hash = str_hash()(value);
    if (indexed_value* held = lookup(value, hash))
        return held;
    indexed_value* entry;
    if (spare_entries_held > 0) {
        entry = spare_entries[--spare_entries_held];
        spare_entries[spare_entries_held] = nullptr;
    } else {
        entry = new indexed_value;
    }
    entry->value = value;
    entry->hash = hash;
    link(entry);
    return entry;
}

void value_index::drop(indexed_value* entry)
{
    if (last_found == entry)
        last_found = nullptr;
    unlink(entry);
    if (spare_entries_held < spare_entry_count)
        spare_entries[spare_entries_held++] = entry;
    else
        delete entry;
}

void value_index::settle_new_empty_rows() const
{
    for (int i = 0; i < new_empty_count; i++)
        empty_rows.insert(new_empty[i]);
    new_empty_count = 0;
}

void value_index::add_empty(int row)
{
    if (new_empty_count == new_empty_slots)
        settle_new_empty_rows();
    new_empty[new_empty_count++] = row;
}

void value_index::remove_empty(int row)
{
    // The row written or deleted is nearly always the newest listed.
    for (int i = new_empty_count - 1; i >= 0; i--) {
        if (new_empty[i] == row) {
            new_empty[i] = new_empty[--new_empty_count];
            return;
        }
    }
    empty_rows.erase(row);
}

indexed_value* value_index::add(int row, const str& value)
{
    if (value.is_empty()) {
        add_empty(row);
        return nullptr;
    }
    indexed_value* entry = entry_of(value);
    entry->rows.insert(row);
    return entry;
}

void value_index::remove(int row, const str& value, indexed_value* held)
{
    if (value.is_empty()) {
        remove_empty(row);
        return;
    }
    indexed_value* entry = held != nullptr ? held : lookup(value, str_hash()(value));
    if (entry == nullptr)
        return;
    entry->rows.erase(row);
    if (entry->rows.is_empty())
        drop(entry);
}

// old != value. A set of this row alone becomes the set of value when value
// has none yet: the entry takes the new value and moves to its bucket, rows
// untouched (or the set of "" changes places with the new entry's empty
// one), instead of being emptied and filled again (a column of the one row
// of a value, a state that moves on, does this every time).
indexed_value* value_index::move(int row, const str& old, indexed_value* held, const str& value)
{
    if (value.is_empty()) {
        remove(row, old, held);
        add_empty(row);
        return nullptr;
    }
    if (old.is_empty()) {
        indexed_value* entry = entry_of(value);
        resultset& rows = entry->rows;
        for (int i = new_empty_count - 1; i >= 0; i--) {
            if (new_empty[i] == row) {
                new_empty[i] = new_empty[--new_empty_count];
                rows.insert(row);
                return entry;
            }
        }
        if (rows.is_empty() && empty_rows.size() == 1 && empty_rows.contains(row)) {
            std::swap(rows, empty_rows);
            return entry;
        }
        empty_rows.erase(row);
        rows.insert(row);
        return entry;
    }
    indexed_value* from = held != nullptr ? held : lookup(old, str_hash()(old));
    if (from != nullptr) {
        if (from->rows.size() == 1 && from->rows.contains(row)) {
            const size_t hash = str_hash()(value);
            if (indexed_value* to = lookup(value, hash)) {
                // value has an entry already: the row joins it, and the
                // old one is kept aside with its set emptied.
                to->rows.insert(row);
                from->rows.erase(row);
                drop(from);
                return to;
            }
            if (last_found == from)
                last_found = nullptr;
            unlink(from);
            from->value = value;
            from->hash = hash;
            link(from);
            return from;
        }
        from->rows.erase(row);
        if (from->rows.is_empty())
            drop(from);
    }
    indexed_value* entry = entry_of(value);
    entry->rows.insert(row);
    return entry;
}

void value_index::clear()
{
    last_found = nullptr;
    for (indexed_value*& head : buckets) {
        while (head != nullptr) {
            indexed_value* next = head->next;
            delete head;
            head = next;
        }
    }
    entry_count = 0;
    empty_rows.clear();
    new_empty_count = 0;
}

str id_key(const str& id)
{
    return id.substr(4, 8) + id.left(4);
}

// ---- construction and declaration ----

table::table(bool persistent) : persistent(persistent) {}

table::~table()
{
    free_all_rows();
}

namespace {

using page_map = std::map<int, row_page>;

// The last pages emptied on this thread, kept out of their tables' maps
// for the next pages any table of the thread makes: their slots are all
// null again, so one goes back into a map without clearing its 1024 row
// pointers anew (the tables of calls and of legs each empty and refill
// their one page with every call). Per thread, as tables have no lock of
// their own.
constexpr int spare_page_count = 4;
thread_local page_map::node_type spare_pages[spare_page_count];
thread_local int spare_pages_held = 0;

page_map::iterator make_page(page_map& pages, int number)
{
    page_map::iterator it;
    if (spare_pages_held > 0) {
        page_map::node_type& spare = spare_pages[--spare_pages_held];
        spare.key() = number;
        it = pages.insert(std::move(spare)).position;
        spare = page_map::node_type();
    } else {
        it = pages.try_emplace(number).first;
    }
    it->second.base = number * row_page_slots;
    return it;
}

// page holds no row: every slot is null, as in a new page.
void drop_page(page_map& pages, page_map::iterator page)
{
    if (spare_pages_held < spare_page_count)
        spare_pages[spare_pages_held++] = pages.extract(page);
    else
        pages.erase(page);
}

}  // namespace

void table::free_all_rows()
{
    for (auto& [number, page] : pages)
        for (int s = page.first; s <= page.last; s = page.next[s])
            delete page.rows[s];
    pages.clear();
    unsaved_rows.clear();
}

void table::add_column(const str& column, bool indexed, bool encrypted)
{
    if (column.is_empty())
        return;
    auto known = columns.find(column);
    if (known == columns.end()) {
        int number = int(columns.size());
        if (number >= table_max_columns) {
            PBX_LOG(fac_general, 0, "Table %s has too many columns, not adding %s", format_arg_str(name),
                    format_arg_str(column));
            return;
        }
        columns.emplace(column, number);
        column_numbers.add(column, number);
        named_columns.remember(column, number);
        encrypted_columns.resize(columns.size(), false);
        encrypted_columns[number] = encrypted;
        if (indexed)
            rebuild_index(number);
        return;
    }
    int number = known->second;
    named_columns.remember(column, number);
    if (encrypted_columns.size() <= size_t(number))
        encrypted_columns.resize(number + 1, false);
    encrypted_columns[number] = encrypted;
    bool has_index = indexes.count(number) != 0;
    if (indexed && !has_index)
        rebuild_index(number);
    else if (!indexed && has_index) {
        indexes.erase(number);
        index_by_column[size_t(number)] = nullptr;
        // The cells keep no entry of the index gone.
        for (auto& [page_number, page] : pages)
            for (int s = page.first; s <= page.last; s = page.next[s])
                page.rows[s]->cells.set_entry(number, nullptr);
    }
}

void table::keep_in_memory(str_key column)
{
    const int c = column_index(column);
    if (c < 0)
        return;
    if (memory_columns.size() <= size_t(c))
        memory_columns.resize(size_t(c) + 1, false);
    memory_columns[size_t(c)] = true;
}

namespace {

// column_index and find_row over the table's parts, inline here: every
// cell access of the program comes through them.
inline int column_in(const schema_column_slots& named_columns, const column_text_index& column_numbers, str_key column)
{
    const int named = named_columns.find_at(column.name_place());
    return named >= 0 ? named : column_numbers.find(column);
}

inline table_row* row_in(const std::map<int, row_page>& pages, int row)
{
    if (row <= 0)
        return nullptr;
    const int number = row / row_page_slots;
    // Most tables keep all their rows on one page, the first, which the map
    // holds at hand: the walk down the tree is for the others.
    const auto first = pages.begin();
    if (first != pages.end() && first->first == number)
        return first->second.rows[row % row_page_slots];
    const auto page = pages.find(number);
    return page == pages.end() ? nullptr : page->second.rows[row % row_page_slots];
}

// What cell and get read.
inline const str& read_cell(const schema_column_slots& named_columns,
                            const column_text_index& column_numbers,
                            const std::map<int, row_page>& pages, int row, str_key column)
{
    const int c = column_in(named_columns, column_numbers, column);
    const table_row* r = c < 0 ? nullptr : row_in(pages, row);
    return r ? r->cells.get(c) : empty_str;
}

}  // namespace

bool table::is_encrypted(str_key column) const
{
    ctrl_run_mutex.must_own("is_encrypted", 1);
    int c = column_index(column);
    return c >= 0 && size_t(c) < encrypted_columns.size() && encrypted_columns[c];
}

void table::rebuild_index(int column)
{
    value_index& index = indexes[column];
    if (column >= 0) {
        if (index_by_column.size() <= size_t(column))
            index_by_column.resize(size_t(column) + 1, nullptr);
        index_by_column[size_t(column)] = &index;
    }
    index.clear();
    for (auto& [number, page] : pages) {
        for (int s = page.first; s <= page.last; s = page.next[s]) {
            row_cells& cells = page.rows[s]->cells;
            cells.set_entry(column, index.add(page.base + s, cells.get(column)));
        }
    }
}

void table::indexed_values(str_key column, std::vector<str>& out) const
{
    out.clear();
    const value_index* it = index_of(column_index(column));
    if (it == nullptr)
        return;
    out.reserve(it->size());
    it->each_value([&](const str& value, const resultset&) { out.push_back(value); });
    std::sort(out.begin(), out.end());
}

// ---- rows and cells ----

size_t row_cells::set(int c, const str& value, size_t columns, size_t reserve)
{
    const size_t i = size_t(c);
    if (i < slots.size() && slots[i] != 0) {
        values[slots[i] - 1u].text = value;
        return values.size();
    }
    if (i >= slots.size())
        slots.resize(i < columns ? columns : i + 1, 0);
    // Room for the hint at the first write, then about a quarter more at a
    // time: the pool's classes step by a quarter of a doubling, so a row
    // written one cell past its room does not take twice the block.
    if (values.size() == values.capacity()) {
        size_t room = values.size() + values.size() / 4 + 2;
        // value may be a cell of this row, which the growth moves and
        // frees: it is copied first.
        const str held(value);
        values.reserve(room < reserve ? reserve : room);
        values.emplace_back(held);
    } else {
        values.emplace_back(value);
    }
    slots[i] = uint16_t(values.size());
    return values.size();
}

table_row* table::find_row(int row) const
{
    return row_in(pages, row);
}

bool table::row_exists(int row) const
{
    return find_row(row) != nullptr;
}

const table_row& table::row_or_empty(int row) const
{
    static const table_row empty_row;
    const table_row* r = find_row(row);
    return r ? *r : empty_row;
}

uint64_t table::row_stamp(int row) const
{
    const table_row* r = find_row(row);
    return r ? r->stamp : 0;
}

table_row& table::get_or_create_row(int row)
{
    changes++;
    if (row <= 0 || row > table_max_row) {
        // Callers check the number first; a row outside the range here is a
        // broken invariant that would corrupt the page arithmetic.
        PBX_LOG(fac_general, 0, "Row %d out of range in table %s", format_arg_int(row), format_arg_str(name));
        std::abort();
    }
    int page_number = row / row_page_slots;
    auto it = pages.find(page_number);
    if (it == pages.end())
        it = make_page(pages, page_number);
    row_page& page = it->second;
    int s = row % row_page_slots;
    if (page.rows[s] == nullptr) {
        page.rows[s] = new table_row;
        page.add_slot(s);
    }
    // The caller writes the row's cells next (a creation, a read from its file).
    page.rows[s]->stamp = changes;
    return *page.rows[s];
}

const str& table::other_cell(int row, str_key column) const
{
    return read_cell(named_columns, column_numbers, pages, row, column);
}

void table::get_row_map(int row, std::map<str, str>& out) const
{
    out.clear();
    const table_row* r = find_row(row);
    if (r == nullptr)
        return;
    for (const auto& [column, c] : columns)
        out.emplace(column, r->cells.get(c));
}

void table::set(int row, str_key column, const str& value, save mode)
{
    const bool save_now = mode != save::later;
    const bool notify = mode == save::now_and_notify;
    changes++;
    int c = column_index(column);
    if (row == 0 || c < 0)
        return;
    if (table_row* r = find_row(row)) {
        r->stamp = changes;
        const str& old = r->cells.get(c);
        const bool same = old == value;
        const bool in_memory = size_t(c) < memory_columns.size() && memory_columns[size_t(c)];
        if (!r->dirty && !same && !in_memory)
            r->dirty = true;
        // The same text again leaves the cell and its index as they are
        // (a row's state is often written with what it holds); the row
        // still counts as written, and is still saved when asked.
        if (same) {
            if (save_now)
                save_row(row, notify);
            return;
        }
        // The old value leaves the index before it is overwritten, so that
        // no copy of it is made.
        value_index* index = index_of(c);
        indexed_value* entry = nullptr;
        if (index != nullptr)
            entry = index->move(row, old, r->cells.entry(c), value);
        // An absent cell stays absent when it is written "".
        if (&old != &empty_str || !value.is_empty())
            note_cells(r->cells.set(c, value, columns.size(), cells_hint));
        if (index != nullptr)
            r->cells.set_entry(c, entry);
        if (save_now)
            save_row(row, notify);
        return;
    }
    if (!auto_create) {
        PBX_LOG(fac_general, 2, "Writing to row %d which does not exist in table %s, ignoring request",
                format_arg_int(row), format_arg_str(name));
        return;
    }
    if (row < 0 || row > table_max_row) {
        PBX_LOG(fac_general, 2, "Row number %d is out of range in table %s, ignoring request", format_arg_int(row),
                format_arg_str(name));
        return;
    }
    if (row >= next_row) {
        next_row = row + 1;
        save_next_row();
    }
    table_row& r = get_or_create_row(row);
    if (!value.is_empty()) {
        r.dirty = true;
        note_cells(r.cells.set(c, value, columns.size(), cells_hint));
    }
    for (auto& [index_column, index] : indexes)
        r.cells.set_entry(index_column, index.add(row, r.cells.get(index_column)));
    if (save_now)
        save_row(row, notify);
}

void table::set_row_map(int row, const std::map<str, str>& cells, bool dirty)
{
    changes++;
    if (dirty)
        mark_dirty(row);
    for (const auto& [column, value] : cells)
        if (column_index(column) >= 0)
            set(row, column, value, save::later);
}

void table::set_unsaved(int row, str_key column, const str& value)
{
    changes++;
    table_row* r = find_row(row);
    if (r == nullptr)
        return;
    const bool was_dirty = r->dirty;
    set(row, column, value, save::later);
    r->dirty = was_dirty;
}

void table::mark_dirty(int row)
{
    if (table_row* r = find_row(row))
        r->dirty = true;
}

bool table::is_dirty(int row) const
{
    const table_row* r = find_row(row);
    return r && r->dirty;
}

int table::take_free_row()
{
    int row;
    do {
        if (next_row <= 0 || next_row > table_max_row) {
            PBX_LOG(fac_general, 0, "Table %s has no free row number left", format_arg_str(name));
            return 0;
        }
        row = next_row++;
    } while (row_exists(row) || row_file_damaged(row));
    return row;
}

int table::new_row(bool save)
{
    changes++;
    const int row = take_free_row();
    if (row == 0)
        return 0;
    table_row& r = get_or_create_row(row);
    if (save)
        r.dirty = true;
    save_next_row();
    for (auto& [column, index] : indexes)
        index.add(row, empty_str);
    if (save)
        save_row(row, true);
    return row;
}

int table::new_row_with_cells(std::initializer_list<new_cell> cells, std::initializer_list<new_cell> more, save mode)
{
    changes++;
    const int row = take_free_row();
    if (row == 0)
        return 0;
    table_row& r = get_or_create_row(row);
    save_next_row();
    for (const std::initializer_list<new_cell>* list : {&cells, &more}) {
        for (const new_cell& cell : *list) {
            changes++;
            const int c = column_index(cell.column);
            if (c < 0 || cell.value.is_empty())
                continue;
            if (!(size_t(c) < memory_columns.size() && memory_columns[size_t(c)]))
                r.dirty = true;
            note_cells(r.cells.set(c, cell.value, columns.size(), cells_hint));
        }
    }
    r.stamp = changes;
    for (auto& [column, index] : indexes)
        r.cells.set_entry(column, index.add(row, r.cells.get(column)));
    if (mode != save::later)
        save_row(row, mode == save::now_and_notify);
    return row;
}

void table::clear_row(int row)
{
    changes++;
    for (const auto& [column, c] : columns)
        set(row, column, str(), save::later);
    save_row(row, true);
}

void table::forget_id(int row, const str& id)
{
    if (id.is_empty())
        return;
    auto it = ids.find(id_key(id));
    if (it != ids.end() && it->second == row)
        ids.erase(it);
}

void table::delete_row(int row)
{
    changes++;
    table_row* r = find_row(row);
    if (r == nullptr)
        return;
    if (replication_enabled && persistent)
        hooks::row_deleted(name, row, r->id);
    for (auto& [column, index] : indexes)
        index.remove(row, r->cells.get(column), r->cells.entry(column));
    forget_id(row, r->id);
    auto page = pages.find(row / row_page_slots);
    int s = row % row_page_slots;
    delete r;
    page->second.rows[s] = nullptr;
    page->second.remove_slot(s);
    if (page->second.count == 0)
        drop_page(pages, page);
    save_row(row, true);
    save_next_row();
}

void table::delete_rows(const resultset& rows)
{
    resultset copy(rows);
    for (int r = copy.first_row(); r >= 0; r = copy.row_after(r))
        delete_row(r);
}

void table::clear()
{
    changes++;
    while (!pages.empty()) {
        row_page& page = pages.begin()->second;
        while (page.count > 0) {
            int s = page.first;
            delete page.rows[s];
            page.rows[s] = nullptr;
            page.remove_slot(s);
            save_row(page.base + s, true);
        }
        drop_page(pages, pages.begin());
    }
    for (auto& [column, index] : indexes)
        index.clear();
    ids.clear();
    next_row = 1;
    save_next_row();
}

str table::row_id(int row) const
{
    const table_row* r = find_row(row);
    return r ? r->id : str();
}

void table::set_row_id(int row, const str& id)
{
    table_row* r = find_row(row);
    if (r == nullptr)
        return;
    forget_id(row, r->id);
    r->id = id;
    if (!id.is_empty())
        ids[id_key(id)] = row;
    save_row(row, true);
}

str table::row_by_id(const str& id) const
{
    auto it = ids.find(id_key(id));
    if (it == ids.end())
        return str();
    return str(it->second, 0);
}
