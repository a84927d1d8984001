#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <set>

#include "db/table.h"
#include "db_fixture.h"

namespace {

const str c_name("name");
const str c_domain("domain");
const str c_note("note");

class table_model : public db_test {};

void declare(table& t)
{
    t.add_column(c_name, true, false);
    t.add_column(c_domain, true, false);
    t.add_column(c_note, false, false);
}

}  // namespace

TEST_F(table_model, new_rows_are_numbered_from_one)
{
    table t(false);
    declare(t);
    EXPECT_EQ(t.new_row(false), 1);
    EXPECT_EQ(t.new_row(false), 2);
    EXPECT_EQ(t.size(), 2);
    EXPECT_EQ(t.find_first(c_name, str()), 1);
}

TEST_F(table_model, a_row_made_with_its_cells_reads_and_is_found_as_one_made_and_set)
{
    // The same cells through new_row and a set each, in one step, and in one
    // step from two lists: the rows, their index entries and their dirty
    // marks agree.
    struct case_of {
        const char* name;
        const char* name_value;  // "" leaves the cell absent
        const char* note;
    };
    for (const case_of& c : {case_of{"all cells", "alice", "hello"}, case_of{"an empty indexed cell", "", "note"},
                             case_of{"nothing but the empty", "", ""}}) {
        SCOPED_TRACE(c.name);
        table set_each(false);
        table at_once(false);
        table from_two(false);
        declare(set_each);
        declare(at_once);
        declare(from_two);
        // A row already there, holding the same domain.
        for (table* t : {&set_each, &at_once, &from_two})
            t->set(t->new_row(false), c_domain, str("d1"), save::later);
        const int one = set_each.new_row(false);
        set_each.set(one, c_name, str(c.name_value), save::later);
        set_each.set(one, c_domain, str("d1"), save::later);
        set_each.set(one, c_note, str(c.note), save::later);
        const str name_value(c.name_value), domain("d1"), note(c.note), ignored("x");
        const int two = at_once.new_row_with_cells(
            {{c_name, name_value}, {c_domain, domain}, {c_note, note}, {"undeclared", ignored}}, save::later);
        ASSERT_EQ(two, one);
        ASSERT_EQ(from_two.new_row_with_cells({{c_name, name_value}},
                                              {{c_domain, domain}, {c_note, note}, {"undeclared", ignored}}, save::later),
                  one);
        for (table* t : {&set_each, &at_once, &from_two}) {
            EXPECT_EQ(t->get(two, c_name), str(c.name_value));
            EXPECT_EQ(t->get(two, c_note), str(c.note));
            EXPECT_EQ(t->count(c_domain, "d1"), 2);
            EXPECT_EQ(t->find_first(c_name, str(c.name_value)), *c.name_value ? two : 1);
            EXPECT_EQ(t->count(c_name, ""), *c.name_value ? 1 : 2);
            EXPECT_EQ(t->is_dirty(two), true);
            EXPECT_GT(t->row_stamp(two), 0u);
        }
        EXPECT_EQ(to_std(at_once.index_json()), to_std(set_each.index_json()));
        EXPECT_EQ(to_std(from_two.index_json()), to_std(set_each.index_json()));
        EXPECT_EQ(at_once.new_row(false), set_each.new_row(false));
        EXPECT_EQ(from_two.new_row(false), two + 1);
    }
}

TEST_F(table_model, set_on_a_missing_row_creates_it_and_moves_next_row)
{
    table t(false);
    declare(t);
    t.set(10, c_name, str("x"), save::later);
    EXPECT_TRUE(t.row_exists(10));
    EXPECT_TRUE(t.is_dirty(10));
    EXPECT_EQ(t.get(10, c_name), str("x"));
    EXPECT_EQ(t.get(10, c_domain), str());
    EXPECT_EQ(t.find_first(c_domain, str()), 10);
    EXPECT_EQ(t.new_row(false), 11);
}

TEST_F(table_model, setting_a_held_value_leaves_a_clean_row_clean)
{
    table t(false);
    declare(t);
    int r = t.new_row(false);
    t.set(r, c_name, str(), save::later);
    EXPECT_FALSE(t.is_dirty(r));
    t.set(r, c_name, str("a"), save::later);
    EXPECT_TRUE(t.is_dirty(r));
}

// A cell written with another cell of its own row, at the moment the row's
// values have to grow for it: the value is read before they move.
TEST_F(table_model, a_cell_takes_the_value_of_another_cell_of_its_row_while_the_row_grows)
{
    table t(false);
    declare(t);
    const int r = t.new_row(false);
    t.set(r, c_name, str("first value of the row, long enough to own its bytes"), save::later);
    t.set(r, c_domain, str("second value of the row"), save::later);
    t.set(r, c_note, t.cell(r, c_name), save::later);
    EXPECT_EQ(t.get(r, c_note), str("first value of the row, long enough to own its bytes"));
    EXPECT_EQ(t.get(r, c_name), str("first value of the row, long enough to own its bytes"));
    EXPECT_EQ(t.get(r, c_domain), str("second value of the row"));
    EXPECT_EQ(t.find_first(c_name, str("first value of the row, long enough to own its bytes")), r);
}

