#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "db/table.h"
#include "db_fixture.h"

namespace {

const str c_user("user");
const str c_event("event");
const str c_tag("tag");
const str c_plain("plain");
const str nope("nope");

std::vector<int> rows_of(const resultset& s)
{
    std::vector<int> out;
    for (auto it = s.cbegin(); it != s.cend(); ++it)
        out.push_back(*it);
    return out;
}

// The same rows in a table with indexes on user and event and in one without.
struct twin_tables {
    table indexed{false};
    table scanned{false};
    twin_tables()
    {
        indexed.add_column(c_user, true, false);
        indexed.add_column(c_event, true, false);
        indexed.add_column(c_tag, false, false);
        indexed.add_column(c_plain, false, false);
        scanned.add_column(c_user, false, false);
        scanned.add_column(c_event, false, false);
        scanned.add_column(c_tag, false, false);
        scanned.add_column(c_plain, false, false);
    }
    void set(int row, const char* user, const char* event, const char* tag)
    {
        for (table* t : {&indexed, &scanned}) {
            t->set(row, c_user, str(user), save::later);
            t->set(row, c_event, str(event), save::later);
            t->set(row, c_tag, str(tag), save::later);
        }
    }
};

class queries : public db_test {};

}  // namespace

TEST_F(queries, undeclared_columns_give_empty_answers)
{
    twin_tables w;
    w.set(1, "a", "x", "t");
    for (table* t : {&w.indexed, &w.scanned}) {
        EXPECT_EQ(t->find_first(nope, str("a")), 0);
        EXPECT_TRUE(t->find_all(nope, str("a")).is_empty());
        EXPECT_EQ(t->count(nope, str("a")), 0);
        EXPECT_FALSE(t->exists_with_prefix(nope, str("a"), c_tag, str()));
        EXPECT_FALSE(t->exists_with_prefix(c_user, str("a"), nope, str()));
        EXPECT_EQ(t->next_match(1, nope), 0);
        EXPECT_EQ(t->find_first_2col(c_user, str("a"), nope, str()), 0);
        EXPECT_TRUE(t->find_all_not_equal(nope, str()).is_empty());
        EXPECT_EQ(t->count_2col(c_user, str("a"), nope, str()), 0);
    }
}

TEST_F(queries, case_empty_values_and_first_last)
{
    twin_tables w;
    w.set(1, "Alice", "x", "t");
    w.set(2, "alice", "y", "");
    w.set(5, "alice", "x", "");
    for (table* t : {&w.indexed, &w.scanned}) {
        EXPECT_EQ(t->find_first(c_user, str("alice")), 2);
        EXPECT_EQ(t->find_first(c_user, str("ALICE")), 0);
        EXPECT_EQ(t->find_first(c_tag, str()), 2);
        EXPECT_EQ(t->first_match(c_user, str("alice")), t->find_first(c_user, str("alice")));
        EXPECT_EQ(t->last_match(c_user, str("alice")), 5);
        EXPECT_EQ(t->last_match_2col(c_user, str("alice"), c_event, str("y")), 2);
        EXPECT_EQ(t->last_match_3col(c_user, str("alice"), c_event, str("x"), c_tag, str()), 5);
        EXPECT_EQ(t->find_first_3col(c_user, str("alice"), c_event, str("x"), c_tag, str()), 5);
        EXPECT_EQ(t->find_first_4col(c_user, str("alice"), c_event, str("x"), c_tag, str(), c_plain, str()), 5);
        int r = t->new_row(false);
        EXPECT_EQ(t->find_first(c_plain, str()), 1);
        EXPECT_EQ(t->find_first(c_user, str()), r);
    }
}

