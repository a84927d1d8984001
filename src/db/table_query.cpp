// The read-only queries of table: lowest and highest matching rows, all
// matching rows, counts, the prefix test, and stepping through rows and
// matches. A condition is byte equality of the whole cell. The first and
// count searches walk the smallest row set of their conditions' value
// indexes (find_all_2col and find_all_3col intersect them); without an index
// the rows are scanned in row order along the pages' links. Nothing here changes the table.
#include <cstring>

#include "db/table.h"
#include "core/run_mutexes.h"

bool table::resolve(condition* conditions, int n) const
{
    for (int i = 0; i < n; i++) {
        conditions[i].c = column_index(conditions[i].column);
        if (conditions[i].c < 0)
            return false;
    }
    return true;
}

bool table::matches(const table_row* r, const condition* conditions, int n) const
{
    for (int i = 0; i < n; i++)
        if (!conditions[i].value.equals(r->cells.get(conditions[i].c)))
            return false;
    return true;
}

// Visits every row in increasing (decreasing) row number until visit returns
// false.
template <typename Pages, typename Visit>
static void scan_up(Pages& pages, Visit visit)
{
    for (auto& [number, page] : pages)
        for (int s = page.first; s <= page.last; s = page.next[s])
            if (!visit(page.base + s, page.rows[s]))
                return;
}

template <typename Pages, typename Visit>
static void scan_down(Pages& pages, Visit visit)
{
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
        auto& page = it->second;
        for (int s = page.last; s >= page.first; s = page.prev[s])
            if (!visit(page.base + s, page.rows[s]))
                return;
    }
}

// The value index of the most selective indexed condition: its row set, or
// nullptr when no condition is indexed. *empty is set when an indexed value
// has no row at all (then nothing can match). Walking the smallest set and
// checking every condition finds the same rows, in the same order, as
// walking any other: a domain's thousand aliases need not be looked at to
// find one name.
const resultset* table::smallest_index_set(const condition* conditions, int n, int& driver, bool& empty) const
{
    const resultset* best = nullptr;
    empty = false;
    for (int i = 0; i < n; i++) {
        const value_index* index = index_of(conditions[i].c);
        if (index == nullptr)
            continue;
        const resultset* rows = index->find(conditions[i].value);
        if (rows == nullptr || rows->is_empty()) {
            empty = true;
            return nullptr;
        }
        if (best == nullptr || rows->size() < best->size()) {
            best = rows;
            driver = i;
        }
    }
    return best;
}

int table::first_where(const condition* conditions, int n, bool upward) const
{
    int driver = 0;
    bool empty = false;
    if (const resultset* set = smallest_index_set(conditions, n, driver, empty)) {
        const resultset& rows = *set;
        if (n == 1) {
            int row = upward ? rows.first_row() : rows.last_row();
            return row < 0 ? 0 : row;
        }
        for (int r = upward ? rows.first_row() : rows.last_row(); r >= 0;
             r = upward ? rows.row_after(r) : rows.row_before(r)) {
            const table_row* row = find_row(r);
            if (row && matches(row, conditions, n))
                return r;
        }
        return 0;
    }
    if (empty)
        return 0;
    int found = 0;
    auto visit = [&](int r, const table_row* row) {
        if (!matches(row, conditions, n))
            return true;
        found = r;
        return false;
    };
    if (upward)
        scan_up(pages, visit);
    else
        scan_down(pages, visit);
    return found;
}

int table::find_first(str_key c1, str_key v1) const
{
    condition k[] = {{c1, v1, 0}};
    return resolve(k, 1) ? first_where(k, 1, true) : 0;
}

int table::find_first_2col(str_key c1, str_key v1, str_key c2, str_key v2) const
{
    condition k[] = {{c1, v1, 0}, {c2, v2, 0}};
    return resolve(k, 2) ? first_where(k, 2, true) : 0;
}

int table::find_first_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                           str_key v3) const
{
    condition k[] = {{c1, v1, 0}, {c2, v2, 0}, {c3, v3, 0}};
    return resolve(k, 3) ? first_where(k, 3, true) : 0;
}