TEST_F(table_model, writing_to_a_missing_row_without_auto_create_is_logged)
{
    capture_log();
    table t(false);
    declare(t);
    t.disable_auto_create();
    t.load(str("cobjs"));
    t.set(5, c_name, str("x"), save::now_and_notify);
    EXPECT_FALSE(t.row_exists(5));
    EXPECT_EQ(t.size(), 0);
    EXPECT_TRUE(log_contains("Writing to row 5 which does not exist in table cobjs, ignoring request"));
}

TEST_F(table_model, row_numbers_out_of_range_are_refused)
{
    capture_log();
    table t(false);
    declare(t);
    t.load(str("users"));
    for (int row : {-1, -1025, table_max_row + 1, 2147483647}) {
        t.set(row, c_name, str("x"), save::later);
        EXPECT_FALSE(t.row_exists(row));
    }
    EXPECT_EQ(t.size(), 0);
    EXPECT_EQ(t.get_next_row(), 1);
    EXPECT_TRUE(log_contains("Row number -1 is out of range in table users, ignoring request"));
    EXPECT_TRUE(log_contains("Row number 2147483647 is out of range in table users, ignoring request"));
    // The highest row is fine; after it the numbers are used up.
    t.set(table_max_row, c_name, str("top"), save::later);
    EXPECT_EQ(t.get(table_max_row, c_name), str("top"));
    EXPECT_EQ(t.get_next_row(), table_max_row + 1);
    EXPECT_EQ(t.new_row(false), 0);
    EXPECT_TRUE(log_contains("Table users has no free row number left"));
    EXPECT_EQ(t.next(table_max_row), 0);
    EXPECT_EQ(t.last(), table_max_row);
}

TEST_F(table_model, rows_either_side_of_a_page_boundary)
{
    table t(false);
    declare(t);
    t.set(1023, c_name, str("a"), save::later);
    t.set(1024, c_name, str("b"), save::later);
    t.set(5000, c_name, str("c"), save::later);
    EXPECT_EQ(t.next(1023), 1024);
    EXPECT_EQ(t.previous(1024), 1023);
    t.delete_row(1024);
    EXPECT_FALSE(t.row_exists(1024));
    EXPECT_EQ(t.next(1023), 5000);
    EXPECT_EQ(t.previous(5000), 1023);
    // The page of 1024 is gone, so a step from it finds nothing.
    EXPECT_EQ(t.next(1024), 0);
}

TEST_F(table_model, adding_columns_to_a_table_with_rows)
{
    table t(false);
    t.add_column(c_name, false, false);
    int r = t.new_row(false);
    t.set(r, c_name, str("n"), save::later);
    t.add_column(c_domain, false, false);
    EXPECT_EQ(t.get(r, c_domain), str());
    std::map<str, str> cells;
    t.get_row_map(r, cells);
    EXPECT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[c_domain], str());
    EXPECT_EQ(t.index_json(), str("{\"idx\":2,\"size\":1,\"col\":2,\"lookup\":{}}"));
    t.add_column(c_name, true, false);
    EXPECT_EQ(t.index_json(), str("{\"idx\":2,\"size\":1,\"col\":2,\"lookup\":{\"name\":1}}"));
    std::vector<str> values;
    t.indexed_values(c_name, values);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], str("n"));
    t.add_column(c_name, false, false);
    EXPECT_EQ(t.index_json(), str("{\"idx\":2,\"size\":1,\"col\":2,\"lookup\":{}}"));
    t.indexed_values(c_name, values);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(t.column_index(c_domain), 1);
    EXPECT_EQ(t.column_index(str("nope")), -1);
    t.add_column(str(), true, true);
    EXPECT_EQ(t.column_names().size(), 2u);
}

// Columns named by text: every declared name finds its own number, short
// or longer than the look-up keeps in place, given as a str or as a C
// string; names that differ in a byte, a length or a case find none.
TEST_F(table_model, columns_are_found_by_the_text_of_their_names)
{
    table t(false);
    std::vector<std::string> names;
    for (int i = 0; i < 700; i++)
        names.push_back((i % 7 == 0 ? "a_rather_long_column_name_" : "c") + std::to_string(i));
    for (const std::string& n : names)
        t.add_column(str(n.c_str()), n.size() % 3 == 0, false);
    for (size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(t.column_index(str(names[i].c_str())), int(i));
        EXPECT_EQ(t.column_index(names[i].c_str()), int(i));
    }
    const char* missing[] = {"", "c", "c7000", "C1", "c1 ", "a_rather_long_column_name_8",
                             "a_rather_long_column_name_78", "a_rather_long_column_name_7x"};
    for (const char* m : missing)
        EXPECT_EQ(t.column_index(m), -1) << m;
    // Declared again: the number stays.
    t.add_column(str("c1"), false, false);
    t.add_column(str("a_rather_long_column_name_7"), false, false);
    EXPECT_EQ(t.column_index("c1"), 1);
    EXPECT_EQ(t.column_index("a_rather_long_column_name_7"), 7);
    EXPECT_EQ(t.column_names().size(), names.size());
}

