// Differential test: random changes applied to a table and to an SQLite
// table (BINARY comparison of BLOB cells); after every step, and after a
// reload of the table from its files, every query form must give the SQL
// answer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "db/table.h"
#include "db_fixture.h"

namespace {

const char* const column_names[] = {"k1", "k2", "p1", "p2"};  // k: indexed, p: plain
constexpr int column_total = 4;
constexpr int highest_row = 2600;

// Few values, so that conditions often hold; they differ in case, in
// length by a prefix, in high bytes and in a NUL.
const std::vector<std::string> cell_values = {"",  "a",        "A",  "ab",  "abc", "b",
                                              "b", "\xff\x01", "ba", "9",   "10",  std::string("a\0", 2)};

class sql_model {
public:
    sql_model()
    {
        EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k1 BLOB NOT NULL, k2 BLOB NOT NULL, p1 BLOB NOT NULL, "
             "p2 BLOB NOT NULL)");
        for (const char* c : column_names)
            exec(std::string("CREATE INDEX i_") + c + " ON t(" + c + ")");
    }
    ~sql_model()
    {
        for (auto& [text, stmt] : statements)
            sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

    // Runs a query with blob and integer parameters; gives every row's
    // first column as an int64.
    std::vector<int64_t> ints(const std::string& sql, const std::vector<std::string>& blobs,
                              const std::vector<int64_t>& numbers = {})
    {
        sqlite3_stmt* stmt = prepared(sql);
        int i = 1;
        for (const std::string& b : blobs)
            sqlite3_bind_blob(stmt, i++, b.data() ? b.data() : "", int(b.size()), SQLITE_TRANSIENT);
        for (int64_t n : numbers)
            sqlite3_bind_int64(stmt, i++, n);
        std::vector<int64_t> out;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out.push_back(sqlite3_column_type(stmt, 0) == SQLITE_NULL ? 0 : sqlite3_column_int64(stmt, 0));
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        return out;
    }
    int64_t one(const std::string& sql, const std::vector<std::string>& blobs, const std::vector<int64_t>& numbers = {})
    {
        std::vector<int64_t> v = ints(sql, blobs, numbers);
        return v.empty() ? 0 : v[0];
    }
    std::string cell(int64_t row, int column)
    {
        sqlite3_stmt* stmt = prepared(std::string("SELECT ") + column_names[column] + " FROM t WHERE id = ?");
        sqlite3_bind_int64(stmt, 1, row);
        std::string out;
        if (sqlite3_step(stmt) == SQLITE_ROW)
            out.assign(static_cast<const char*>(sqlite3_column_blob(stmt, 0)) ? static_cast<const char*>(sqlite3_column_blob(stmt, 0)) : "",
                       size_t(sqlite3_column_bytes(stmt, 0)));
        sqlite3_reset(stmt);
        return out;
    }
    bool exists(int64_t row) { return one("SELECT count(*) FROM t WHERE id = ?", {}, {row}) != 0; }
    void insert_empty(int64_t row) { ints("INSERT INTO t VALUES(?, x'', x'', x'', x'')", {}, {row}); }
    void set(int64_t row, int column, const std::string& value)
    {
        ints(std::string("UPDATE t SET ") + column_names[column] + " = ? WHERE id = ?", {value}, {row});
    }
    void erase(int64_t row) { ints("DELETE FROM t WHERE id = ?", {}, {row}); }

private:
    sqlite3_stmt* prepared(const std::string& sql)
    {
        auto it = statements.find(sql);
        if (it != statements.end())
            return it->second;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        statements[sql] = stmt;
        return stmt;
    }
    sqlite3* db = nullptr;
    std::map<std::string, sqlite3_stmt*> statements;
};

std::vector<int64_t> rows_of(const resultset& s)
{
    std::vector<int64_t> out;
    for (auto it = s.cbegin(); it != s.cend(); ++it)
        out.push_back(*it);
    return out;
}

class differential : public db_test {
protected:
    std::mt19937 rng{20240601};
    sql_model sql;
    str names[column_total] = {str("k1"), str("k2"), str("p1"), str("p2")};
    int next_row = 1;  // what table::new_row tries first

    void declare(table& t)
    {
        t.add_column(names[0], true, false);
        t.add_column(names[1], true, false);
        t.add_column(names[2], false, false);
        t.add_column(names[3], false, false);
    }
    int pick_column() { return int(rng() % column_total); }
    const std::string& pick_value() { return cell_values[rng() % cell_values.size()]; }
    int pick_row() { return 1 + int(rng() % highest_row); }

    std::string where(const int* cols, int n) const
    {
        std::string w;
        for (int i = 0; i < n; i++)
            w += std::string(i ? " AND " : "") + column_names[cols[i]] + " = ?";
        return w;
    }

