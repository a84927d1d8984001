// Large tables written the way call records are: a record row whose cells
// are all set before its one save logs each indexed cell once, and a table
// with lazy confirmation lets a save's confirm record wait for the next
// append. Each case checks the bucket bytes and what a kill at that moment
// leaves (a copy of the folder opened as it stands).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/log.h"
#include "db/large_table.h"
#include "db_fixture.h"
#include "large_table_fixture.h"
#include "support/log_records.h"

namespace {

using large_table_record_rows = fast_dir_test;

// A table with columns a (indexed), b (plain) and c (indexed).
void declare_abc(large_table& t, bool lazy)
{
    t.add_column("a", true);
    t.add_column("b", false);
    t.add_column("c", true);
    t.set_lazy_confirm(lazy);
}

// What a kill leaves: the folder copied as it stands.
void copy_folder(const std::string& from, const std::string& to)
{
    ASSERT_EQ(std::system(("rm -rf " + to + " && cp -a " + from + " " + to).c_str()), 0);
}

bool logged_at(int level, const std::string& part)
{
    for (const log_entry& e : global_log.records)
        if (e.level == level && to_std(e.text).find(part) != std::string::npos)
            return true;
    return false;
}

// The records of a new record row of declare_abc: its mark, then each
// indexed column once with its value.
std::string record_row_records(uint32_t row, const std::string& a, const std::string& c)
{
    return rec_row(row) + rec_unconfirmed() + rec_column("a") + rec_set(a) + rec_column("c") + rec_set(c);
}

}  // namespace

TEST_F(large_table_record_rows, a_record_row_logs_each_indexed_cell_once_and_reads_back_after_a_restart)
{
    struct case_of {
        const char* name;
        bool lazy;
    };
    for (const case_of& c : {case_of{"prompt", false}, case_of{"lazy", true}}) {
        SCOPED_TRACE(c.name);
        const std::string folder = std::string("t_") + c.name;
        large_table t;
        declare_abc(t, c.lazy);
        t.open(str(folder.c_str()));
        const int first = t.new_record_row();
        ASSERT_EQ(first, 1);
        // Nothing but the mark is pending before the save; the save logs
        // the values the row then holds.
        t.set(first, "a", "x", false);
        t.set(first, "b", "plain", false);
        t.set(first, "a", "y", false);
        t.save_row(first);
        std::string expected = record_row_records(1, "y", "");
        if (!c.lazy)
            expected += rec_confirmed();
        EXPECT_EQ(hex(read_whole(folder + "/index/0.bin")), hex(expected));

        const int second = t.new_record_row();
        ASSERT_EQ(second, 2);
        t.set(second, "c", "z", false);
        t.set_row_id(second, str("id-two"));
        // With lazy confirmation the first row's confirmation goes out
        // with the second row's records, in the same append.
        if (c.lazy)
            expected += rec_confirmed();
        expected += record_row_records(2, "", "z") + rec_column("_id") + rec_set("id-two");
        if (!c.lazy)
            expected += rec_confirmed();
        EXPECT_EQ(hex(read_whole(folder + "/index/0.bin")), hex(expected));
        // The orderly stop writes a confirmation still waiting.
        t.flush();
        if (c.lazy)
            expected += rec_confirmed();
        EXPECT_EQ(hex(read_whole(folder + "/index/0.bin")), hex(expected));

        large_table again;
        declare_abc(again, c.lazy);
        again.open(str(folder.c_str()));
        EXPECT_EQ(again.size(), 2);
        EXPECT_EQ(again.get(1, "a"), "y");
        EXPECT_EQ(again.get(1, "b"), "plain");
        EXPECT_EQ(again.find_first("c", ""), 1);
        EXPECT_EQ(again.get(2, "c"), "z");
        EXPECT_EQ(again.row_by_id(str("id-two")), "2");
        EXPECT_EQ(again.get_next_row(), 3);
    }
}