TEST_F(table_model, undeclared_columns_and_missing_rows_read_empty)
{
    table t(false);
    declare(t);
    int r = t.new_row(false);
    EXPECT_EQ(t.get(r, str("missing")), str());
    EXPECT_EQ(t.get(99, c_name), str());
    EXPECT_EQ(t.get(0, c_name), str());
    EXPECT_EQ(t.row_id(99), str());
    std::map<str, str> cells{{str("x"), str("y")}};
    t.get_row_map(99, cells);
    EXPECT_TRUE(cells.empty());
    t.set(r, str("missing"), str("x"), save::later);
    EXPECT_FALSE(t.is_dirty(r));
    EXPECT_FALSE(t.is_encrypted(str("missing")));
    t.mark_dirty(99);
    EXPECT_FALSE(t.row_exists(99));
    EXPECT_FALSE(t.row_exists(0));
    EXPECT_EQ(t.row_or_empty(99).cells.count(), 0u);
}

// Only the row file holds the cipher text: the cell reads plain from the
// table that wrote it and from one that loads the file again, while the
// file itself holds no trace of the plain value.
TEST_F(table_model, encrypted_columns_read_plain_in_memory)
{
    const str password("password");
    table t(true);
    t.add_column(password, false, true);
    t.add_column(c_note, false, false);
    t.load(str("trunks"));
    EXPECT_TRUE(t.is_encrypted(password));
    EXPECT_FALSE(t.is_encrypted(c_note));
    const int r = t.new_row(false);
    t.set(r, c_note, str("in the clear"), save::later);
    t.set(r, password, str("secret"), save::now);
    EXPECT_EQ(t.get(r, password), str("secret"));

    const std::string stored = read_whole("trunks/" + std::to_string(r) + ".xml");
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("secret"), std::string::npos) << stored;
    EXPECT_NE(stored.find("in the clear"), std::string::npos) << stored;
    EXPECT_EQ(parse_row_file(from_std(stored))[password], str("secret"));

    table again(true);
    again.add_column(password, false, true);
    again.add_column(c_note, false, false);
    again.load(str("trunks"));
    EXPECT_EQ(again.get(r, password), str("secret"));
    EXPECT_EQ(again.get(r, c_note), str("in the clear"));
}

TEST_F(table_model, set_row_map_clear_row_and_mark_dirty)
{
    table t(false);
    declare(t);
    int r = t.new_row(false);
    std::map<str, str> cells{{c_name, str("alice")}, {c_domain, str("1")}, {str("other"), str("z")}};
    t.set_row_map(r, cells, false);
    EXPECT_EQ(t.get(r, c_name), str("alice"));
    EXPECT_EQ(t.get(r, c_domain), str("1"));
    EXPECT_EQ(t.find_first(c_name, str("alice")), r);
    int r2 = t.new_row(false);
    t.set_row_map(r2, {}, true);
    EXPECT_TRUE(t.is_dirty(r2));
    t.clear_row(r);
    EXPECT_EQ(t.get(r, c_name), str());
    EXPECT_EQ(t.find_first(c_name, str("alice")), 0);
    EXPECT_EQ(t.count(c_name, str()), 2);
}

TEST_F(table_model, row_ids_stay_exact_through_deletes_and_reuse)
{
    table t(false);
    declare(t);
    int a = t.new_row(false);
    int b = t.new_row(false);
    str id_a("AAAAbbbbcccc"), id_b("BBBBddddeeee");
    t.set_row_id(a, id_a);
    t.set_row_id(b, id_b);
    EXPECT_EQ(t.row_by_id(id_a), str(a, 0));
    EXPECT_EQ(t.row_by_id(id_b), str(b, 0));
    EXPECT_EQ(t.row_by_id(str("nobodyhas")), str());
    EXPECT_EQ(t.row_id(a), id_a);
    // A new id replaces the old one in the map.
    str id_a2("AAAAzzzzcccc");
    t.set_row_id(a, id_a2);
    EXPECT_EQ(t.row_by_id(id_a), str());
    EXPECT_EQ(t.row_by_id(id_a2), str(a, 0));
    // A deleted row no longer answers, also when its number is used again.
    t.delete_row(a);
    EXPECT_EQ(t.row_by_id(id_a2), str());
    t.set(a, c_name, str("reused"), save::later);
    EXPECT_EQ(t.row_by_id(id_a2), str());
    EXPECT_EQ(t.row_id(a), str());
    t.clear();
    EXPECT_EQ(t.row_by_id(id_b), str());
    t.set_row_id(42, id_b);
    EXPECT_EQ(t.row_by_id(id_b), str());
}