int table::find_first_4col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                           str_key v3, str_key c4, str_key v4) const
{
    condition k[] = {{c1, v1, 0}, {c2, v2, 0}, {c3, v3, 0}, {c4, v4, 0}};
    return resolve(k, 4) ? first_where(k, 4, true) : 0;
}

int table::first_match(str_key c1, str_key v1) const
{
    return find_first(c1, v1);
}

int table::first_match_2col(str_key c1, str_key v1, str_key c2, str_key v2) const
{
    return find_first_2col(c1, v1, c2, v2);
}

int table::first_match_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                            str_key v3) const
{
    return find_first_3col(c1, v1, c2, v2, c3, v3);
}

int table::last_match(str_key c1, str_key v1) const
{
    condition k[] = {{c1, v1, 0}};
    return resolve(k, 1) ? first_where(k, 1, false) : 0;
}

int table::last_match_2col(str_key c1, str_key v1, str_key c2, str_key v2) const
{
    condition k[] = {{c1, v1, 0}, {c2, v2, 0}};
    return resolve(k, 2) ? first_where(k, 2, false) : 0;
}

int table::last_match_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                           str_key v3) const
{
    condition k[] = {{c1, v1, 0}, {c2, v2, 0}, {c3, v3, 0}};
    return resolve(k, 3) ? first_where(k, 3, false) : 0;
}

// ---- stepping through matches ----

int table::step_match(int row, const int* cols, int n, bool upward) const
{
    const table_row* origin = find_row(row);
    if (origin == nullptr)
        return 0;
    auto same = [&](const table_row* r) {
        for (int i = 0; i < n; i++)
            if (r->cells.get(cols[i]) != origin->cells.get(cols[i]))
                return false;
        return true;
    };
    const value_index* index = index_of(cols[0]);
    if (index != nullptr) {
        const resultset* entry = index->find(origin->cells.get(cols[0]));
        if (entry == nullptr)
            return 0;
        const resultset& rows = *entry;
        for (int r = upward ? rows.row_after(row) : rows.row_before(row); r >= 0;
             r = upward ? rows.row_after(r) : rows.row_before(r)) {
            const table_row* candidate = find_row(r);
            if (candidate && same(candidate))
                return r;
        }
        return 0;
    }
    // Scan from the slot beside row in its page, then the pages beyond.
    auto page = pages.find(row / row_page_slots);
    int s = row % row_page_slots;
    if (upward) {
        for (int slot = s < page->second.last ? page->second.next[s] : row_page_slots; slot <= page->second.last;
             slot = page->second.next[slot])
            if (same(page->second.rows[slot]))
                return page->second.base + slot;
        for (auto it = std::next(page); it != pages.end(); ++it)
            for (int slot = it->second.first; slot <= it->second.last; slot = it->second.next[slot])
                if (same(it->second.rows[slot]))
                    return it->second.base + slot;
        return 0;
    }
    for (int slot = s > page->second.first ? page->second.prev[s] : -1; slot >= page->second.first;
         slot = page->second.prev[slot])
        if (same(page->second.rows[slot]))
            return page->second.base + slot;
    for (auto it = std::make_reverse_iterator(page); it != pages.rend(); ++it)
        for (int slot = it->second.last; slot >= it->second.first; slot = it->second.prev[slot])
            if (same(it->second.rows[slot]))
                return it->second.base + slot;
    return 0;
}

int table::next_match(int row, str_key c1) const
{
    int cols[] = {column_index(c1)};
    return cols[0] < 0 ? 0 : step_match(row, cols, 1, true);
}

int table::next_match_2col(int row, str_key c1, str_key c2) const
{
    int cols[] = {column_index(c1), column_index(c2)};
    return cols[0] < 0 || cols[1] < 0 ? 0 : step_match(row, cols, 2, true);
}

int table::next_match_3col(int row, str_key c1, str_key c2, str_key c3) const
{
    int cols[] = {column_index(c1), column_index(c2), column_index(c3)};
    return cols[0] < 0 || cols[1] < 0 || cols[2] < 0 ? 0 : step_match(row, cols, 3, true);
}

int table::previous_match(int row, str_key c1) const
{
    int cols[] = {column_index(c1)};
    return cols[0] < 0 ? 0 : step_match(row, cols, 1, false);
}

