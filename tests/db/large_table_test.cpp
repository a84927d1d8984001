// Large tables: row and bucket files byte for byte, opening from the
// buckets and by rebuilding, damaged bucket files, compaction, ids, the
// cached row, and failover standby.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "db/large_table.h"
#include "db_fixture.h"
#include "large_table_fixture.h"
#include "system/failover.h"

namespace {

using large_table_test = fast_dir_test;

std::vector<std::pair<int, std::string>> log_records()
{
    std::vector<std::pair<int, std::string>> out;
    for (const log_entry& e : global_log.records)
        out.emplace_back(e.level, to_std(e.text));
    return out;
}

bool log_has(int level, const std::string& text)
{
    for (const auto& [l, t] : log_records())
        if (l == level && t == text)
            return true;
    return false;
}

bool log_mentions(const std::string& part)
{
    for (const std::string& t : log_texts())
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

// A table "t" with columns a (indexed), b (plain) and c (indexed).
void declare_abc(large_table& t)
{
    t.add_column("a", true);
    t.add_column("b", false);
    t.add_column("c", true);
}

std::string rows_text(const resultset& rows)
{
    return to_std(rows.to_text());
}

}  // namespace

TEST_F(large_table_test, opening_without_a_folder_rebuilds_nothing_and_numbers_from_one)
{
    capture_log();
    large_table t;
    declare_abc(t);
    t.open("t");
    EXPECT_TRUE(log_has(8, "Rebuilding index for table t"));
    // No rows: the rebuild is no news at the console's default level.
    EXPECT_TRUE(log_has(6, "Rebuilding index for table t"));
    EXPECT_TRUE(log_has(6, "Found 0 files for table t"));
    EXPECT_TRUE(log_has(6, "Writing index for table t"));
    EXPECT_EQ(t.size(), 0);
    EXPECT_FALSE(path_exists("t"));
    EXPECT_EQ(t.new_row(false), 1);
    // The new number is in the bucket log; "index.txt" has it from the
    // orderly stop on.
    t.flush();
    EXPECT_EQ(read_whole("t/index.txt"), "2");
    EXPECT_EQ(t.get(1, "a"), "");
    EXPECT_EQ(t.get(1, "b"), "");
    EXPECT_EQ(t.index_json(), "{\"idx\":2,\"size\":1,\"col\":3,\"lookup\":{\"a\":1,\"c\":1}}");
}

TEST_F(large_table_test, five_thousand_records_fill_three_buckets_with_the_record_bytes)
{
    large_table t;
    declare_like(t, "cdr");
    t.open("cdr");
    for (int i = 1; i <= 5000; i++) {
        int row = t.new_row(false);
        ASSERT_EQ(row, i);
        t.set(row, "d", "7", false);
        t.set(row, "t0", str(i, 0), false);
        t.save_row(row);
    }
    EXPECT_EQ(folder_names("cdr/index"), (std::vector<std::string>{"0.bin", "1.bin", "2.bin"}));
    // The numbers are in the bucket logs: a restart goes on after them.
    {
        large_table reopened;
        declare_like(reopened, "cdr");
        reopened.open("cdr");
        EXPECT_EQ(reopened.get_next_row(), 5001);
    }

    // A new row is marked unconfirmed and enters every index (column-number
    // order: i d f t y n) with the empty value; the set of d follows, and
    // the save confirms the row.
    std::string first = rec_row(1) + rec_unconfirmed();
    for (const char* column : {"i", "d", "f", "t", "y", "n"})
        first += rec_column(column) + rec_set("");
    first += rec_column("d") + rec_set("7") + rec_confirmed() + rec_row(2) + rec_unconfirmed() + rec_column("i") +
             rec_set("");
    EXPECT_EQ(hex(read_whole("cdr/index/0.bin").substr(0, first.size())), hex(first));
    // Rows 2047 and 2048 sit in buckets 0 and 1.
    EXPECT_EQ(read_whole("cdr/index/1.bin").substr(0, 5), rec_row(2048));
    EXPECT_EQ(read_whole("cdr/index/2.bin").substr(0, 5), rec_row(4096));
    EXPECT_NE(read_whole("cdr/index/0.bin").find(rec_row(2047)), std::string::npos);

    // The row file: "TLVB", then the non-empty cells in column-name order.
    std::string row_file = std::string("TLVB") + '\0' + '\x01' + "d" + be32(1) + "7" + '\0' + '\x02' + "t0" +
                           be32(2) + "12";
    EXPECT_EQ(hex(read_whole("cdr/12.xml")), hex(row_file));

    // A delete is on disk when the call returns.
    std::string before = read_whole("cdr/index/2.bin");
    t.delete_row(4096);
    EXPECT_EQ(hex(read_whole("cdr/index/2.bin")),
              hex(before + rec_row(4096) + rec_unconfirmed() + rec_delete() + rec_confirmed()));
    EXPECT_FALSE(path_exists("cdr/4096.xml"));
    t.flush();
    EXPECT_EQ(read_whole("cdr/index.txt"), "5001");

    // A rebuild rewrites each bucket: per indexed column in name order a
    // column record, then value and row list records.
    ASSERT_EQ(std::system("rm -rf cdr/index"), 0);
    large_table again;
    declare_like(again, "cdr");
    again.open("cdr");
    EXPECT_EQ(again.size(), 4999);
    std::vector<uint32_t> rows;
    for (uint32_t r = 1; r <= 2047; r++)
        rows.push_back(r);
    std::string rewritten = rec_column("d") + rec_value("7") + rec_rows(rows) + rec_column("f") + rec_value("") +
                            rec_rows(rows);
    EXPECT_EQ(hex(read_whole("cdr/index/0.bin").substr(0, rewritten.size())), hex(rewritten));
}

TEST_F(large_table_test, restart_reads_the_buckets_and_not_the_row_files)
{
    {
        large_table t;
        declare_like(t, "cdr");
        t.open("cdr");
        for (int i = 1; i <= 3000; i++) {
            int row = t.new_row(false);
            t.set(row, "d", str(i % 3, 0), false);
            t.set(row, "y", i % 2 ? "20240101" : "20240102", false);
            t.set(row, "p", "capture", false);
            t.save_row(row);
        }
        t.set_row_id(17, str("\x01\x02\x03\x04idseventeen", 15));
        t.delete_row(5);
    }
    // Without the row files, everything indexed is still there.
    ASSERT_EQ(std::system("mkdir aside && mv cdr/*.xml aside/"), 0);
    capture_log();
    large_table t;
    declare_like(t, "cdr");
    t.open("cdr");
    EXPECT_TRUE(log_has(8, "Reading index for table cdr"));
    EXPECT_FALSE(log_mentions("Rebuilding"));
    EXPECT_EQ(t.size(), 2999);
    EXPECT_EQ(t.count("d", "1"), 1000);
    EXPECT_EQ(t.count_2col("d", "1", "y", "20240101"), 500);
    EXPECT_EQ(t.get(4, "d"), "1");
    EXPECT_EQ(t.get(4, "p"), "");
    EXPECT_FALSE(t.row_exists(5));
    EXPECT_EQ(t.row_by_id(str("\x01\x02\x03\x04idseventeen", 15)), "17");
    EXPECT_EQ(t.get_next_row(), 3001);
    ASSERT_EQ(std::system("mv aside/*.xml cdr/ && rmdir aside"), 0);
    EXPECT_EQ(t.get(7, "p"), "capture");
    const std::string by_domain = rows_text(t.find_all_2col("d", "2", "y", "20240102"));

    // Without the index folder, the rows are read and the index written anew.
    ASSERT_EQ(std::system("rm -rf cdr/index"), 0);
    capture_log();
    large_table rebuilt;
    declare_like(rebuilt, "cdr");
    rebuilt.open("cdr");
    EXPECT_TRUE(log_has(8, "Rebuilding index for table cdr"));
    EXPECT_TRUE(log_has(2, "Rebuilding index for table cdr"));
    EXPECT_TRUE(log_has(5, "Found 2999 files for table cdr"));
    EXPECT_TRUE(log_has(5, "Writing index for table cdr"));
    EXPECT_EQ(rebuilt.size(), 2999);
    EXPECT_EQ(rebuilt.count("d", "1"), 1000);
    EXPECT_EQ(rebuilt.count_2col("d", "1", "y", "20240101"), 500);
    EXPECT_EQ(rows_text(rebuilt.find_all_2col("d", "2", "y", "20240102")), by_domain);
    EXPECT_EQ(rebuilt.row_by_id(str("\x01\x02\x03\x04idseventeen", 15)), "17");
    EXPECT_EQ(folder_names("cdr/index"), (std::vector<std::string>{"0.bin", "1.bin"}));

    // And the rewritten buckets give the same answers once more.
    large_table third;
    declare_like(third, "cdr");
    third.open("cdr");
    EXPECT_EQ(third.count_2col("d", "1", "y", "20240101"), 500);
    EXPECT_EQ(third.row_by_id(str("\x01\x02\x03\x04idseventeen", 15)), "17");
}

// Every record is checked against the bytes that are really there. The
// prefix describes rows 1 and 2; whatever tail follows, they survive, the
// tail is cut off, and records appended later are read after a restart.
TEST_F(large_table_test, a_damaged_bucket_tail_is_cut_and_the_rest_kept)
{
    const std::string prefix =
        rec_column("a") + rec_value("v1") + rec_rows({1, 2}) + rec_column("c") + rec_value("") + rec_rows({1, 2});
    const std::vector<std::pair<const char*, std::string>> tails = {
        {"lone row tag", "r"},
        {"row cut short", "r\x00\x01"},
        {"column name cut short", std::string("c\x05") + "ab"},
        {"value cut short", "v" + be32(100) + "xy"},
        {"row list cut short", "i" + be32(3) + be32(7)},
        {"row list beyond any file", "i" + be32(0x40000000)},
        {"set beyond the file", "s" + be32(0xFFFFFFFF) + "z"},
        {"set tag alone", "s"},
        {"no tag", "Q" + be32(1)},
    };
    for (const auto& [name, tail] : tails) {
        SCOPED_TRACE(name);
        ASSERT_EQ(std::system("rm -rf t"), 0);
        ASSERT_EQ(std::system("mkdir -p t/index"), 0);
        write_whole("t/index/0.bin", prefix + tail);
        {
            large_table t;
            declare_abc(t);
            t.open("t");
            EXPECT_EQ(t.size(), 2);
            EXPECT_EQ(t.get(2, "a"), "v1");
            EXPECT_EQ(hex(read_whole("t/index/0.bin")), hex(prefix));
            t.set(1, "a", "v2", true);
        }
        large_table t;
        declare_abc(t);
        t.open("t");
        EXPECT_EQ(t.get(1, "a"), "v2");
        EXPECT_EQ(t.get(2, "a"), "v1");
        EXPECT_EQ(t.count("a", "v1"), 1);
    }
}

TEST_F(large_table_test, records_naming_impossible_rows_are_skipped)
{
    ASSERT_EQ(std::system("mkdir -p t/index"), 0);
    write_whole("t/index/0.bin", rec_column("a") + rec_value("v") + rec_rows({0, 0x7FFFFFFF, 3}) + rec_row(0) +
                                     rec_set("w") + rec_row(0xFFFFFFFF) + rec_column("c") + rec_set("w") +
                                     rec_row(3) + rec_set("w"));
    capture_log();
    large_table t;
    declare_abc(t);
    t.open("t");
    EXPECT_EQ(rows_text(t.all_rows()), "[3]");
    EXPECT_TRUE(log_mentions("names 4 rows of other buckets"));
}

// Only a bucket's own rows count in its file, and only files named like a
// bucket are read.
TEST_F(large_table_test, a_bucket_file_holds_only_its_own_rows)
{
    ASSERT_EQ(std::system("mkdir -p t/index"), 0);
    const std::string both = rec_column("a") + rec_value("v") + rec_rows({2047, 2048}) + rec_column("c") +
                             rec_value("") + rec_rows({2047, 2048});
    write_whole("t/index/1.bin", both);
    write_whole("t/index/notes.txt", both);
    capture_log();
    large_table t;
    declare_abc(t);
    t.open("t");
    EXPECT_EQ(rows_text(t.all_rows()), "[2048]");
    EXPECT_TRUE(log_mentions("names 2 rows of other buckets"));
    EXPECT_TRUE(log_contains("File t/index/notes.txt is no index bucket, ignoring it"));
    EXPECT_TRUE(path_exists("t/index/notes.txt"));
}

TEST_F(large_table_test, an_id_of_a_row_that_does_not_exist_names_nothing)
{
    ASSERT_EQ(std::system("mkdir -p t/index"), 0);
    write_whole("t/index/0.bin", rec_column("a") + rec_value("v") + rec_rows({1}) + rec_column("c") +
                                     rec_value("") + rec_rows({1}) + rec_row(1) + rec_column("_id") +
                                     rec_set("real-id") + rec_row(5) + rec_set("ghost-id"));
    large_table t;
    declare_abc(t);
    t.open("t");
    EXPECT_EQ(t.row_by_id(str("real-id")), "1");
    EXPECT_EQ(t.row_by_id(str("ghost-id")), "");
}

TEST_F(large_table_test, a_bucket_whose_rows_are_all_deleted_is_removed_when_read)
{
    ASSERT_EQ(std::system("mkdir -p t/index"), 0);
    write_whole("t/index/0.bin", rec_column("a") + rec_value("v") + rec_rows({1, 2}) + rec_row(1) + rec_delete() +
                                     rec_row(2) + rec_delete());
    large_table t;
    declare_abc(t);
    t.open("t");
    EXPECT_EQ(t.size(), 0);
    EXPECT_FALSE(path_exists("t/index/0.bin"));
}

TEST_F(large_table_test, a_newly_indexed_column_makes_the_index_rebuild)
{
    {
        large_table t;
        t.add_column("a", true);
        t.add_column("b", false);
        t.open("t");
        for (int i = 0; i < 2; i++) {
            int row = t.new_row(false);
            t.set(row, "b", "B" + str(row, 0), true);
        }
    }
    capture_log();
    large_table t;
    t.add_column("a", true);
    t.add_column("b", true);
    t.open("t");
    EXPECT_TRUE(log_has(8, "Reading index for table t"));
    EXPECT_TRUE(log_has(2, "Rebuilding index for table t"));
    EXPECT_TRUE(log_has(5, "Found 2 files for table t"));
    EXPECT_TRUE(log_has(5, "Writing index for table t"));
    EXPECT_EQ(t.find_first("b", "B2"), 2);
}

TEST_F(large_table_test, a_row_file_in_xml_gives_its_cells_and_decoded_id)
{
    ASSERT_EQ(std::system("mkdir t"), 0);
    write_whole("t/1.xml", "<?xml version=\"1.0\"?><row><_id>AAECAwQFBgcICQoL</_id><a>x</a>"
                           "<b>v&amp;1</b><zz>q</zz><c encrypted=\"true\">plain</c></row>");
    large_table t;
    declare_abc(t);
    t.open("t");
    EXPECT_EQ(t.get(1, "a"), "x");
    EXPECT_EQ(t.get(1, "b"), "v&1");
    EXPECT_EQ(t.get(1, "c"), "plain");
    EXPECT_EQ(t.row_by_id(str("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 12)), "1");
    std::map<str, str> cells;
    t.get_row_map(1, cells);
    EXPECT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[str("b")], "v&1");
}

// 3 columns: the bucket is compacted once more than 4096 x 3 set records
// were appended since its last rewrite; then it holds only column, value
// and row list records (and the ids), and the next change starts with a
// row record.
TEST_F(large_table_test, compaction_rewrites_the_bucket_and_keeps_the_ids)
{
    large_table t;
    t.add_column("a", true);
    t.add_column("b", false);
    t.add_column("c", false);
    t.open("t");
    ASSERT_EQ(t.new_row(true), 1);                    // 1 set record
    t.set_row_id(1, str("ABCDidentity", 12));         // 2
    for (int i = 3; i <= 12288; i++)
        t.set(1, "a", "v" + str(i, 0), false);
    t.save_row(1);
    const std::string appended = read_whole("t/index/0.bin");
    EXPECT_EQ(appended.substr(0, 5), rec_row(1));
    t.set(1, "a", "last", false);                     // the 12289th
    // Row 1 holds an unsaved change: it stays marked across the rewrite.
    const std::string compacted = rec_column("a") + rec_value("last") + rec_rows({1}) + rec_row(1) +
                                  rec_column("_id") + rec_set("ABCDidentity") + rec_row(1) + rec_unconfirmed();
    EXPECT_EQ(hex(read_whole("t/index/0.bin")), hex(compacted));
    t.set(1, "a", "next", true);
    EXPECT_EQ(hex(read_whole("t/index/0.bin")), hex(compacted + rec_column("a") + rec_set("next") + rec_confirmed()));

    large_table again;
    again.add_column("a", true);
    again.add_column("b", false);
    again.add_column("c", false);
    again.open("t");
    EXPECT_EQ(again.row_by_id(str("ABCDidentity", 12)), "1");
    EXPECT_EQ(again.get(1, "a"), "next");
}

TEST_F(large_table_test, setting_the_same_indexed_value_logs_it_again)
{
    large_table t;
    declare_abc(t);
    t.open("t");
    int row = t.new_row(true);
    t.set(row, "a", "v", true);
    const std::string once = read_whole("t/index/0.bin");
    t.set(row, "a", "v", true);
    EXPECT_EQ(hex(read_whole("t/index/0.bin")), hex(once + rec_unconfirmed() + rec_set("v") + rec_confirmed()));
}

// The rows of an index page all deleted take the page with them; the rows
// that come next in the same page read their own values, in memory and
// after a restart.
TEST_F(large_table_test, an_index_page_left_empty_by_deletes_serves_the_rows_that_come_after)
{
    large_table t;
    declare_abc(t);
    t.open("t");
    const auto add = [&](const std::string& a) {
        const int row = t.new_record_row();
        t.set(row, "a", from_std(a), false);
        t.set(row, "c", "same", false);
        t.save_row(row);
        return row;
    };
    for (int n = 1; n <= 3; n++)
        ASSERT_EQ(add("old" + std::to_string(n)), n);
    for (int row = 1; row <= 3; row++)
        t.delete_row(row);
    EXPECT_EQ(t.count("c", "same"), 0);
    EXPECT_EQ(t.find_first("a", "old2"), 0);
    ASSERT_EQ(add("new4"), 4);
    ASSERT_EQ(add("new5"), 5);
    EXPECT_EQ(to_std(t.get(4, "a")), "new4");
    EXPECT_EQ(to_std(t.get(5, "a")), "new5");
    EXPECT_EQ(to_std(t.get(2, "a")), "");
    EXPECT_EQ(rows_text(t.find_all("c", "same")), "[4,5]");
    t.delete_row(4);
    EXPECT_EQ(t.find_first("a", "new4"), 0);
    EXPECT_EQ(to_std(t.get(5, "a")), "new5");
    t.flush();

    large_table again;
    declare_abc(again);
    again.open("t");
    EXPECT_EQ(rows_text(again.all_rows()), "[5]");
    EXPECT_EQ(to_std(again.get(5, "a")), "new5");
    EXPECT_EQ(again.find_first("c", "same"), 5);
}

TEST_F(large_table_test, a_cell_set_without_saving_survives_caching_another_row)
{
    large_table t;
    declare_abc(t);
    t.open("t");
    int one = t.new_row(true);
    int two = t.new_row(true);
    t.set(two, "b", "two", true);
    t.set(one, "b", "changed", false);
    t.set(one, "a", "indexed", false);
    EXPECT_EQ(t.get(two, "b"), "two");  // caches row 2, writes row 1 back
    EXPECT_NE(read_whole("t/1.xml").find("changed"), std::string::npos);
    EXPECT_EQ(t.get(one, "b"), "changed");

    large_table again;
    declare_abc(again);
    ASSERT_EQ(std::system("rm -rf t/index"), 0);
    again.open("t");
    EXPECT_EQ(again.get(one, "b"), "changed");
    EXPECT_EQ(again.get(one, "a"), "indexed");
}

// A look at one cell gives what get gives: from the cached row, from a
// row's kept content (without caching it: an unsaved change of the cached
// row stays unwritten), and from the row's file when no
// content is kept; missing rows and columns give "".
TEST_F(large_table_test, a_look_at_one_cell_reads_as_get_without_caching_the_row)
{
    large_table t;
    declare_abc(t);
    t.add_column("d", false);
    t.open("t");
    const int one = t.new_record_row();
    t.set(one, "a", "a1", false);
    t.set(one, "b", "b1", false);
    t.set(one, "d", "d1", false);
    t.save_row(one);
    const int two = t.new_record_row();
    t.set(two, "b", "", false);
    t.set(two, "c", "c2", false);
    t.save_row(two);
    const int three = t.new_row(false);
    t.set(three, "b", "unsaved", false);
    const char* const columns[] = {"a", "b", "c", "d", "e"};
    for (int row : {one, two, three, 0, 99})
        for (const char* c : columns)
            EXPECT_EQ(to_std(t.peek(row, c)), to_std(t.get(row, c))) << row << " " << c;
    t.set(three, "b", "later", false);
    EXPECT_EQ(to_std(t.peek(one, "b")), "b1");
    EXPECT_EQ(to_std(t.peek(one, "d")), "d1");
    EXPECT_EQ(to_std(t.peek(two, "d")), "");
    EXPECT_EQ(read_whole("t/" + std::to_string(three) + ".xml").find("later"), std::string::npos);
    EXPECT_EQ(to_std(t.get(three, "b")), "later");

    // Read by a new opening (no content kept) and from an XML row file.
    t.flush();
    large_table again;
    declare_abc(again);
    again.add_column("d", false);
    again.open("t");
    EXPECT_EQ(to_std(again.peek(one, "d")), "d1");
    EXPECT_EQ(to_std(again.peek(one, "b")), "b1");
    EXPECT_EQ(to_std(again.peek(two, "c")), "c2");
    EXPECT_EQ(to_std(again.peek(three, "b")), "later");
}

TEST_F(large_table_test, writes_to_missing_rows_and_columns_change_nothing)
{
    large_table t;
    declare_abc(t);
    t.open("t");
    t.set(0, "a", "x", true);
    t.set(3, "a", "x", true);
    t.set_row_id(3, str("id"));
    int row = t.new_row(false);
    t.set(row, "zz", "x", true);
    EXPECT_EQ(t.get(row, "zz"), "");
    EXPECT_EQ(t.get(3, "a"), "");
    EXPECT_EQ(t.count("a", "x"), 0);
    EXPECT_FALSE(path_exists("t/1.xml"));
    EXPECT_FALSE(path_exists("t/3.xml"));
}

TEST_F(large_table_test, a_standby_system_reads_and_writes_no_rows)
{
    {
        large_table t;
        declare_abc(t);
        t.open("t");
        t.set(t.new_row(true), "a", "x", true);
        t.flush();
    }
    failover_state.interval = 10;
    failover_state.phase = failover_starting;
    large_table t;
    declare_abc(t);
    t.open("t");
    EXPECT_EQ(t.size(), 0);
    int row = t.new_row(true);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(read_whole("t/index.txt"), "2");
    failover_state.interval = 0;
}

TEST_F(large_table_test, the_fallback_table_keeps_no_files)
{
    large_table t;
    int row = t.new_row(true);
    t.set(row, "a", "x", true);
    t.delete_row(row);
    t.rebuild_index();
    EXPECT_EQ(folder_names("."), std::vector<std::string>{});
}

TEST_F(large_table_test, rows_read_again_agree_with_their_files_through_saves_deletes_and_openings)
{
    // More than the contents a table keeps in memory, so that the oldest
    // are let go of while the rows are read.
    constexpr int rows = 3000;
    const auto text_of = [](int row, const char* version) {
        return std::string(2000, char('a' + row % 26)) + version + std::to_string(row);
    };
    large_table t;
    t.add_column("name", true);
    t.add_column("text", false);
    t.open("t");
    for (int n = 1; n <= rows; n++) {
        const int row = t.new_row(false);
        t.set(row, "name", str(("n" + std::to_string(n)).c_str()), false);
        t.set(row, "text", from_std(text_of(row, "first")), true);
    }
    for (int pass = 0; pass < 2; pass++)
        for (int row = 1; row <= rows; row += 7)
            ASSERT_EQ(to_std(t.get(row, "text")), text_of(row, "first")) << row;
    // A save replaces what is kept, a delete drops it, a set without a save
    // reads back before the row is written.
    t.set(8, "text", from_std(text_of(8, "second")), true);
    t.delete_row(15);
    t.set(22, "text", "unsaved", false);
    const int added = t.new_row(false);
    t.set(added, "text", "added", true);
    EXPECT_EQ(to_std(t.get(8, "text")), text_of(8, "second"));
    EXPECT_EQ(to_std(t.get(15, "text")), "");
    EXPECT_EQ(to_std(t.get(22, "text")), "unsaved");
    EXPECT_EQ(to_std(t.get(1, "text")), text_of(1, "first"));
    EXPECT_EQ(to_std(t.get(22, "text")), "unsaved");
    EXPECT_EQ(to_std(t.get(added, "text")), "added");
    t.flush();

    large_table again;
    again.add_column("name", true);
    again.add_column("text", false);
    again.open("t");
    EXPECT_EQ(again.size(), rows);
    EXPECT_EQ(to_std(again.get(8, "text")), text_of(8, "second"));
    EXPECT_FALSE(again.row_exists(15));
    EXPECT_EQ(to_std(again.get(22, "text")), "unsaved");
    EXPECT_EQ(to_std(again.get(added, "text")), "added");
    // A row file changed while no table had the folder open is read anew
    // by the next opening.
    again.set(9, "text", "changed elsewhere", true);
    t.open("t");
    EXPECT_EQ(to_std(t.get(9, "text")), "changed elsewhere");
    for (int row = 1; row <= rows; row += 97) {
        if (row != 8 && row != 9 && row != 15 && row != 22) {
            EXPECT_EQ(to_std(t.get(row, "text")), text_of(row, "first")) << row;
        }
    }
}


// A record table at its limit saves each new row in the newest bucket and
// deletes the oldest row in an older one, so the two buckets' logs take
// turns; the deleted rows' files are written again for new rows, longer or
// shorter than they were. Every log and every file must hold exactly what
// was written, read back from the buckets and by a rebuild, also after the
// older bucket lost its last row (its file is removed while kept open).
TEST_F(large_table_test, saves_and_deletes_taking_turns_between_buckets_keep_logs_and_files_exact)
{
    // Lengths of the plain cell, taken in turn: a spare is written over
    // with less, as much and more than its last row held.
    const std::vector<int> lengths = {700, 20, 20, 1500, 1, 300, 3000};
    const auto text_of = [&](int row) {
        return std::string(size_t(lengths[size_t(row) % lengths.size()]), char('a' + row % 26));
    };
    const auto declare = [](large_table& t) {
        t.add_column("u", true);
        t.add_column("text", false);
        t.set_lazy_confirm(true);
    };
    const auto file_bytes = [&](int row) {
        const std::string u = "u" + std::to_string(row % 3);
        const std::string text = text_of(row);
        return std::string("TLVB") + '\0' + '\x04' + "text" + be32(uint32_t(text.size())) + text + '\0' + '\x01' +
               "u" + be32(uint32_t(u.size())) + u;
    };
    constexpr int first_rows = 2100;
    constexpr int turns = 2200;
    large_table t;
    declare(t);
    t.open("t");
    const auto add = [&]() {
        const int row = t.new_record_row();
        t.set(row, "u", str(("u" + std::to_string(row % 3)).c_str()), false);
        t.set(row, "text", from_std(text_of(row)), false);
        t.save_row(row);
        return row;
    };
    for (int n = 1; n <= first_rows; n++)
        ASSERT_EQ(add(), n);
    int oldest = 1;
    for (int n = 0; n < turns; n++) {
        add();
        t.delete_row(oldest++);
    }
    // Bucket 0 has lost every row and its file; row 2200 onwards remain.
    EXPECT_EQ(folder_names("t/index"), (std::vector<std::string>{"1.bin", "2.bin"}));
    const int last = first_rows + turns;
    EXPECT_EQ(t.size(), last - oldest + 1);
    t.flush();
    for (int row = oldest; row <= last; row++) {
        ASSERT_EQ(hex(read_whole("t/" + std::to_string(row) + ".xml")), hex(file_bytes(row))) << row;
    }
    for (int row = 1; row < oldest; row += 37) {
        EXPECT_FALSE(path_exists("t/" + std::to_string(row) + ".xml")) << row;
    }

    for (const bool rebuild : {false, true}) {
        SCOPED_TRACE(rebuild ? "rebuilt" : "from the buckets");
        if (rebuild) {
            ASSERT_EQ(std::system("rm -rf t/index"), 0);
        }
        large_table again;
        declare(again);
        again.open("t");
        EXPECT_EQ(again.size(), last - oldest + 1);
        EXPECT_EQ(again.get_next_row(), last + 1);
        EXPECT_EQ(again.count("u", "u1"), t.count("u", "u1"));
        EXPECT_EQ(again.find_first("u", "u0"), t.find_first("u", "u0"));
        for (int row = oldest; row <= last; row += 13) {
            ASSERT_EQ(to_std(again.get(row, "text")), text_of(row)) << row;
        }
    }
}

// A table at its limit of records deletes old rows as new ones come: the
// deleted rows' files wait in the spare folder, also across a restart, and
// the new rows take them (the same inodes, written over with the new
// content), so that the table makes no new file while it has spares. The
// spares are never read as rows, by the buckets or by a rebuild, and the
// folder holds no more than its bound.
TEST_F(large_table_test, deleted_rows_files_wait_in_the_spare_folder_for_new_rows_across_a_restart)
{
    const auto declare = [](large_table& t) {
        t.add_column("u", true);
        t.add_column("text", false);
        t.set_lazy_confirm(true);
    };
    const auto text_of = [](int row) { return std::string(size_t(10 + row % 400), char('a' + row % 26)); };
    const auto inode_of = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_ino) : uint64_t(0);
    };
    const auto add = [&](large_table& t) {
        const int row = t.new_record_row();
        t.set(row, "u", "x", false);
        t.set(row, "text", from_std(text_of(row)), false);
        t.save_row(row);
        return row;
    };
    constexpr int first_rows = 1500;
    constexpr int deleted = 1200;   // past the bound of spares kept
    std::set<uint64_t> deleted_inodes;
    {
        large_table t;
        declare(t);
        t.open("t");
        for (int n = 1; n <= first_rows; n++)
            ASSERT_EQ(add(t), n);
        for (int row = 1; row <= deleted; row++) {
            deleted_inodes.insert(inode_of("t/" + std::to_string(row) + ".xml"));
            t.delete_row(row);
        }
        t.flush();
    }
    const std::vector<std::string> spares = folder_names("t/.spare");
    ASSERT_EQ(spares.size(), 1024u);
    for (const std::string& name : spares)
        EXPECT_EQ(deleted_inodes.count(inode_of("t/.spare/" + name)), 1u) << name;

    // Ten new rows after a restart, each in a deleted row's file; then
    // the same rows read back from the buckets and by a rebuild.
    {
        large_table t;
        declare(t);
        t.open("t");
        EXPECT_EQ(t.size(), first_rows - deleted);
        for (int n = 1; n <= 10; n++) {
            const int row = add(t);
            ASSERT_EQ(row, first_rows + n);
            EXPECT_EQ(deleted_inodes.count(inode_of("t/" + std::to_string(row) + ".xml")), 1u) << row;
        }
        EXPECT_EQ(folder_names("t/.spare").size(), 1014u);
    }
    for (const bool rebuild : {false, true}) {
        SCOPED_TRACE(rebuild ? "rebuilt" : "from the buckets");
        if (rebuild) {
            ASSERT_EQ(std::system("rm -rf t/index"), 0);
        }
        large_table t;
        declare(t);
        t.open("t");
        EXPECT_EQ(t.size(), first_rows - deleted + 10);
        EXPECT_EQ(t.first(), deleted + 1);
        EXPECT_EQ(t.count("u", "x"), first_rows - deleted + 10);
        EXPECT_EQ(folder_names("t/.spare").size(), 1014u);
        for (int row = first_rows + 1; row <= first_rows + 10; row++) {
            const std::string text = text_of(row);
            EXPECT_EQ(hex(read_whole("t/" + std::to_string(row) + ".xml")),
                      hex(std::string("TLVB") + '\0' + '\x04' + "text" + be32(uint32_t(text.size())) + text + '\0' +
                          '\x01' + "u" + be32(1) + "x"))
                << row;
            EXPECT_EQ(to_std(t.get(row, "text")), text) << row;
        }
    }
}