TEST_F(table_model, a_row_stamp_moves_with_every_write_of_that_row_only)
{
    // Each step writes row a or b in some way; a's stamp must move exactly
    // when a was written (or deleted and made again), b's likewise.
    struct step {
        const char* what;
        void (*run)(table& t, int a, int b);
        bool a_moves;
        bool b_moves;
    };
    const step steps[] = {
        {"set a cell of a", [](table& t, int a, int) { t.set(a, c_name, str("x"), save::later); }, true, false},
        {"same value again", [](table& t, int a, int) { t.set(a, c_name, str("x"), save::later); }, true, false},
        {"unindexed cell of b", [](table& t, int, int b) { t.set(b, c_note, str("n"), save::later); }, false, true},
        {"set_unsaved on a", [](table& t, int a, int) { t.set_unsaved(a, c_note, str("m")); }, true, false},
        {"set_row_map on b", [](table& t, int, int b) { t.set_row_map(b, {{c_domain, str("2")}}, false); }, false,
         true},
        {"clear_row a", [](table& t, int a, int) { t.clear_row(a); }, true, false},
        {"undeclared column of a", [](table& t, int a, int) { t.set(a, str("none"), str("v"), save::later); },
         false, false},
        {"a new row", [](table& t, int, int) { t.new_row(false); }, false, false},
        {"delete a and make it again",
         [](table& t, int a, int) {
             t.delete_row(a);
             t.set(a, c_name, str("x"), save::later);
         },
         true, false},
    };
    table t(false);
    declare(t);
    const int a = t.new_row(false);
    const int b = t.new_row(false);
    EXPECT_NE(t.row_stamp(a), 0u);
    EXPECT_NE(t.row_stamp(a), t.row_stamp(b));
    EXPECT_EQ(t.row_stamp(999), 0u);
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        const uint64_t before_a = t.row_stamp(a), before_b = t.row_stamp(b);
        s.run(t, a, b);
        EXPECT_EQ(t.row_stamp(a) != before_a, s.a_moves);
        EXPECT_EQ(t.row_stamp(b) != before_b, s.b_moves);
    }
    t.delete_row(b);
    EXPECT_EQ(t.row_stamp(b), 0u);
}

TEST_F(table_model, delete_rows_and_clear)
{
    table t(false);
    declare(t);
    for (int i = 0; i < 5; i++)
        t.set(t.new_row(false), c_domain, str(i % 2 ? "odd" : "even"), save::later);
    resultset even = t.find_all(c_domain, str("even"));
    t.delete_rows(even);
    EXPECT_EQ(t.size(), 2);
    EXPECT_EQ(t.count(c_domain, str("even")), 0);
    EXPECT_EQ(even.size(), 3);
    t.clear();
    EXPECT_EQ(t.size(), 0);
    EXPECT_EQ(t.first(), 0);
    EXPECT_EQ(t.new_row(false), 1);
    EXPECT_EQ(t.count(c_domain, str("odd")), 0);
    EXPECT_EQ(t.count(c_domain, str()), 1);
}

TEST_F(table_model, page_links_follow_random_adds_and_deletes)
{
    table t(false);
    declare(t);
    std::set<int> model;
    std::mt19937 rng(7);
    for (int step = 0; step < 6000; step++) {
        int row = 1 + int(rng() % 3500);
        if (rng() % 3 == 0) {
            t.delete_row(row);
            model.erase(row);
        } else {
            t.set(row, c_note, str("x"), save::later);
            model.insert(row);
        }
        if (step % 300 != 0)
            continue;
        ASSERT_EQ(t.size(), int(model.size()));
        ASSERT_EQ(t.first(), model.empty() ? 0 : *model.begin());
        ASSERT_EQ(t.last(), model.empty() ? 0 : *model.rbegin());
        for (int r = 0; r <= 3600; r++) {
            bool page_held = model.lower_bound(r / 1024 * 1024) != model.end() &&
                             *model.lower_bound(r / 1024 * 1024) < (r / 1024 + 1) * 1024;
            auto up = model.upper_bound(r);
            int want_next = page_held ? (up == model.end() ? 0 : *up) : 0;
            auto down = model.lower_bound(r);
            int want_prev = page_held ? (down == model.begin() ? 0 : *std::prev(down)) : 0;
            ASSERT_EQ(t.next(r), want_next) << "row " << r;
            ASSERT_EQ(t.previous(r), want_prev) << "row " << r;
        }
    }
}