int table::previous_match_2col(int row, str_key c1, str_key c2) const
{
    int cols[] = {column_index(c1), column_index(c2)};
    return cols[0] < 0 || cols[1] < 0 ? 0 : step_match(row, cols, 2, false);
}

int table::previous_match_3col(int row, str_key c1, str_key c2, str_key c3) const
{
    int cols[] = {column_index(c1), column_index(c2), column_index(c3)};
    return cols[0] < 0 || cols[1] < 0 || cols[2] < 0 ? 0 : step_match(row, cols, 3, false);
}

// ---- sets and counts ----

void table::collect_where(resultset& out, const condition* conditions, int n) const
{
    scan_up(pages, [&](int r, const table_row* row) {
        if (matches(row, conditions, n))
            out.insert(r);
        return true;
    });
}

resultset table::all_where(const condition* conditions, int n) const
{
    resultset out;
    const value_index* index = index_of(conditions[0].c);
    if (index == nullptr) {
        collect_where(out, conditions, n);
        return out;
    }
    const resultset* entry = index->find(conditions[0].value);
    if (entry == nullptr)
        return out;
    if (n == 1)
        return *entry;
    // The rows of the first condition's set that exist and meet the others.
    const resultset& rows = *entry;
    for (int r = rows.first_row(); r >= 0; r = rows.row_after(r)) {
        const table_row* row = find_row(r);
        if (row != nullptr && matches(row, conditions + 1, n - 1))
            out.insert(r);
    }
    return out;
}

resultset table::find_all(str_key c1, str_key v1) const
{
    condition k[] = {{c1, v1, 0}};
    return resolve(k, 1) ? all_where(k, 1) : resultset();
}

int64_t table::find_all_into(str_key c1, str_key v1, int* out, int64_t room) const
{
    condition k[] = {{c1, v1, 0}};
    if (!resolve(k, 1))
        return 0;
    const value_index* index = index_of(k[0].c);
    if (index == nullptr)
        return all_where(k, 1).copy_rows(out, room);
    const resultset* entry = index->find(v1);
    return entry == nullptr ? 0 : entry->copy_rows(out, room);
}

resultset table::find_all_2col(str_key c1, str_key v1, str_key c2, str_key v2) const
{
    condition k[] = {{c1, v1, 0}, {c2, v2, 0}};
    if (!resolve(k, 2))
        return resultset();
    const value_index* i1 = index_of(k[0].c), *i2 = index_of(k[1].c);
    if (i1 != nullptr && i2 != nullptr) {
        const resultset *e1 = i1->find(v1), *e2 = i2->find(v2);
        resultset out;
        if (e1 != nullptr && e2 != nullptr)
            resultset_intersect_into(out, *e1, *e2);
        return out;
    }
    if (i1 == nullptr && i2 != nullptr) {
        condition mirrored[] = {k[1], k[0]};
        return all_where(mirrored, 2);
    }
    return all_where(k, 2);
}

resultset table::find_all_3col(str_key c1, str_key v1, str_key c2, str_key v2, str_key c3,
                               str_key v3) const
{
    condition k[] = {{c1, v1, 0}, {c2, v2, 0}, {c3, v3, 0}};
    if (!resolve(k, 3))
        return resultset();
    const value_index* i1 = index_of(k[0].c), *i2 = index_of(k[1].c), *i3 = index_of(k[2].c);
    if (i1 != nullptr && i2 != nullptr && i3 != nullptr) {
        const resultset *e1 = i1->find(v1), *e2 = i2->find(v2), *e3 = i3->find(v3);
        resultset out;
        if (e1 != nullptr && e2 != nullptr && e3 != nullptr)
            resultset_intersect3_into(out, *e1, *e2, *e3);
        return out;
    }
    return all_where(k, 3);
}

resultset table::find_all_not_equal(str_key c1, str_key v1) const
{
    resultset out;
    int c = column_index(c1);
    if (c < 0)
        return out;
    scan_up(pages, [&](int r, const table_row* row) {
        if (!v1.equals(row->cells.get(c)))
            out.insert(r);
        return true;
    });
    return out;
}