    // One random change, the same on both sides.
    void step(table& t)
    {
        bool save_now = rng() % 4 == 0;
        switch (rng() % 16) {
        case 0: case 1: case 2: {
            int row = t.new_row(save_now);
            int expected = next_row;
            while (sql.exists(expected))
                expected++;
            ASSERT_EQ(row, expected);
            next_row = expected + 1;
            sql.insert_empty(row);
            break;
        }
        case 3: case 4: case 5: case 6: case 7: case 8: {
            int row = rng() % 2 ? pick_row() : (t.size() ? t.last() : 1);
            int column = pick_column();
            const std::string& value = pick_value();
            t.set(row, names[column], from_std(value), save_now ? save::now : save::later);
            if (!sql.exists(row)) {
                sql.insert_empty(row);
                if (row >= next_row)
                    next_row = row + 1;
            }
            sql.set(row, column, value);
            break;
        }
        case 9: case 10: case 11: {
            int row = pick_row();
            t.delete_row(row);
            sql.erase(row);
            break;
        }
        case 12: {
            int row = pick_row();
            t.clear_row(row);
            // Clearing a missing row creates it (every cell written "").
            if (!sql.exists(row)) {
                sql.insert_empty(row);
                if (row >= next_row)
                    next_row = row + 1;
            }
            for (int c = 0; c < column_total; c++)
                sql.set(row, c, "");
            break;
        }
        case 13: {
            int c1 = pick_column(), c2 = pick_column();
            const std::string v1 = pick_value(), v2 = pick_value();
            if (rng() % 2) {
                t.delete_where(names[c1], from_std(v1));
                sql.ints(std::string("DELETE FROM t WHERE ") + column_names[c1] + " = ?", {v1});
            } else {
                t.delete_where_2col(names[c1], from_std(v1), names[c2], from_std(v2));
                int cols[] = {c1, c2};
                sql.ints("DELETE FROM t WHERE " + where(cols, 2), {v1, v2});
            }
            break;
        }
        case 14:
            if (rng() % 40 == 0) {
                t.clear();
                sql.exec("DELETE FROM t");
                next_row = 1;
            }
            break;
        case 15: {
            int row = pick_row();
            t.mark_dirty(row);
            t.save_row(row, false);
            break;
        }
        }
    }

