// Column names and query values given as literals, as str values and as the
// schema's name constants reach the same columns, cells and rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/str_hash.h"
#include "db/decimal_key.h"
#include "db/large_table.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "db_fixture.h"
#include "large_table_fixture.h"

namespace {

str bytes(const std::string& s)
{
    return str(s.data(), int(s.size()));
}

class table_keys : public db_test {};
class large_table_keys : public fast_dir_test {};

}  // namespace

TEST(str_key, hash_equality_and_order_agree_with_str)
{
    const std::vector<std::string> texts = {"",  "a",        "b",           "ab",  "name",
                                            "names", "display", std::string("\xff\x00z", 3), std::string("\x00", 1),
                                            "\x7f\x80", "mb_enter_pin"};
    // The FNV-1a steps with the basis the hash of a str has always used.
    EXPECT_EQ(str_hash()(str()), size_t(1469598103934665603ull));
    EXPECT_EQ(str_hash()(str_key("a")), size_t(0x44bd8ad473cd9906ull));
    for (const std::string& a : texts) {
        const str sa = bytes(a);
        EXPECT_EQ(str_hash()(sa), str_hash()(str_key(sa))) << a;
        if (a.find('\0') == std::string::npos) {
            EXPECT_EQ(str_hash()(sa), str_hash()(str_key(a.c_str()))) << a;
        }
        EXPECT_EQ(str_key(sa).length(), sa.length());
        for (const std::string& b : texts) {
            const str sb = bytes(b);
            EXPECT_EQ(str_less()(str_key(sa), str_key(sb)), sa < sb) << a << " / " << b;
            EXPECT_EQ(str_less()(sa, sb), sa < sb);
            EXPECT_EQ(str_equal()(str_key(sa), str_key(sb)), sa == sb) << a << " / " << b;
            EXPECT_EQ(str_key(sa).starts_with(str_key(sb)), sa.left(sb.length()) == sb && sb.length() <= sa.length());
        }
    }
    EXPECT_TRUE(str_key(static_cast<const char*>(nullptr)).is_empty());
    EXPECT_EQ(str_key("name").name_place(), -1);
    const str held("name");
    EXPECT_EQ(str_key(held).name_place(), -1);
    EXPECT_EQ(str_key(col::domains::name).name_place(), int(schema_column_index::domains_name));
    EXPECT_EQ(str_key(col::cdr::t0).name_place(), int(schema_column_index::cdr_t0));
}

// Every spelling of a column: the constant the table was declared with, a
// copy of its text, a literal, and the constant of another table with the
// same text.
TEST(decimal_key, reads_as_the_text_of_str_of_the_number)
{
    const int64_t values[] = {0, 7, -3, 10, 99, 1234567890, -2147483648LL, INT64_MAX, INT64_MIN};
    for (int64_t v : values) {
        const decimal_key key(v);
        const str_key k = key;
        EXPECT_TRUE(k.equals(str_key(str(v, 0)))) << v;
        EXPECT_EQ(str_hash()(k), str_hash()(str(v, 0))) << v;
    }
}

TEST_F(table_keys, a_number_key_finds_the_rows_its_text_finds)
{
    for (bool indexed : {true, false}) {
        table t(false);
        t.add_column(col::legs::ref, indexed, false);
        t.set(1, col::legs::ref, str(12, 0), save::later);
        t.set(2, col::legs::ref, str(-4, 0), save::later);
        t.set(3, col::legs::ref, str(12, 0), save::later);
        t.set(4, col::legs::ref, str("012"), save::later);
        EXPECT_EQ(t.count(col::legs::ref, decimal_key(12)), 2) << indexed;
        EXPECT_EQ(t.find_first(col::legs::ref, decimal_key(-4)), 2) << indexed;
        EXPECT_EQ(t.find_all(col::legs::ref, decimal_key(12)).size(), 2) << indexed;
        EXPECT_EQ(t.find_first(col::legs::ref, decimal_key(0)), 0) << indexed;
        t.delete_where(col::legs::ref, decimal_key(12));
        EXPECT_FALSE(t.row_exists(1));
        EXPECT_FALSE(t.row_exists(3));
        EXPECT_TRUE(t.row_exists(4));
    }
}