TEST_F(large_table_record_rows, a_kill_before_a_lazy_confirmation_keeps_the_saved_or_deleted_row)
{
    large_table t;
    declare_abc(t, true);
    t.open("t");
    for (int n = 1; n <= 3; n++) {
        const int row = t.new_record_row();
        t.set(row, "a", str(n, 0), false);
        t.set(row, "b", "cell" + str(n, 0), false);
        t.save_row(row);
    }
    // Row 3 saved, its confirmation not written yet.
    copy_folder("t", "after_save");
    t.delete_row(2);
    EXPECT_FALSE(path_exists("t/2.xml"));
    // Row 2 deleted, its confirmation not written yet.
    copy_folder("t", "after_delete");

    struct case_of {
        const char* folder;
        int size;
        bool has_two;
    };
    for (const case_of& c : {case_of{"after_save", 3, true}, case_of{"after_delete", 2, false}}) {
        SCOPED_TRACE(c.folder);
        clear_log();
        {
            large_table again;
            declare_abc(again, true);
            again.open(str(c.folder));
            EXPECT_EQ(again.size(), c.size);
            EXPECT_EQ(again.get(3, "a"), "3");
            EXPECT_EQ(again.get(3, "b"), "cell3");
            EXPECT_EQ(again.find_first("a", "3"), 3);
            EXPECT_EQ(again.row_exists(2), c.has_two);
            EXPECT_EQ(again.get_next_row(), 4);
            // A file that agrees with the log is no news worth a warning.
            EXPECT_FALSE(logged_at(1, "was being saved"));
        }
        // The open settled the marks: a second open finds none.
        large_table third;
        declare_abc(third, true);
        third.open(str(c.folder));
        EXPECT_EQ(third.size(), c.size);
        EXPECT_EQ(read_whole(std::string(c.folder) + "/index/0.bin").find(rec_unconfirmed()), std::string::npos);
    }
}

TEST_F(large_table_record_rows, a_record_row_killed_before_its_save_is_no_row_and_its_number_does_not_come_again)
{
    struct case_of {
        const char* name;
        bool compact;  // a rewrite of the bucket comes between
    };
    for (const case_of& c : {case_of{"appended", false}, case_of{"rewritten", true}}) {
        SCOPED_TRACE(c.name);
        const std::string folder = std::string("t_") + c.name;
        large_table t;
        declare_abc(t, false);
        t.open(str(folder.c_str()));
        const int kept = t.new_row(false);
        t.set(kept, "a", "kept", true);
        const int other = t.new_row(true);
        const int unsaved = t.new_record_row();
        ASSERT_EQ(unsaved, 3);
        int rows_left = 2;
        if (c.compact) {
            // Enough records to make the bucket be written anew while the
            // record row (no cell set: moving the cache leaves it unsaved)
            // waits for its save.
            for (int i = 0; i <= 4096 * 3; i++)
                t.set(kept, "a", "v" + str(i, 0), false);
            t.set(kept, "a", "kept", true);
            const std::string log = read_whole(folder + "/index/0.bin");
            // Written anew: it opens with a column, not with a row.
            EXPECT_EQ(log.substr(0, 3), rec_column("a"));
            EXPECT_NE(log.find(rec_row(3) + rec_unconfirmed()), std::string::npos);
        } else {
            // The delete of another row carries the record row's mark out
            // without moving the cache.
            t.set(unsaved, "a", "never", false);
            t.delete_row(other);
            rows_left = 1;
            EXPECT_EQ(read_whole(folder + "/index/0.bin").find(rec_set("never")), std::string::npos);
        }
        EXPECT_FALSE(path_exists(folder + "/3.xml"));
        copy_folder(folder, folder + "_killed");

        large_table again;
        declare_abc(again, false);
        again.open(str((folder + "_killed").c_str()));
        EXPECT_EQ(again.size(), rows_left);
        EXPECT_FALSE(again.row_exists(unsaved));
        EXPECT_EQ(again.find_first("a", "never"), 0);
        EXPECT_EQ(again.get(kept, "a"), "kept");
        EXPECT_GT(again.new_row(false), unsaved);
    }
}

TEST_F(large_table_record_rows, a_record_row_given_out_twice_before_a_save_keeps_the_first_in_the_log)
{
    large_table t;
    declare_abc(t, false);
    t.open("t");
    const int first = t.new_record_row();
    t.set(first, "a", "one", false);
    t.set(first, "b", "first", false);
    // The next row moves the cache: the first row is written back (with
    // its index records) before the second is given out.
    const int second = t.new_record_row();
    t.set(second, "a", "two", false);
    t.save_row(second);
    EXPECT_EQ(t.get(first, "b"), "first");

    large_table again;
    declare_abc(again, false);
    again.open("t");
    EXPECT_EQ(again.size(), 2);
    EXPECT_EQ(again.find_first("a", "one"), first);
    EXPECT_EQ(again.get(first, "b"), "first");
    EXPECT_EQ(again.find_first("a", "two"), second);
}