    // Every query form with random arguments, against SQL.
    void check_queries(const table& t, int rounds)
    {
        ASSERT_EQ(t.size(), sql.one("SELECT count(*) FROM t", {}));
        ASSERT_EQ(t.first(), sql.one("SELECT min(id) FROM t", {}));
        ASSERT_EQ(t.last(), sql.one("SELECT max(id) FROM t", {}));
        ASSERT_EQ(rows_of(t.all_rows()), sql.ints("SELECT id FROM t ORDER BY id", {}));
        for (int round = 0; round < rounds; round++) {
            int cols[4] = {pick_column(), pick_column(), pick_column(), pick_column()};
            std::string v[4] = {pick_value(), pick_value(), pick_value(), pick_value()};
            str sv[4] = {from_std(v[0]), from_std(v[1]), from_std(v[2]), from_std(v[3])};
            const str* cn[4] = {&names[cols[0]], &names[cols[1]], &names[cols[2]], &names[cols[3]]};
            for (int n = 1; n <= 4; n++) {
                std::vector<std::string> args(v, v + n);
                std::string w = where(cols, n);
                int64_t lowest = sql.one("SELECT min(id) FROM t WHERE " + w, args);
                int64_t highest = sql.one("SELECT max(id) FROM t WHERE " + w, args);
                std::vector<int64_t> all = sql.ints("SELECT id FROM t WHERE " + w + " ORDER BY id", args);
                int64_t counted = int64_t(all.size());
                switch (n) {
                case 1:
                    ASSERT_EQ(t.find_first(*cn[0], sv[0]), lowest);
                    ASSERT_EQ(t.first_match(*cn[0], sv[0]), lowest);
                    ASSERT_EQ(t.last_match(*cn[0], sv[0]), highest);
                    ASSERT_EQ(t.count(*cn[0], sv[0]), counted);
                    ASSERT_EQ(rows_of(t.find_all(*cn[0], sv[0])), all);
                    ASSERT_EQ(rows_of(t.find_all_not_equal(*cn[0], sv[0])),
                              sql.ints(std::string("SELECT id FROM t WHERE ") + column_names[cols[0]] +
                                           " != ? ORDER BY id",
                                       args));
                    break;
                case 2:
                    ASSERT_EQ(t.find_first_2col(*cn[0], sv[0], *cn[1], sv[1]), lowest);
                    ASSERT_EQ(t.first_match_2col(*cn[0], sv[0], *cn[1], sv[1]), lowest);
                    ASSERT_EQ(t.last_match_2col(*cn[0], sv[0], *cn[1], sv[1]), highest);
                    ASSERT_EQ(t.count_2col(*cn[0], sv[0], *cn[1], sv[1]), counted);
                    ASSERT_EQ(rows_of(t.find_all_2col(*cn[0], sv[0], *cn[1], sv[1])), all);
                    break;
                case 3:
                    ASSERT_EQ(t.find_first_3col(*cn[0], sv[0], *cn[1], sv[1], *cn[2], sv[2]), lowest);
                    ASSERT_EQ(t.first_match_3col(*cn[0], sv[0], *cn[1], sv[1], *cn[2], sv[2]), lowest);
                    ASSERT_EQ(t.last_match_3col(*cn[0], sv[0], *cn[1], sv[1], *cn[2], sv[2]), highest);
                    ASSERT_EQ(rows_of(t.find_all_3col(*cn[0], sv[0], *cn[1], sv[1], *cn[2], sv[2])), all);
                    break;
                case 4:
                    ASSERT_EQ(t.find_first_4col(*cn[0], sv[0], *cn[1], sv[1], *cn[2], sv[2], *cn[3], sv[3]), lowest);
                    break;
                }
            }
            // The prefix test: condition 1 and a column 2 cell that begins with
            // the prefix (the first value's leading bytes).
            std::string prefix = v[1].substr(0, rng() % (v[1].size() + 1));
            bool has = sql.one(std::string("SELECT EXISTS(SELECT 1 FROM t WHERE ") + column_names[cols[0]] + " = ?1 AND " +
                              "length(" + column_names[cols[1]] + ") >= length(?2) AND (length(?2) = 0 OR substr(" +
                              column_names[cols[1]] + ", 1, length(?2)) = ?2))",
                          {v[0], prefix}) != 0;
            ASSERT_EQ(t.exists_with_prefix(*cn[0], sv[0], *cn[1], from_std(prefix)), has)
                << column_names[cols[0]] << "=" << hex(v[0]) << " prefix " << hex(prefix);

            // Stepping from a row number, existing or not.
            int row = rng() % 4 ? pick_row() : (t.size() ? t.first() : 1);
            int page_base = row / 1024 * 1024;
            bool page_held = sql.one("SELECT count(*) FROM t WHERE id >= ? AND id < ?", {},
                                     {page_base, page_base + 1024}) != 0;
            int64_t above = sql.one("SELECT min(id) FROM t WHERE id > ?", {}, {row});
            int64_t below = sql.one("SELECT max(id) FROM t WHERE id < ?", {}, {row});
            ASSERT_EQ(t.next(row), page_held ? above : 0) << row;
            ASSERT_EQ(t.previous(row), page_held ? below : 0) << row;

            // Stepping through matches from an existing row.
            if (t.size() == 0)
                continue;
            int from = rng() % 2 ? int(above ? above : t.first()) : t.last();
            for (int n = 1; n <= 3; n++) {
                std::string same;
                std::vector<std::string> refs;
                for (int i = 0; i < n; i++) {
                    same += std::string(" AND ") + column_names[cols[i]] + " = ?";
                    refs.push_back(sql.cell(from, cols[i]));
                }
                int64_t want_up = sql.one("SELECT min(id) FROM t WHERE 1" + same + " AND id > ?", refs, {from});
                int64_t want_down = sql.one("SELECT max(id) FROM t WHERE 1" + same + " AND id < ?", refs, {from});
                switch (n) {
                case 1:
                    ASSERT_EQ(t.next_match(from, *cn[0]), want_up);
                    ASSERT_EQ(t.previous_match(from, *cn[0]), want_down);
                    break;
                case 2:
                    ASSERT_EQ(t.next_match_2col(from, *cn[0], *cn[1]), want_up);
                    ASSERT_EQ(t.previous_match_2col(from, *cn[0], *cn[1]), want_down);
                    break;
                case 3:
                    ASSERT_EQ(t.next_match_3col(from, *cn[0], *cn[1], *cn[2]), want_up);
                    ASSERT_EQ(t.previous_match_3col(from, *cn[0], *cn[1], *cn[2]), want_down);
                    break;
                }
            }
        }
    }

    void check_cells(const table& t)
    {
        for (int64_t row : sql.ints("SELECT id FROM t ORDER BY id", {}))
            for (int c = 0; c < column_total; c++)
                ASSERT_EQ(to_std(t.get(int(row), names[c])), sql.cell(row, c)) << "row " << row;
    }
};

}  // namespace

TEST_F(differential, random_changes_match_sqlite_before_and_after_reload)
{
    table t(true);
    declare(t);
    t.load(str("diff"));
    for (int i = 1; i <= 3000; i++) {
        step(t);
        ASSERT_NO_FATAL_FAILURE(check_queries(t, 1)) << "after step " << i;
        if (i % 1000 != 0)
            continue;
        // Save what is still dirty, and the rows that were never saved (made
        // clean, without a file), then read everything back from the files.
        for (int r = t.first(); r != 0; r = t.next(r)) {
            if (!path_exists("diff/" + std::to_string(r) + ".xml"))
                t.mark_dirty(r);
            t.save_row(r, false);
        }
        table back(true);
        declare(back);
        back.load(str("diff"));
        ASSERT_EQ(back.get_next_row(), next_row);
        ASSERT_NO_FATAL_FAILURE(check_cells(back));
        ASSERT_NO_FATAL_FAILURE(check_queries(back, 40)) << "after reload at step " << i;
        ASSERT_NO_FATAL_FAILURE(check_cells(t));
    }
}
