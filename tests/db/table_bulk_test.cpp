#include <gtest/gtest.h>

#include <vector>

#include "db/table.h"
#include "db_fixture.h"

namespace {

const str c_domain("domain");
const str c_name("name");
const str c_kind("kind");
const str c_a("a");
const str c_b("b");

class bulk : public db_test {};

std::vector<std::string> texts(const std::vector<str>& values)
{
    std::vector<std::string> out;
    for (const str& v : values)
        out.push_back(to_std(v));
    return out;
}

}  // namespace

TEST_F(bulk, delete_where_with_and_without_an_index)
{
    for (bool indexed : {true, false}) {
        table t(false);
        t.add_column(c_domain, indexed, false);
        t.add_column(c_kind, false, false);
        for (int r : {3, 1030, 1031})
            t.set(r, c_domain, str("7"), save::later);
        t.set(4, c_domain, str("8"), save::later);
        t.delete_where(str("missing"), str("7"));
        t.delete_where(c_domain, str("X"));
        EXPECT_EQ(t.size(), 4);
        t.delete_where(c_domain, str("7"));
        EXPECT_EQ(t.size(), 1);
        EXPECT_TRUE(t.row_exists(4));
        EXPECT_EQ(t.count(c_domain, str("7")), 0);
        // The page of rows 1030 and 1031 is gone.
        EXPECT_EQ(t.next(1030), 0);
        if (indexed) {
            std::vector<str> values;
            t.indexed_values(c_domain, values);
            EXPECT_EQ(texts(values), (std::vector<std::string>{"8"}));
        }
    }
}

TEST_F(bulk, delete_where_2col_to_4col_take_only_rows_meeting_all)
{
    for (int indexed_column = 0; indexed_column < 3; indexed_column++) {
        table t(false);
        t.add_column(c_a, indexed_column == 1, false);
        t.add_column(c_b, indexed_column == 2, false);
        t.add_column(c_kind, false, false);
        t.add_column(c_name, false, false);
        t.set(1, c_a, str("1"), save::later);
        t.set(1, c_b, str("1"), save::later);
        t.set(2, c_a, str("1"), save::later);
        t.set(2, c_b, str("2"), save::later);
        t.set(3, c_a, str("2"), save::later);
        t.set(3, c_b, str("1"), save::later);
        t.set(4, c_a, str("1"), save::later);
        t.set(4, c_b, str("1"), save::later);
        t.set(4, c_kind, str("k"), save::later);
        t.delete_where_4col(c_a, str("1"), c_b, str("1"), c_kind, str("k"), c_name, str());
        EXPECT_FALSE(t.row_exists(4));
        t.delete_where_3col(c_a, str("1"), c_b, str("2"), c_kind, str("z"));
        EXPECT_TRUE(t.row_exists(2));
        t.delete_where_2col(c_a, str("1"), c_b, str("1"));
        EXPECT_FALSE(t.row_exists(1));
        EXPECT_TRUE(t.row_exists(2));
        EXPECT_TRUE(t.row_exists(3));
        t.delete_where_2col(c_b, str("1"), c_a, str("2"));
        EXPECT_FALSE(t.row_exists(3));
        EXPECT_EQ(t.size(), 1);
    }
}

TEST_F(bulk, distinct_values_are_listed_once_in_byte_order)
{
    table t(false);
    t.add_column(c_name, true, false);
    t.add_column(c_domain, false, false);
    t.add_column(c_kind, false, false);
    const char* rows[][3] = {{"9", "1", "x"}, {"10", "1", "y"}, {"10", "1", "x"}, {"", "1", "x"},
                             {"b", "2", "x"}, {"a", "1", "y"}};
    for (int i = 0; i < 6; i++) {
        t.set(i + 1, c_name, str(rows[i][0]), save::later);
        t.set(i + 1, c_domain, str(rows[i][1]), save::later);
        t.set(i + 1, c_kind, str(rows[i][2]), save::later);
    }
    std::vector<str> out{str("stale")};
    t.distinct_values(c_name, c_domain, str("1"), out);
    EXPECT_EQ(texts(out), (std::vector<std::string>{"", "10", "9", "a"}));
    t.distinct_values_2col(c_name, c_domain, str("1"), c_kind, str("x"), out);
    EXPECT_EQ(texts(out), (std::vector<std::string>{"", "10", "9"}));
    t.distinct_values(c_domain, c_name, str("9"), out);
    EXPECT_TRUE(out.empty());
    t.distinct_values(c_name, str("missing"), str("1"), out);
    EXPECT_TRUE(out.empty());
}

TEST_F(bulk, index_json_of_the_example_table)
{
    // 3 rows, 5 columns, next row number 12, indexes on "domain" (one value)
    // and "name" (three values), "domain" declared first.
    table t(false);
    t.add_column(c_domain, true, false);
    t.add_column(c_name, true, false);
    t.add_column(c_kind, false, false);
    t.add_column(c_a, false, false);
    t.add_column(c_b, false, false);
    t.set(9, c_name, str("n1"), save::later);
    t.set(10, c_name, str("n2"), save::later);
    t.set(11, c_name, str("n3"), save::later);
    for (int r : {9, 10, 11})
        t.set(r, c_domain, str("1"), save::later);
    EXPECT_EQ(t.index_json(), str("{\"idx\":12,\"size\":3,\"col\":5,\"lookup\":{\"domain\":1,\"name\":3}}"));
    t.clear();
    EXPECT_EQ(t.index_json(), str("{\"idx\":1,\"size\":0,\"col\":5,\"lookup\":{\"domain\":0,\"name\":0}}"));
    table plain(false);
    plain.add_column(c_a, false, false);
    EXPECT_EQ(plain.index_json(), str("{\"idx\":1,\"size\":0,\"col\":1,\"lookup\":{}}"));
}