TEST_F(large_table_record_rows, a_record_row_is_found_by_its_empty_cells_before_its_save)
{
    // Before the save the row stands in every index: under the values set
    // and under the empty value in the columns left empty, for each kind of
    // look-up, and the index summary counts the empty value of each column.
    struct case_of {
        const char* name;
        bool set_a;  // a set before the look-ups (c is always left empty)
        bool delete_first;  // the row is deleted before its save
    };
    for (const case_of& c : {case_of{"a set", true, false}, case_of{"nothing set", false, false},
                             case_of{"a set, deleted", true, true}}) {
        SCOPED_TRACE(c.name);
        const std::string folder = std::string("t_") + (c.set_a ? "a" : "none") + (c.delete_first ? "_deleted" : "");
        large_table t;
        declare_abc(t, false);
        t.open(str(folder.c_str()));
        const int row = t.new_record_row();
        ASSERT_EQ(row, 1);
        if (c.set_a)
            t.set(row, "a", "x", false);
        t.set(row, "b", "plain", false);
        if (c.delete_first) {
            t.delete_row(row);
            EXPECT_EQ(t.find_first("c", ""), 0);
            EXPECT_EQ(t.count("a", "x"), 0);
            EXPECT_EQ(to_std(t.index_json()), "{\"idx\":2,\"size\":0,\"col\":3,\"lookup\":{\"a\":1,\"c\":0}}");
            continue;
        }
        EXPECT_EQ(t.find_first("c", ""), row);
        EXPECT_EQ(t.count("c", ""), 1);
        EXPECT_EQ(t.find_first_2col("a", c.set_a ? "x" : "", "c", ""), row);
        EXPECT_EQ(t.count("a", ""), c.set_a ? 0 : 1);
        EXPECT_EQ(t.find_first("a", "x"), c.set_a ? row : 0);
        EXPECT_EQ(t.get(row, "c"), "");
        EXPECT_EQ(to_std(t.index_json()), c.set_a ? "{\"idx\":2,\"size\":1,\"col\":3,\"lookup\":{\"a\":2,\"c\":1}}"
                                                  : "{\"idx\":2,\"size\":1,\"col\":3,\"lookup\":{\"a\":1,\"c\":1}}");
        // A set after the look-ups moves the row out of the empty value.
        t.set(row, "c", "z", false);
        EXPECT_EQ(t.find_first("c", ""), 0);
        EXPECT_EQ(t.find_first("c", "z"), row);
        t.save_row(row);
        EXPECT_EQ(hex(read_whole(folder + "/index/0.bin")),
                  hex(record_row_records(1, c.set_a ? "x" : "", "z") + rec_confirmed()));

        large_table again;
        declare_abc(again, false);
        again.open(str(folder.c_str()));
        EXPECT_EQ(again.find_first("c", "z"), row);
        EXPECT_EQ(again.find_first("a", c.set_a ? "x" : ""), row);
        EXPECT_EQ(again.get(row, "b"), "plain");
    }
}

namespace {

// Two rows a (indexed), b (plain) and c (indexed) written one way or the
// other, then a third record that replaces the oldest row (1) when asked.
void write_records(large_table& t, bool in_one_step, bool replacing)
{
    const auto add = [&](const char* a, const char* b, const char* c, int replaced) {
        if (in_one_step) {
            large_record record(t);
            record.set("a", str(a));
            const str kept(b);
            record.set("b", kept);
            record.set("c", str(c));
            // An undeclared column is passed over.
            record.set("z", str("nowhere"));
            return t.add_record(record, replaced);
        }
        const int row = t.new_record_row();
        if (*a)
            t.set(row, "a", a, false);
        if (*b)
            t.set(row, "b", b, false);
        if (*c)
            t.set(row, "c", c, false);
        if (replaced > 0)
            t.save_row_deleting(row, replaced);
        else
            t.save_row(row);
        return row;
    };
    EXPECT_EQ(add("one", "first", "", 0), 1);
    EXPECT_EQ(add("", "second", "two", 0), 2);
    EXPECT_EQ(add("three", "third", "3", replacing ? 1 : 0), 3);
}

}  // namespace