resultset table::all_rows() const
{
    resultset out;
    scan_up(pages, [&](int r, const table_row*) {
        out.insert(r);
        return true;
    });
    return out;
}

int table::count(str_key c1, str_key v1) const
{
    ctrl_run_mutex.must_own("count", 1);
    srv_run_mutex.must_not_own("count", 2);
    condition k[] = {{c1, v1, 0}};
    if (!resolve(k, 1))
        return 0;
    const value_index* index = index_of(k[0].c);
    if (index != nullptr) {
        const resultset* entry = index->find(v1);
        return entry == nullptr ? 0 : int(entry->size());
    }
    int n = 0;
    scan_up(pages, [&](int, const table_row* row) {
        n += matches(row, k, 1);
        return true;
    });
    return n;
}

int table::count_2col(str_key c1, str_key v1, str_key c2, str_key v2) const
{
    ctrl_run_mutex.must_own("count", 1);
    condition k[] = {{c1, v1, 0}, {c2, v2, 0}};
    if (!resolve(k, 2))
        return 0;
    int n = 0, driver = 0;
    bool empty = false;
    if (const resultset* set = smallest_index_set(k, 2, driver, empty)) {
        const resultset& rows = *set;
        const condition& other = k[1 - driver];
        for (int r = rows.first_row(); r >= 0; r = rows.row_after(r)) {
            const table_row* row = find_row(r);
            n += row != nullptr && matches(row, &other, 1);
        }
        return n;
    }
    if (empty)
        return 0;
    scan_up(pages, [&](int, const table_row* row) {
        n += matches(row, k, 2);
        return true;
    });
    return n;
}

static bool has_prefix(const str& cell, str_key prefix)
{
    return str_key(cell).starts_with(prefix);
}

bool table::exists_with_prefix(str_key c1, str_key v1, str_key c2, str_key prefix) const
{
    condition k[] = {{c1, v1, 0}, {c2, prefix, 0}};
    if (!resolve(k, 2))
        return false;
    int pc = k[1].c;
    const value_index* index = index_of(k[0].c);
    if (index != nullptr) {
        const resultset* entry = index->find(v1);
        if (entry == nullptr)
            return false;
        const resultset& rows = *entry;
        for (int r = rows.first_row(); r >= 0; r = rows.row_after(r)) {
            const table_row* row = find_row(r);
            if (row && has_prefix(row->cells.get(pc), prefix))
                return true;
        }
        return false;
    }
    bool found = false;
    scan_up(pages, [&](int, const table_row* row) {
        found = matches(row, k, 1) && has_prefix(row->cells.get(pc), prefix);
        return !found;
    });
    return found;
}

// ---- stepping over row numbers ----

int table::row_count() const
{
    int n = 0;
    for (const auto& [number, page] : pages)
        n += page.count;
    return n;
}

int table::first() const
{
    ctrl_run_mutex.must_own("first", 1);
    if (pages.empty())
        return 0;
    const row_page& page = pages.begin()->second;
    return page.base + page.first;
}

int table::last() const
{
    if (pages.empty())
        return 0;
    const row_page& page = pages.rbegin()->second;
    return page.base + page.last;
}

int table::next(int row) const
{
    if (row < 0)
        return 0;
    auto it = pages.find(row / row_page_slots);
    if (it == pages.end())
        return 0;
    const row_page& page = it->second;
    int s = row % row_page_slots;
    if (s < page.first)
        return page.base + page.first;
    if (s < page.last)
        return page.base + page.next[s];
    ++it;
    return it == pages.end() ? 0 : it->second.base + it->second.first;
}

int table::previous(int row) const
{
    if (row < 0)
        return 0;
    auto it = pages.find(row / row_page_slots);
    if (it == pages.end())
        return 0;
    const row_page& page = it->second;
    int s = row % row_page_slots;
    if (s > page.last)
        return page.base + page.last;
    if (s > page.first)
        return page.base + page.prev[s];
    if (it == pages.begin())
        return 0;
    --it;
    return it->second.base + it->second.last;
}

std::vector<str> table::column_names() const
{
    std::vector<str> names;
    for (const auto& [column, c] : columns)
        if (!column.is_empty())
            names.push_back(column);
    return names;
}