// A page emptied of its last row is used again for the next page made, by
// any table of the thread: rows of two tables, on pages emptied and refilled
// in any order, read what was last written and step to their neighbours,
// and a refilled page shows nothing of the rows it held before.
TEST_F(table_model, pages_emptied_and_made_again_across_tables)
{
    table tables[2] = {table(false), table(false)};
    for (table& t : tables)
        declare(t);
    const int rows[] = {1, 2, 1023, 1024, 2047, 5000, 67108863, 67108864, 100000000, table_max_row};
    std::map<int, std::string> models[2];
    std::mt19937 rng(11);
    for (int step = 0; step < 4000; step++) {
        const int which = int(rng() % 2);
        table& t = tables[which];
        std::map<int, std::string>& model = models[which];
        const int row = rows[rng() % std::size(rows)];
        if (rng() % 2 == 0) {
            t.delete_row(row);
            model.erase(row);
        } else {
            const std::string value = "v" + std::to_string(step);
            t.set(row, c_name, str(value.c_str()), save::later);
            model[row] = value;
        }
        ASSERT_EQ(t.size(), int(model.size()));
        ASSERT_EQ(t.first(), model.empty() ? 0 : model.begin()->first);
        ASSERT_EQ(t.last(), model.empty() ? 0 : model.rbegin()->first);
        for (int r : rows) {
            auto held = model.find(r);
            ASSERT_EQ(t.row_exists(r), held != model.end()) << "row " << r;
            ASSERT_EQ(t.get(r, c_name), str(held == model.end() ? "" : held->second.c_str())) << "row " << r;
            ASSERT_EQ(t.get(r, c_domain), str()) << "row " << r;
            if (held == model.end())
                continue;
            auto up = std::next(held);
            ASSERT_EQ(t.next(r), up == model.end() ? 0 : up->first) << "row " << r;
            ASSERT_EQ(t.previous(r), held == model.begin() ? 0 : std::prev(held)->first) << "row " << r;
        }
        if (!model.empty()) {
            ASSERT_EQ(t.find_first(c_name, str(model.begin()->second.c_str())), model.begin()->first);
        }
    }
    // Emptied whole, then a row made again: nothing of the old rows shows.
    tables[0].clear();
    tables[1].delete_rows(tables[1].all_rows());
    tables[1].set(1030, c_note, str("again"), save::later);
    for (int r : rows) {
        EXPECT_FALSE(tables[0].row_exists(r)) << "row " << r;
        EXPECT_EQ(tables[1].get(r, c_name), str()) << "row " << r;
    }
    EXPECT_EQ(tables[1].first(), 1030);
    EXPECT_EQ(tables[1].last(), 1030);
    EXPECT_EQ(tables[1].next(1030), 0);
}

static int callback_calls;
static int callback_row;
static void count_callback(const str&, int row)
{
    callback_calls++;
    callback_row = row;
}

TEST_F(table_model, change_callback_runs_on_save_with_notify)
{
    table t(true);
    declare(t);
    t.load(str("trunks"));
    t.set_change_callback(count_callback);
    callback_calls = 0;
    int r = t.new_row(true);
    EXPECT_EQ(callback_calls, 1);
    EXPECT_EQ(callback_row, r);
    t.set(r, c_name, str("x"), save::now);
    EXPECT_EQ(callback_calls, 1);
    t.set(r, c_name, str("y"), save::now_and_notify);
    EXPECT_EQ(callback_calls, 2);
    // A clean row: nothing written, the callback still runs.
    t.save_row(r, true);
    EXPECT_EQ(callback_calls, 3);
    t.save_row(0, true);
    EXPECT_EQ(callback_calls, 3);
    t.delete_row(r);
    EXPECT_EQ(callback_calls, 4);
    t.delete_row(r);
    EXPECT_EQ(callback_calls, 4);
}

// Each save mode of a cell write, on a new row and on a row that holds a
// value: whether the row file is written now and the change callback hears
// of the row.
TEST_F(table_model, save_modes_write_and_notify_as_they_say)
{
    struct mode_case {
        save mode;
        bool written;
        bool notified;
    };
    const mode_case cases[] = {
        {save::later, false, false},
        {save::now, true, false},
        {save::now_and_notify, true, true},
    };
    table t(true);
    declare(t);
    t.load(str("trunks"));
    t.set_change_callback(count_callback);
    int r = 0;
    for (const mode_case& m : cases) {
        for (const char* value : {"first", "second"}) {
            SCOPED_TRACE(std::to_string(int(m.mode)) + " " + value);
            if (std::strcmp(value, "first") == 0)
                r++;
            callback_calls = 0;
            t.set(r, c_name, str(value), m.mode);
            EXPECT_EQ(t.get(r, c_name), str(value));
            EXPECT_EQ(t.is_dirty(r), !m.written);
            const bool on_disk = path_exists("trunks/" + std::to_string(r) + ".xml");
            EXPECT_EQ(on_disk, m.written);
            if (on_disk) {
                EXPECT_NE(read_whole("trunks/" + std::to_string(r) + ".xml").find(value), std::string::npos);
            }
            EXPECT_EQ(callback_calls, m.notified ? 1 : 0);
            if (m.notified) {
                EXPECT_EQ(callback_row, r);
            }
        }
    }
}