TEST_F(large_table_record_rows, a_record_added_in_one_step_leaves_the_files_and_log_of_a_record_row_set_and_saved)
{
    struct case_of {
        const char* name;
        bool lazy;
        bool replacing;  // the third record takes the oldest row's file
    };
    for (const case_of& c : {case_of{"prompt", false, false}, case_of{"lazy", true, false},
                             case_of{"prompt replacing", false, true}, case_of{"lazy replacing", true, true}}) {
        SCOPED_TRACE(c.name);
        const std::string base = std::string("t_") + (c.lazy ? "lazy" : "prompt") + (c.replacing ? "_r" : "");
        large_table set_and_saved;
        declare_abc(set_and_saved, c.lazy);
        set_and_saved.open(str((base + "_saved").c_str()));
        write_records(set_and_saved, false, c.replacing);
        large_table added;
        declare_abc(added, c.lazy);
        added.open(str((base + "_added").c_str()));
        write_records(added, true, c.replacing);
        // A new record's index records may wait (the new-records test below
        // shows what a kill then leaves): the logs are compared once both
        // tables have written what they hold.
        set_and_saved.flush();
        added.flush();

        const std::vector<std::string> names = folder_names(base + "_saved");
        EXPECT_EQ(folder_names(base + "_added"), names);
        for (const std::string& name : names) {
            if (name != "index") {
                EXPECT_EQ(hex(read_whole(base + "_added/" + name)), hex(read_whole(base + "_saved/" + name))) << name;
            }
        }
        // A replacing record logs its own records before the deletion of the
        // row it replaces, where a record row logs its mark, the deletion,
        // then its records: both are in the log before either file changes
        // (the crash test kills both at every step).
        if (!c.replacing) {
            EXPECT_EQ(hex(read_whole(base + "_added/index/0.bin")), hex(read_whole(base + "_saved/index/0.bin")));
        }

        // In place (the new rows read from their kept contents) and after a
        // restart, the rows read the same.
        large_table again;
        declare_abc(again, c.lazy);
        again.open(str((base + "_added").c_str()));
        for (large_table* t : {&added, &again}) {
            EXPECT_EQ(t->size(), c.replacing ? 2 : 3);
            EXPECT_EQ(t->row_exists(1), !c.replacing);
            EXPECT_EQ(t->find_first("a", "one"), c.replacing ? 0 : 1);
            EXPECT_EQ(t->get(2, "b"), "second");
            EXPECT_EQ(t->peek(2, "b"), "second");
            EXPECT_EQ(t->find_first("a", ""), 2);
            EXPECT_EQ(t->find_first("c", "two"), 2);
            EXPECT_EQ(t->get(3, "b"), "third");
            EXPECT_EQ(t->find_first_2col("a", "three", "c", "3"), 3);
            EXPECT_EQ(t->get_next_row(), 4);
        }
    }
}

TEST_F(large_table_record_rows, a_record_added_while_the_cached_row_waits_for_its_save_keeps_that_change)
{
    large_table t;
    declare_abc(t, true);
    t.open("t");
    write_records(t, true, false);
    // Row 1 is cached with a change not saved yet; the next record leaves
    // it cached, and the change reaches row 1's file when the cache moves.
    t.set(1, "b", "changed", false);
    large_record record(t);
    record.set("a", str("four"));
    EXPECT_EQ(t.add_record(record), 4);
    EXPECT_EQ(t.get(1, "b"), "changed");
    EXPECT_EQ(t.get(4, "a"), "four");
    t.flush();
    large_table again;
    declare_abc(again, true);
    again.open("t");
    EXPECT_EQ(again.get(1, "b"), "changed");
    EXPECT_EQ(again.find_first("a", "four"), 4);
    EXPECT_EQ(again.size(), 4);
}

TEST_F(large_table_record_rows, a_record_added_to_a_table_without_a_folder_lives_in_memory)
{
    // The table was never opened: no file is written, and the row reads as
    // a record row set and saved there reads.
    large_table t;
    declare_abc(t, false);
    large_record record(t);
    record.set("a", str("x"));
    record.set("b", str("plain"));
    const int row = t.add_record(record);
    ASSERT_EQ(row, 1);
    EXPECT_EQ(t.get(row, "b"), "plain");
    EXPECT_EQ(t.find_first("a", "x"), row);
    EXPECT_EQ(t.find_first("c", ""), row);
    EXPECT_TRUE(folder_names("index").empty());
}