// find_all_into gives the rows of find_all, in their order, up to the room,
// with and without an index, for values held by many rows, one and none.
TEST_F(queries, find_all_into_writes_the_rows_of_find_all)
{
    twin_tables w;
    w.set(2, "alice", "x", "");
    w.set(3, "bob", "y", "");
    w.set(300, "alice", "y", "");
    w.set(1200, "alice", "x", "");
    const struct {
        const str* column;
        const char* value;
        int64_t room;
    } cases[] = {
        {&c_user, "alice", 8}, {&c_user, "alice", 2}, {&c_user, "bob", 8},
        {&c_user, "carol", 8}, {&c_event, "y", 1},    {&c_tag, "", 8},
        {&nope, "alice", 8},
    };
    for (table* t : {&w.indexed, &w.scanned}) {
        for (const auto& c : cases) {
            const std::vector<int> all = rows_of(t->find_all(*c.column, str(c.value)));
            int out[9];
            std::fill(std::begin(out), std::end(out), -1);
            const int64_t n = t->find_all_into(*c.column, str(c.value), out, c.room);
            EXPECT_EQ(n, int64_t(all.size())) << c.value;
            const size_t written = std::min(all.size(), size_t(c.room));
            EXPECT_EQ(std::vector<int>(out, out + written), std::vector<int>(all.begin(), all.begin() + long(written)))
                << c.value;
            EXPECT_EQ(out[written], -1) << c.value;
        }
    }
}

TEST_F(queries, removing_the_last_holder_removes_the_value)
{
    twin_tables w;
    w.set(3, "bob", "x", "");
    EXPECT_EQ(w.indexed.count(c_user, str("bob")), 1);
    w.indexed.set(3, c_user, str("carol"), save::later);
    EXPECT_EQ(w.indexed.count(c_user, str("bob")), 0);
    EXPECT_EQ(w.indexed.find_first(c_user, str("bob")), 0);
    std::vector<str> values;
    w.indexed.indexed_values(c_user, values);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], str("carol"));
}

TEST_F(queries, a_find_all_result_stays_as_it_was)
{
    twin_tables w;
    w.set(1, "a", "x", "");
    w.set(2, "a", "y", "");
    for (table* t : {&w.indexed, &w.scanned}) {
        resultset before = t->find_all(c_user, str("a"));
        t->set(3, c_user, str("a"), save::later);
        t->set(1, c_user, str("b"), save::later);
        t->delete_row(2);
        EXPECT_EQ(rows_of(before), (std::vector<int>{1, 2}));
        EXPECT_EQ(rows_of(t->find_all(c_user, str("a"))), (std::vector<int>{3}));
    }
}

// A row's value moving to another: whether others hold the old value and
// whether others hold the new one, with the sets of both handed out before
// the move. The index answers as a scan does, and the handed-out sets stay.
TEST_F(queries, a_value_moves_between_sets_of_every_kind)
{
    const struct {
        bool others_hold_old;
        bool others_hold_new;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "old held by others " << c.others_hold_old << ", new held by others "
                                        << c.others_hold_new);
        twin_tables w;
        w.set(4, "old", "x", "");
        if (c.others_hold_old)
            w.set(6, "old", "x", "");
        if (c.others_hold_new)
            w.set(2, "new", "x", "");
        for (table* t : {&w.indexed, &w.scanned}) {
            const resultset old_before = t->find_all(c_user, str("old"));
            const resultset new_before = t->find_all(c_user, str("new"));
            const std::vector<int> old_rows = rows_of(old_before), new_rows = rows_of(new_before);
            t->set(4, c_user, str("new"), save::later);
            EXPECT_EQ(rows_of(old_before), old_rows);
            EXPECT_EQ(rows_of(new_before), new_rows);
            EXPECT_EQ(rows_of(t->find_all(c_user, str("old"))),
                      c.others_hold_old ? std::vector<int>{6} : std::vector<int>{});
            EXPECT_EQ(rows_of(t->find_all(c_user, str("new"))),
                      c.others_hold_new ? (std::vector<int>{2, 4}) : std::vector<int>{4});
            EXPECT_EQ(t->count(c_user, str("old")), c.others_hold_old ? 1 : 0);
            EXPECT_EQ(t->find_first_2col(c_user, str("new"), c_event, str("x")), c.others_hold_new ? 2 : 4);
            // And back again, and on to a third value.
            t->set(4, c_user, str("old"), save::later);
            EXPECT_EQ(t->find_first(c_user, str("old")), 4);
            EXPECT_EQ(t->count(c_user, str("new")), c.others_hold_new ? 1 : 0);
            t->set(4, c_user, str("third"), save::later);
            EXPECT_EQ(rows_of(t->find_all(c_user, str("third"))), std::vector<int>{4});
        }
        std::vector<str> values;
        w.indexed.indexed_values(c_user, values);
        std::vector<str> expected;
        if (c.others_hold_new)
            expected.push_back(str("new"));
        if (c.others_hold_old)
            expected.push_back(str("old"));
        expected.push_back(str("third"));
        EXPECT_EQ(values, expected);
    }
}

