// Large table lookups, walks, deletions and the index summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "db/large_table.h"
#include "db_fixture.h"
#include "large_table_fixture.h"

namespace {

using large_table_query_test = fast_dir_test;

// "t": a and c indexed, b plain; rows 1..n, all saved.
void make_rows(large_table& t, int n)
{
    t.add_column("a", true);
    t.add_column("b", false);
    t.add_column("c", true);
    t.open("t");
    for (int i = 0; i < n; i++)
        t.new_row(true);
}

std::string text(const resultset& rows)
{
    return to_std(rows.to_text());
}

}  // namespace

TEST_F(large_table_query_test, a_column_without_an_index_matches_nothing_silently)
{
    large_table t;
    make_rows(t, 3);
    t.set(2, "b", "x", true);
    capture_log();
    EXPECT_EQ(t.find_first("b", "x"), 0);
    EXPECT_EQ(t.count("b", "x"), 0);
    EXPECT_TRUE(t.find_all("b", "x").is_empty());
    EXPECT_EQ(t.find_first("zz", "x"), 0);
    EXPECT_TRUE(log_texts().empty());
}

TEST_F(large_table_query_test, two_conditions_intersect_their_row_sets)
{
    large_table t;
    make_rows(t, 12);
    for (int r : {3, 9, 12})
        t.set(r, "a", "x", false);
    for (int r : {9, 12})
        t.set(r, "c", "y", false);
    t.set(3, "a", "p", false);
    t.set(9, "c", "q", false);
    t.set(9, "a", "x", false);
    EXPECT_EQ(t.find_first_2col("a", "x", "c", "y"), 12);
    t.set(9, "c", "y", false);
    EXPECT_EQ(t.find_first_2col("a", "x", "c", "y"), 9);
    EXPECT_EQ(text(t.find_all_2col("a", "x", "c", "y")), "[9,12]");
    EXPECT_EQ(t.count_2col("a", "x", "c", "y"), 2);
    EXPECT_EQ(t.find_first_2col("a", "p", "c", "q"), 0);
    EXPECT_EQ(t.count("a", "x"), 2);
    EXPECT_EQ(t.find_first("a", "x"), 9);
}

TEST_F(large_table_query_test, undeclared_columns_in_counts_and_three_way_selects_are_logged)
{
    large_table t;
    make_rows(t, 2);
    capture_log();
    EXPECT_EQ(t.count_2col("zz", "1", "c", "2"), 0);
    EXPECT_TRUE(log_contains("Search in t for zz c is not implemented (set index)"));
    EXPECT_EQ(t.count_3col("a", "", "c", "", "zz", ""), 0);
    EXPECT_TRUE(log_contains("Search in t for a c zz is not implemented (set index)"));
    EXPECT_TRUE(t.find_all_3col("zz", "", "a", "", "c", "").is_empty());
    EXPECT_TRUE(log_contains("Search in t for zz a c is not implemented (set index)"));
    clear_log();
    EXPECT_EQ(t.count_3col("a", "", "b", "", "c", ""), 0);
    EXPECT_TRUE(log_texts().empty());
    EXPECT_EQ(t.count_3col("a", "", "c", "", "a", ""), 2);
    EXPECT_EQ(t.find_first_3col("a", "", "c", "", "a", ""), 1);
}

TEST_F(large_table_query_test, walks_over_all_rows_step_from_the_callers_row)
{
    large_table empty;
    make_rows(empty, 0);
    EXPECT_EQ(empty.first(), 0);
    EXPECT_EQ(empty.last(), 0);

    large_table t;
    make_rows(t, 5);
    t.delete_row(3);
    t.delete_row(4);
    EXPECT_EQ(t.first(), 1);
    EXPECT_EQ(t.last(), 5);
    EXPECT_EQ(t.next(2), 5);
    EXPECT_EQ(t.next(5), 0);
    EXPECT_EQ(t.previous(2), 1);
    EXPECT_EQ(t.previous(1), 0);
    // Deleting the row a walk stands on does not end the walk.
    t.delete_row(2);
    EXPECT_EQ(t.next(2), 5);
}

TEST_F(large_table_query_test, the_last_match_with_a_cell_set_steps_back_over_empty_and_deleted_rows)
{
    large_table t;
    make_rows(t, 8);
    // a: x on rows 1, 3, 4, 6, 7; b (plain) and c (indexed) set on some.
    for (int r : {1, 3, 4, 6, 7})
        t.set(r, "a", "x", true);
    t.set(1, "b", "one", true);
    t.set(3, "b", "three", true);
    t.set(4, "c", "four", true);
    t.set(6, "b", "six", true);
    t.set(8, "b", "eight", true);
    t.delete_row(6);
    struct query {
        const char* a;
        const char* cell;
        int row;
    };
    const query queries[] = {
        {"x", "b", 3},     // 7 has no b, 6 is deleted, 8 is not x
        {"x", "c", 4},     // through an indexed cell
        {"y", "b", 0},     // no row is y
        {"x", "nope", 0},  // no such column
    };
    for (const query& q : queries)
        EXPECT_EQ(t.last_match_with("a", q.a, q.cell), q.row) << q.a << " " << q.cell;
    // Reading plain cells moved the cached row; the rows are as they were.
    EXPECT_EQ(t.count("a", "x"), 4);
    EXPECT_EQ(t.get(1, "b"), "one");
}