TEST_F(large_table_record_rows, a_record_of_names_and_values_of_every_length_leaves_the_bytes_of_a_row_set_and_saved)
{
    // Names of 1 to 24 bytes (their heads of 3 to 26 bytes moved in words
    // or copied whole) and values of 0 to 40 bytes, in each table both
    // ways: a record added in one step and a record row set and saved.
    const std::string letters = "abcdefghijklmnopqrstuvwx";
    const auto declare = [&](large_table& t) {
        for (size_t n = 1; n <= letters.size(); n++)
            t.add_column(str(letters.substr(0, n).c_str()), n % 5 == 0);
    };
    large_table added;
    declare(added);
    added.open(str("t_lengths_added"));
    large_table saved;
    declare(saved);
    saved.open(str("t_lengths_saved"));
    for (int round = 0; round < 41; round++) {
        SCOPED_TRACE(round);
        // Each byte of a value differs from its neighbours, so that a byte
        // moved to the wrong place shows.
        std::vector<str> values;
        for (size_t n = 1; n <= letters.size(); n++) {
            std::string value;
            for (size_t k = 0; k < size_t(round + int(n)) % 41; k++)
                value += char('A' + (n + k) % 26);
            values.push_back(str(value.c_str()));
        }
        large_record record(added);
        for (size_t n = 1; n <= letters.size(); n++)
            record.set(str(letters.substr(0, n).c_str()), values[n - 1]);
        const int row = added.add_record(record);
        const int same = saved.new_record_row();
        ASSERT_EQ(row, same);
        for (size_t n = 1; n <= letters.size(); n++)
            saved.set(same, str(letters.substr(0, n).c_str()), values[n - 1], false);
        saved.save_row(same);
        const std::string file = "/" + std::to_string(row) + ".xml";
        EXPECT_EQ(hex(read_whole("t_lengths_added" + file)), hex(read_whole("t_lengths_saved" + file)));
        for (size_t n = 1; n <= letters.size(); n++)
            EXPECT_EQ(added.peek(row, str(letters.substr(0, n).c_str())), values[n - 1]) << n;
    }
}

TEST_F(large_table_record_rows, a_look_at_a_row_file_of_another_writer_takes_the_last_record_of_the_name)
{
    // Names out of order, one of them twice, and the id among them: only
    // the table's own encoding has each name once, in order.
    const auto record = [](const std::string& name, const std::string& value) {
        std::string out;
        out += char(0);
        out += char(name.size());
        out += name;
        const uint32_t n = uint32_t(value.size());
        out += char(n >> 24);
        out += char(n >> 16);
        out += char(n >> 8);
        out += char(n);
        return out + value;
    };
    {
        large_table t;
        declare_abc(t, false);
        t.add_column("d", false);
        t.open(str("t_foreign"));
        large_record first(t);
        first.set("b", str("mine"));
        ASSERT_EQ(t.add_record(first), 1);
        large_record second(t);
        second.set("b", str("other"));
        ASSERT_EQ(t.add_record(second), 2);
        t.flush();
    }
    write_whole("t_foreign/1.xml", "TLVB" + record("d", "dee") + record("b", "early") + record("_id", "x1") +
                                       record("a", "") + record("b", "late") + record("z", "undeclared"));
    large_table again;
    declare_abc(again, false);
    again.add_column("d", false);
    again.open(str("t_foreign"));
    EXPECT_EQ(again.get(1, "b"), "late");
    // Row 2 cached: row 1 is read from its kept content.
    EXPECT_EQ(again.get(2, "b"), "other");
    EXPECT_EQ(again.peek(1, "b"), "late");
    EXPECT_EQ(again.peek(1, "d"), "dee");
    // The table's own contents, kept as written.
    large_record third(again);
    third.set("b", str("third"));
    ASSERT_EQ(again.add_record(third), 3);
    EXPECT_EQ(again.peek(3, "b"), "third");
    EXPECT_EQ(again.peek(3, "d"), "");
    EXPECT_EQ(again.peek(2, "b"), "other");
}