TEST_F(queries, stepping_over_row_numbers)
{
    table t(false);
    t.add_column(c_user, false, false);
    EXPECT_EQ(t.first(), 0);
    EXPECT_EQ(t.last(), 0);
    for (int r : {5, 7, 1030, 2100})
        t.set(r, c_user, str("u"), save::later);
    EXPECT_EQ(t.first(), 5);
    EXPECT_EQ(t.last(), 2100);
    EXPECT_EQ(t.next(7), 1030);
    EXPECT_EQ(t.next(1030), 2100);
    EXPECT_EQ(t.next(2100), 0);
    EXPECT_EQ(t.previous(5), 0);
    EXPECT_EQ(t.previous(2100), 1030);
    t.delete_row(1030);
    EXPECT_EQ(t.next(1030), 0);
    t.delete_row(5);
    EXPECT_EQ(t.next(5), 7);
    EXPECT_EQ(t.row_count(), 2);
    EXPECT_EQ(rows_of(t.all_rows()), (std::vector<int>{7, 2100}));
}

TEST_F(queries, next_match_meets_exactly_the_rows_of_find_all)
{
    twin_tables w;
    const char* users[] = {"a", "b", "a", "c", "a", "b", "a"};
    int rows[] = {1, 2, 900, 1024, 1025, 3000, 3001};
    for (int i = 0; i < 7; i++)
        w.set(rows[i], users[i], i % 2 ? "x" : "y", "");
    for (table* t : {&w.indexed, &w.scanned}) {
        for (int start : rows) {
            str value = t->get(start, c_user);
            std::vector<int> expected;
            for (int r : rows_of(t->find_all(c_user, value)))
                if (r > start)
                    expected.push_back(r);
            std::vector<int> walked;
            for (int r = t->next_match(start, c_user); r != 0; r = t->next_match(r, c_user))
                walked.push_back(r);
            EXPECT_EQ(walked, expected) << "from " << start;
            std::vector<int> down;
            for (int r = t->previous_match(start, c_user); r != 0; r = t->previous_match(r, c_user))
                down.insert(down.begin(), r);
            std::vector<int> below;
            for (int r : rows_of(t->find_all(c_user, value)))
                if (r < start)
                    below.push_back(r);
            EXPECT_EQ(down, below) << "from " << start;
        }
        EXPECT_EQ(t->next_match_2col(4, c_user, c_event), 0);
        EXPECT_EQ(t->next_match_2col(1, c_user, c_event), 900);
        EXPECT_EQ(t->previous_match_3col(3001, c_user, c_event, c_tag), 1025);
        EXPECT_EQ(t->next_match_3col(1, c_user, c_event, c_tag), 900);
        EXPECT_EQ(t->previous_match_2col(900, c_user, c_event), 1);
    }
}

TEST_F(queries, prefixes)
{
    twin_tables w;
    w.set(1, "a", "x", "ab");
    w.set(2, "b", "x", "abcdef");
    for (table* t : {&w.indexed, &w.scanned}) {
        EXPECT_TRUE(t->exists_with_prefix(c_user, str("a"), c_tag, str()));
        EXPECT_FALSE(t->exists_with_prefix(c_user, str("z"), c_tag, str()));
        EXPECT_TRUE(t->exists_with_prefix(c_user, str("a"), c_tag, str("ab")));
        EXPECT_FALSE(t->exists_with_prefix(c_user, str("a"), c_tag, str("abc")));
        EXPECT_TRUE(t->exists_with_prefix(c_event, str("x"), c_tag, str("abc")));
        EXPECT_FALSE(t->exists_with_prefix(c_event, str("x"), c_tag, str("b")));
    }
}