TEST_F(large_table_query_test, a_match_walk_belongs_to_its_caller)
{
    large_table t;
    make_rows(t, 8);
    for (int r : {2, 4, 6, 8})
        t.set(r, "a", "even", false);
    for (int r : {1, 3, 5, 7})
        t.set(r, "a", "odd", false);

    large_table_walk even, odd;
    std::vector<int> seen;
    int e = t.first_match(even, "a", "even");
    int o = t.first_match(odd, "a", "odd");
    // Interleaved, each walk sees its own rows.
    while (e || o) {
        if (e) {
            seen.push_back(e);
            e = t.next_match(even, e);
        }
        if (o) {
            seen.push_back(o);
            o = t.next_match(odd, o);
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 1, 4, 3, 6, 5, 8, 7}));

    // A row that changes its value during the walk is still visited; a
    // deleted one is stepped over, and a delete does not end the walk.
    seen.clear();
    for (int r = t.first_match(even, "a", "even"); r; r = t.next_match(even, r)) {
        seen.push_back(r);
        if (r == 2) {
            t.set(4, "a", "odd", false);
            t.delete_row(6);
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 4, 8}));

    seen.clear();
    for (int r = t.last_match(odd, "a", "odd"); r; r = t.previous_match(odd, r))
        seen.push_back(r);
    EXPECT_EQ(seen, (std::vector<int>{7, 5, 4, 3, 1}));

    EXPECT_EQ(t.next_match(odd, 2), 0);
    EXPECT_EQ(t.previous_match(odd, 2), 0);
    large_table_walk both;
    t.set(5, "c", "k", false);
    t.set(7, "c", "k", false);
    EXPECT_EQ(t.first_match_2col(both, "a", "odd", "c", "k"), 5);
    EXPECT_EQ(t.next_match_2col(both, 5), 7);
    EXPECT_EQ(t.last_match_2col(both, "a", "odd", "c", "k"), 7);
    EXPECT_EQ(t.first_match_3col(both, "a", "odd", "c", "k", "c", "k"), 5);
}

TEST_F(large_table_query_test, delete_where_and_clear_remove_rows_files_and_buckets)
{
    large_table t;
    make_rows(t, 6);
    t.set_row_id(2, str("0000idoftwo!", 12));
    for (int r : {2, 3, 5})
        t.set(r, "a", "x", true);
    t.delete_where("a", "x");
    EXPECT_EQ(text(t.all_rows()), "[1,4,6]");
    EXPECT_EQ(t.count("a", "x"), 0);
    EXPECT_EQ(t.index_json(), "{\"idx\":7,\"size\":3,\"col\":3,\"lookup\":{\"a\":1,\"c\":1}}");
    EXPECT_FALSE(path_exists("t/2.xml"));
    // A deleted row's id names no row.
    EXPECT_EQ(t.row_by_id(str("0000idoftwo!", 12)), "");

    t.set(4, "c", "k", true);
    t.set(6, "c", "k", true);
    t.set(6, "a", "m", true);
    t.delete_where_2col("c", "k", "a", "m");
    EXPECT_EQ(text(t.all_rows()), "[1,4]");

    t.clear();
    EXPECT_EQ(t.size(), 0);
    // No row file is left; deleted rows' files may wait as hidden spares.
    std::vector<std::string> visible;
    for (const std::string& name : folder_names("t"))
        if (name[0] != '.')
            visible.push_back(name);
    EXPECT_EQ(visible, (std::vector<std::string>{"index", "index.txt"}));
    EXPECT_EQ(folder_names("t/index"), std::vector<std::string>{});
    EXPECT_EQ(t.new_row(false), 7);
}

TEST_F(large_table_query_test, the_index_summary_counts_values_per_indexed_column)
{
    {
        large_table t;
        t.add_column("domain", true);
        t.add_column("b", false);
        t.add_column("c", false);
        t.open("t");
        for (const char* d : {"a.com", "a.com", "b.com", "b.com"})
            t.set(t.new_row(false), "domain", d, true);
        EXPECT_EQ(t.index_json(), "{\"idx\":5,\"size\":4,\"col\":3,\"lookup\":{\"domain\":3}}");
    }
    large_table t;
    t.add_column("domain", true);
    t.add_column("b", false);
    t.add_column("c", false);
    t.open("t");
    EXPECT_EQ(t.index_json(), "{\"idx\":5,\"size\":4,\"col\":3,\"lookup\":{\"domain\":2}}");

    large_table plain;
    plain.add_column("x", false);
    plain.add_column("y", false);
    plain.open("plain");
    EXPECT_EQ(plain.index_json(), "{\"idx\":1,\"size\":0,\"col\":2,\"lookup\":{}}");
}