// Columns named by text (literals, buffers) are found again by the text
// they spell: a buffer reused for another name, a name added later, and a
// new table in the place of one destroyed each find their own column.
TEST_F(table_model, columns_named_by_text_follow_the_text_and_the_table)
{
    std::optional<table> t;
    t.emplace(false);
    t->add_column(str("alpha"), false, false);
    t->add_column(str("beta"), false, false);
    const int row = t->new_row(false);
    t->set(row, "alpha", str("a"), save::later);
    t->set(row, "beta", str("b"), save::later);
    char buffer[8] = "alpha";
    for (int pass = 0; pass < 2; pass++) {
        EXPECT_EQ(t->get(row, buffer), str("a"));
        EXPECT_EQ(t->column_index(buffer), 0);
    }
    std::memcpy(buffer, "beta", 5);
    EXPECT_EQ(t->get(row, buffer), str("b"));
    EXPECT_EQ(t->column_index(buffer), 1);
    std::memcpy(buffer, "gamma", 6);
    EXPECT_EQ(t->column_index(buffer), -1);
    t->add_column(str("gamma"), false, false);
    EXPECT_EQ(t->column_index(buffer), 2);
    EXPECT_EQ(t->column_index("gamma"), 2);

    // The same place, the columns declared the other way round.
    const table* before = &*t;
    t.reset();
    t.emplace(false);
    ASSERT_EQ(&*t, before);
    t->add_column(str("gamma"), false, false);
    t->add_column(str("beta"), false, false);
    t->add_column(str("alpha"), false, false);
    EXPECT_EQ(t->column_index(buffer), 0);
    EXPECT_EQ(t->column_index("alpha"), 2);
    EXPECT_EQ(t->column_index("beta"), 1);
    std::memcpy(buffer, "alpha", 6);
    EXPECT_EQ(t->column_index(buffer), 2);
}

// The value index through writes and deletes of rows that hold a value alone
// or with others: after each step every value finds exactly its rows, the
// index lists no value without rows, and a set handed out by a search before
// the step keeps the rows it had.
TEST_F(table_model, value_index_follows_moves_and_deletes_of_lone_and_shared_values)
{
    struct step {
        const char* what;
        int row;           // 1..3
        const char* value; // nullptr: delete the row
    };
    const std::vector<std::vector<step>> cases = {
        {{"lone value moves to a new one", 1, "b"}},
        {{"lone value moves onto a held one", 1, "c"}},
        {{"shared value leaves for a new one", 2, "a"}, {"second row follows", 1, "d"}},
        {{"shared value moves onto a held one", 2, "c"}},
        {{"lone row deleted", 3, nullptr}},
        {{"row of a shared value deleted", 1, nullptr}, {"then the other", 2, nullptr}},
        {{"moved away and back", 3, "x"}, {"back", 3, "c"}, {"row deleted", 3, nullptr}},
        {{"cleared to empty", 3, ""}, {"a second row empty", 1, ""}, {"one empty deleted", 3, nullptr}},
    };
    for (const auto& steps : cases) {
        table t(false);
        declare(t);
        std::map<int, std::string> model;
        const char* initial[] = {"a", "a", "c"};
        for (int i = 0; i < 3; i++) {
            const int r = t.new_row(false);
            t.set(r, c_name, str(initial[i]), save::later);
            model[r] = initial[i];
        }
        for (const step& s : steps) {
            const std::string held = model.count(s.row) ? model[s.row] : std::string("?");
            const resultset before = t.find_all(c_name, str(held.c_str()));
            const int64_t before_size = before.size();
            if (s.value) {
                t.set(s.row, c_name, str(s.value), save::later);
                model[s.row] = s.value;
            } else {
                t.delete_row(s.row);
                model.erase(s.row);
            }
            EXPECT_EQ(before.size(), before_size) << s.what;
            std::map<std::string, std::set<int>> expected;
            for (const auto& [row, value] : model)
                expected[value].insert(row);
            for (const char* v : {"", "a", "b", "c", "d", "x"}) {
                const resultset found = t.find_all(c_name, str(v));
                std::set<int> rows;
                for (int row : found)
                    rows.insert(row);
                EXPECT_EQ(rows, expected[v]) << s.what << ": value \"" << v << "\"";
            }
            std::vector<str> values;
            t.indexed_values(c_name, values);
            std::set<std::string> listed;
            for (const str& v : values)
                listed.insert(std::string(v.data(), size_t(v.length())));
            std::set<std::string> held_values;
            for (const auto& [value, rows] : expected)
                if (!rows.empty())
                    held_values.insert(value);
            EXPECT_EQ(listed, held_values) << s.what;
        }
    }
}