TEST_F(queries, sets_counts_and_columns)
{
    twin_tables w;
    w.set(1, "a", "x", "1");
    w.set(2, "a", "y", "1");
    w.set(3, "b", "x", "2");
    w.set(4, "a", "x", "2");
    for (table* t : {&w.indexed, &w.scanned}) {
        EXPECT_EQ(rows_of(t->find_all_2col(c_user, str("a"), c_event, str("x"))), (std::vector<int>{1, 4}));
        EXPECT_EQ(rows_of(t->find_all_2col(c_tag, str("2"), c_user, str("a"))), (std::vector<int>{4}));
        EXPECT_EQ(rows_of(t->find_all_2col(c_user, str("q"), c_event, str("x"))), (std::vector<int>{}));
        EXPECT_EQ(rows_of(t->find_all_3col(c_user, str("a"), c_event, str("x"), c_tag, str("2"))),
                  (std::vector<int>{4}));
        EXPECT_EQ(rows_of(t->find_all_not_equal(c_user, str("a"))), (std::vector<int>{3}));
        EXPECT_EQ(t->count(c_user, str("a")), 3);
        EXPECT_EQ(t->count_2col(c_user, str("a"), c_tag, str("1")), 2);
        EXPECT_EQ(t->count_2col(c_tag, str("2"), c_event, str("x")), 2);
    }
    std::vector<str> names = w.indexed.column_names();
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], str("event"));
    EXPECT_EQ(names[3], str("user"));
}

// Searches with two conditions walk whichever index holds fewer rows; the
// answers (first, last, count) are those of a plain scan, whichever column
// is the selective one and whichever condition comes first.
TEST_F(queries, two_condition_searches_agree_with_a_scan_whichever_index_is_smaller)
{
    twin_tables w;
    for (int row = 1; row <= 300; row++) {
        const std::string user = row % 50 == 7 ? "rare" : "common";
        const std::string event = row % 3 == 0 ? "reg" : row % 97 == 1 ? "odd" : "";
        w.set(row, user.c_str(), event.c_str(), row % 2 ? "t" : "u");
    }
    const char* const users[] = {"rare", "common", "missing"};
    const char* const events[] = {"reg", "odd", "", "missing"};
    for (const char* user : users)
        for (const char* event : events) {
            const str u(user), e(event);
            SCOPED_TRACE(std::string(user) + "/" + event);
            EXPECT_EQ(w.indexed.find_first_2col(c_user, u, c_event, e),
                      w.scanned.find_first_2col(c_user, u, c_event, e));
            EXPECT_EQ(w.indexed.find_first_2col(c_event, e, c_user, u),
                      w.scanned.find_first_2col(c_event, e, c_user, u));
            EXPECT_EQ(w.indexed.last_match_2col(c_user, u, c_event, e),
                      w.scanned.last_match_2col(c_user, u, c_event, e));
            EXPECT_EQ(w.indexed.last_match_2col(c_event, e, c_user, u),
                      w.scanned.last_match_2col(c_event, e, c_user, u));
            EXPECT_EQ(w.indexed.find_first_3col(c_user, u, c_tag, str("u"), c_event, e),
                      w.scanned.find_first_3col(c_user, u, c_tag, str("u"), c_event, e));
            EXPECT_EQ(w.indexed.count_2col(c_user, u, c_event, e), w.scanned.count_2col(c_user, u, c_event, e));
            EXPECT_EQ(w.indexed.count_2col(c_event, e, c_user, u), w.scanned.count_2col(c_event, e, c_user, u));
        }
    EXPECT_EQ(w.indexed.find_first_2col(c_event, str("reg"), c_user, str("rare")), 57);
}