TEST_F(large_table_record_rows, new_records_whose_index_records_wait_are_taken_from_their_files_after_a_kill)
{
    large_table t;
    declare_abc(t, true);
    t.open("t");
    const auto add = [&](int n) {
        large_record record(t);
        record.set("a", str(n, 0));
        record.set("b", "cell" + str(n, 0));
        record.set("c", str(n % 2, 0));
        return t.add_record(record);
    };
    ASSERT_EQ(add(1), 1);
    t.flush();
    for (int n = 2; n <= 4; n++)
        ASSERT_EQ(add(n), n);
    // The files are written; their index records wait.
    for (int n = 2; n <= 4; n++)
        EXPECT_TRUE(path_exists("t/" + std::to_string(n) + ".xml"));
    EXPECT_NE(read_whole("t/index/0.bin").find(rec_row(1)), std::string::npos);
    EXPECT_EQ(read_whole("t/index/0.bin").find(rec_row(2)), std::string::npos);
    copy_folder("t", "killed");
    capture_log();
    clear_log();
    {
        large_table again;
        declare_abc(again, true);
        again.open("killed");
        EXPECT_EQ(again.size(), 4);
        for (int n = 1; n <= 4; n++) {
            EXPECT_EQ(again.find_first("a", str(n, 0)), n);
            EXPECT_EQ(again.get(n, "b"), "cell" + str(n, 0));
        }
        EXPECT_EQ(again.count("c", "1"), 2);
        // The files are whole: no news worth a warning.
        EXPECT_FALSE(logged_at(1, "was being saved"));
        EXPECT_TRUE(logged_at(5, "Row 4 of table killed was being saved"));
        // Their numbers do not come again.
        EXPECT_EQ(again.get_next_row(), 5);
        large_record fifth(again);
        fifth.set("a", str("5"));
        EXPECT_EQ(again.add_record(fifth), 5);
        again.flush();
    }
    // The opening logged what it took: a second one finds all in the logs.
    clear_log();
    large_table third;
    declare_abc(third, true);
    third.open("killed");
    EXPECT_EQ(third.size(), 5);
    EXPECT_EQ(third.find_first("a", "3"), 3);
    EXPECT_EQ(third.find_first("a", "5"), 5);
    EXPECT_FALSE(logged_at(5, "was being saved"));

    // At their bound the waiting records are appended with the next one,
    // and a deletion appends them before its own records.
    for (int n = 5; n <= large_table_waiting_records + 2; n++)
        ASSERT_EQ(add(n), n);
    EXPECT_NE(read_whole("t/index/0.bin").find(rec_row(uint32_t(large_table_waiting_records + 1))), std::string::npos);
    const int waiting = add(large_table_waiting_records + 3);
    EXPECT_EQ(read_whole("t/index/0.bin").find(rec_row(uint32_t(waiting))), std::string::npos);
    t.delete_row(1);
    EXPECT_NE(read_whole("t/index/0.bin").find(rec_row(uint32_t(waiting))), std::string::npos);
    copy_folder("t", "deleted");
    clear_log();
    large_table fourth;
    declare_abc(fourth, true);
    fourth.open("deleted");
    EXPECT_EQ(fourth.size(), waiting - 1);
    EXPECT_FALSE(fourth.row_exists(1));
    EXPECT_EQ(fourth.find_first("a", str(waiting, 0)), waiting);
    EXPECT_EQ(fourth.get_next_row(), waiting + 1);
}

// The disk fills while new records' index records wait at the end of one
// bucket's file, and the next record is the first of the next bucket: it
// is not logged past the records that could not be, so that a kill then
// still leaves the waiting ones above every logged row, taken from their
// files.
TEST_F(large_table_record_rows, new_records_that_wait_are_not_passed_by_the_next_buckets_log_on_a_full_disk)
{
    large_table t;
    declare_abc(t, true);
    t.open("t");
    const auto add = [&](int n) {
        large_record record(t);
        record.set("a", str(n, 0));
        record.set("b", "cell" + str(n, 0));
        return t.add_record(record);
    };
    const int last_of_bucket = large_table_bucket_rows - 1;
    for (int n = 1; n <= last_of_bucket - 3; n++)
        ASSERT_EQ(add(n), n);
    t.flush();
    for (int n = last_of_bucket - 2; n <= last_of_bucket; n++)
        ASSERT_EQ(add(n), n);
    // Files may grow to 4 KiB: the first bucket's log, far longer, can be
    // neither appended to nor written anew, the small files of the next
    // record can.
    const rlim_t full = 4096;
    ASSERT_GT(std::filesystem::file_size("t/index/0.bin"), full);
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*const old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    limited.rlim_cur = full;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    add(large_table_bucket_rows);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);

    copy_folder("t", "killed");
    large_table again;
    declare_abc(again, true);
    again.open("killed");
    for (int n = last_of_bucket - 2; n <= last_of_bucket; n++)
        EXPECT_EQ(again.find_first("a", str(n, 0)), n) << n;
    EXPECT_GE(again.get_next_row(), last_of_bucket + 1);
}