// Empty cells are indexed as a value like any other: a new row holds "" in
// every column, a write moves it away and back, a delete takes it out. After
// each step every search for "" (alone, with a second condition on either
// side, counted, by prefix, as a walk, as a listing and in the index summary)
// answers what the rows hold, and a set handed out before the step keeps
// its rows.
TEST_F(table_model, empty_values_are_found_like_any_other_through_new_rows_writes_and_deletes)
{
    struct step {
        const char* what;
        char op;            // 'n' new row, 's' set name, 'd' set domain, 'x' delete, 'c' clear,
                            // 'm' row new rows, some written and some deleted, nothing read between
        int row;
        const char* value;
    };
    const std::vector<std::vector<step>> cases = {
        {{"one new row", 'n', 0, nullptr}},
        {{"two new rows", 'n', 0, nullptr}, {"second", 'n', 0, nullptr}},
        {{"new row", 'n', 0, nullptr}, {"written", 's', 1, "a"}},
        {{"new row", 'n', 0, nullptr}, {"written", 's', 1, "a"}, {"written back empty", 's', 1, ""}},
        {{"new row", 'n', 0, nullptr}, {"deleted while empty", 'x', 1, nullptr}},
        {{"new", 'n', 0, nullptr}, {"new", 'n', 0, nullptr}, {"one written", 's', 2, "b"},
         {"other domain", 'd', 1, "d"}, {"empty one deleted", 'x', 1, nullptr}},
        {{"created by a write", 's', 5, "a"}, {"created empty", 's', 7, ""}, {"domain", 'd', 7, "d"}},
        {{"new", 'n', 0, nullptr}, {"written", 's', 1, "a"}, {"new", 'n', 0, nullptr},
         {"cleared", 'c', 1, nullptr}},
        {{"more new rows than are held aside", 'm', 20, nullptr}, {"one more", 'n', 0, nullptr},
         {"an old one written", 's', 2, "a"}, {"and deleted", 'x', 2, nullptr}},
    };
    for (const auto& steps : cases) {
        table t(false);
        declare(t);
        // row -> {name, domain}
        std::map<int, std::pair<std::string, std::string>> model;
        for (const step& s : steps) {
            const resultset before = t.find_all(c_name, str());
            const int64_t before_size = before.size();
            switch (s.op) {
            case 'n':
                model[t.new_row(false)] = {"", ""};
                break;
            case 's':
                t.set(s.row, c_name, str(s.value), save::later);
                model[s.row].first = s.value;
                break;
            case 'd':
                t.set(s.row, c_domain, str(s.value), save::later);
                model[s.row].second = s.value;
                break;
            case 'x':
                t.delete_row(s.row);
                model.erase(s.row);
                break;
            case 'c':
                t.clear_row(s.row);
                model[s.row] = {"", ""};
                break;
            case 'm':
                for (int i = 0; i < s.row; i++) {
                    const int r = t.new_row(false);
                    model[r] = {"", ""};
                    if (i % 3 == 1) {
                        t.set(r, c_name, str("b"), save::later);
                        model[r].first = "b";
                    }
                    if (i % 5 == 4 && model.count(r - 2)) {
                        t.delete_row(r - 2);
                        model.erase(r - 2);
                    }
                    if (i % 7 == 6) {
                        t.set(r, c_domain, str("d"), save::later);
                        model[r].second = "d";
                    }
                }
                break;
            default:
                FAIL() << "unknown step " << s.op;
            }
            EXPECT_EQ(before.size(), before_size) << s.what;
            std::set<int> empty_name, empty_both, empty_name_domain_d;
            for (const auto& [row, cells] : model) {
                if (cells.first.empty())
                    empty_name.insert(row);
                if (cells.first.empty() && cells.second.empty())
                    empty_both.insert(row);
                if (cells.first.empty() && cells.second == "d")
                    empty_name_domain_d.insert(row);
            }
            auto rows_of = [](const resultset& found) {
                std::set<int> rows;
                for (int row : found)
                    rows.insert(row);
                return rows;
            };
            auto first_of = [](const std::set<int>& rows) { return rows.empty() ? 0 : *rows.begin(); };
            auto last_of = [](const std::set<int>& rows) { return rows.empty() ? 0 : *rows.rbegin(); };
            EXPECT_EQ(rows_of(t.find_all(c_name, str())), empty_name) << s.what;
            EXPECT_EQ(rows_of(t.find_all(c_name, "")), empty_name) << s.what;
            EXPECT_EQ(rows_of(t.find_all_2col(c_name, str(), c_domain, str())), empty_both) << s.what;
            EXPECT_EQ(rows_of(t.find_all_2col(c_domain, "d", c_name, "")), empty_name_domain_d) << s.what;
            EXPECT_EQ(t.find_first(c_name, str()), first_of(empty_name)) << s.what;
            EXPECT_EQ(t.last_match(c_name, str()), last_of(empty_name)) << s.what;
            EXPECT_EQ(t.find_first_2col(c_name, "", c_domain, "d"), first_of(empty_name_domain_d)) << s.what;
            EXPECT_EQ(t.count(c_name, str()), int(empty_name.size())) << s.what;
            EXPECT_EQ(t.count_2col(c_name, str(), c_domain, str()), int(empty_both.size())) << s.what;
            EXPECT_EQ(t.exists_with_prefix(c_name, "", c_note, ""), !empty_name.empty()) << s.what;
            std::vector<int> walked;
            for (int r = t.first_match(c_name, ""); r > 0; r = t.next_match(r, c_name))
                walked.push_back(r);
            EXPECT_EQ(std::set<int>(walked.begin(), walked.end()), empty_name) << s.what;
            EXPECT_EQ(walked.size(), empty_name.size()) << s.what;

            std::set<std::string> names_held;
            for (const auto& [row, cells] : model)
                names_held.insert(cells.first);
            std::vector<str> values;
            t.indexed_values(c_name, values);
            std::vector<std::string> listed;
            for (const str& v : values)
                listed.emplace_back(v.data(), size_t(v.length()));
            EXPECT_EQ(listed, std::vector<std::string>(names_held.begin(), names_held.end())) << s.what;
            t.distinct_values(c_name, c_domain, "", values);
            std::set<std::string> with_empty_domain;
            for (const auto& [row, cells] : model)
                if (cells.second.empty())
                    with_empty_domain.insert(cells.first);
            listed.clear();
            for (const str& v : values)
                listed.emplace_back(v.data(), size_t(v.length()));
            EXPECT_EQ(listed, std::vector<std::string>(with_empty_domain.begin(), with_empty_domain.end()))
                << s.what;
            const std::string json(t.index_json().data(), size_t(t.index_json().length()));
            const std::string name_count = "\"name\":" + std::to_string(names_held.size());
            EXPECT_NE(json.find(name_count), std::string::npos) << s.what << ": " << json;
        }
    }
}