TEST_F(table_keys, every_spelling_of_a_name_finds_the_same_cells)
{
    for (bool indexed : {true, false}) {
        table t(false);
        t.add_column(col::domains::name, indexed, false);
        t.add_column(col::domains::display, false, false);
        t.set(1, col::domains::name, "a.example", save::later);
        t.set(1, "display", "First", save::later);
        t.set(2, str("name"), str("b.example"), save::later);
        t.set(2, col::user_alias::display, "Second", save::later);
        t.set(3, "name", "a.example", save::later);

        const str name_copy("name");
        for (str_key name : {str_key(col::domains::name), str_key(name_copy), str_key("name"),
                             str_key(col::admins::name)}) {
            EXPECT_EQ(t.column_index(name), 0);
            EXPECT_EQ(t.get(2, name), "b.example");
            EXPECT_EQ(t.find_first(name, "a.example"), 1);
            EXPECT_EQ(t.last_match(name, str("a.example")), 3);
            EXPECT_EQ(t.count(name, "a.example"), 2);
            EXPECT_EQ(t.find_all(name, "b.example").size(), 1);
            EXPECT_EQ(t.find_first_2col(name, "a.example", "display", "First"), 1);
            EXPECT_EQ(t.find_all_not_equal(name, "a.example").size(), 1);
            EXPECT_TRUE(t.exists_with_prefix(name, "b.example", "display", "Sec"));
            EXPECT_FALSE(t.exists_with_prefix(name, "b.example", "display", "Fir"));
            EXPECT_EQ(t.next_match(1, name), 3);
        }
        EXPECT_EQ(t.get(1, col::domains::display), "First");
        EXPECT_EQ(t.get(2, "display"), "Second");

        // Names the table does not know, by every spelling, give the empty
        // answer; so does a constant of another table with another text.
        const str unknown("nope");
        for (str_key name : {str_key(unknown), str_key("nope"), str_key(""), str_key(col::domains::cfn_timeout)}) {
            EXPECT_EQ(t.column_index(name), -1);
            EXPECT_EQ(t.get(1, name), "");
            EXPECT_EQ(t.find_first(name, ""), 0);
            EXPECT_EQ(t.count(name, "a.example"), 0);
            EXPECT_TRUE(t.find_all(name, "a.example").is_empty());
        }
        t.set(1, "nope", "x", save::later);
        EXPECT_EQ(t.get(1, "nope"), "");

        // A value borrowed from a cell of the rows being deleted.
        t.delete_where("name", t.get(1, "name"));
        EXPECT_FALSE(t.row_exists(1));
        EXPECT_FALSE(t.row_exists(3));
        EXPECT_TRUE(t.row_exists(2));
        EXPECT_EQ(t.count(col::domains::name, "a.example"), 0);
    }
}

TEST_F(large_table_keys, every_spelling_of_a_name_finds_the_same_cells)
{
    large_table t;
    t.add_column(col::domains::name, true);
    t.add_column("display", false);
    t.open("t");
    int first = t.new_row(false);
    t.set(first, "name", "a.example", false);
    t.set(first, col::domains::display, "First", true);
    int second = t.new_row(false);
    t.set(second, col::domains::name, "b.example", false);
    t.set(second, "display", "Second", true);

    const str name_copy("name");
    for (str_key name :
         {str_key(col::domains::name), str_key(name_copy), str_key("name"), str_key(col::admins::name)}) {
        EXPECT_EQ(t.column_number(name), 0);
        EXPECT_TRUE(t.is_indexed(name));
        EXPECT_EQ(t.get(second, name), "b.example");
        EXPECT_EQ(t.find_first(name, "a.example"), first);
        EXPECT_EQ(t.count(name, str("b.example")), 1);
        EXPECT_EQ(t.find_all(name, "a.example").size(), 1);
    }
    EXPECT_EQ(t.get(first, "display"), "First");
    EXPECT_EQ(t.get(second, col::user_alias::display), "Second");
    for (str_key name : {str_key("nope"), str_key(""), str_key(col::domains::cfn_timeout)}) {
        EXPECT_EQ(t.column_number(name), -1);
        EXPECT_EQ(t.get(first, name), "");
        EXPECT_EQ(t.find_first(name, "a.example"), 0);
    }
    t.delete_where("name", t.get(first, "name"));
    EXPECT_FALSE(t.row_exists(first));
    EXPECT_TRUE(t.row_exists(second));
}