// A column declared again with or without its index: the index is made from
// the rows there are, or dropped, and every search answers the same rows
// either way, as do writes made after the change.
TEST_F(table_model, declaring_a_column_again_makes_or_drops_its_index_without_changing_answers)
{
    struct redeclare {
        const char* what;
        bool name_indexed;
        bool note_indexed;
    };
    const redeclare cases[] = {
        {"name loses its index", false, false},
        {"note gains one", true, true},
        {"both swap", false, true},
        {"declared as before", true, false},
    };
    for (const redeclare& c : cases) {
        table t(false);
        declare(t);
        const char* names[] = {"a", "b", "a", ""};
        const char* notes[] = {"x", "", "x", "y"};
        for (int i = 0; i < 4; i++) {
            const int r = t.new_row(false);
            t.set(r, c_name, str(names[i]), save::later);
            t.set(r, c_note, str(notes[i]), save::later);
        }
        t.add_column(c_name, c.name_indexed, false);
        t.add_column(c_note, c.note_indexed, false);
        t.set(2, c_name, str("c"), save::later);
        t.set(4, c_note, str("x"), save::later);
        const int r5 = t.new_row(false);
        t.set(r5, c_note, str("x"), save::later);
        t.delete_row(1);
        // rows 2 {c, ""}, 3 {a, x}, 4 {"", x}, 5 {"", x}
        auto rows_of = [](const resultset& found) {
            std::set<int> rows;
            for (int row : found)
                rows.insert(row);
            return rows;
        };
        EXPECT_EQ(rows_of(t.find_all(c_name, "a")), std::set<int>({3})) << c.what;
        EXPECT_EQ(rows_of(t.find_all(c_name, "")), std::set<int>({4, 5})) << c.what;
        EXPECT_EQ(rows_of(t.find_all(c_note, "x")), std::set<int>({3, 4, 5})) << c.what;
        EXPECT_EQ(rows_of(t.find_all_2col(c_note, "x", c_name, "")), std::set<int>({4, 5})) << c.what;
        EXPECT_EQ(t.find_first_2col(c_name, "c", c_note, ""), 2) << c.what;
        EXPECT_EQ(t.count(c_note, "x"), 3) << c.what;
        EXPECT_EQ(t.count(c_name, "b"), 0) << c.what;
        EXPECT_EQ(t.last_match(c_note, "x"), 5) << c.what;
        std::vector<str> values;
        t.indexed_values(c_note, values);
        EXPECT_EQ(values.size(), c.note_indexed ? size_t(2) : size_t(0)) << c.what;
    }
}
