#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "db/cell_cipher.h"
#include "db/table.h"
#include "db_fixture.h"
#include "system/failover.h"
#include "system/registry.h"
#include "system/replication.h"

namespace {

// Setting 0 of these tests: base64 of 00 11 22 .. ff. With the built-in
// constant the column key is 5a2db3d44f1db418298e6e33f224bcf2.
const char test_random_setting[] = "ABEiM0RVZneImaq7zN3u/w==";
const std::string test_key_hex = "5a2db3d44f1db418298e6e33f224bcf2";

const str c_name("name");
const str c_password("password");
const str c_email("email");

class row_files : public db_test {
protected:
    void SetUp() override
    {
        db_test::SetUp();
        ctrl_write_registry(setting_random, str(test_random_setting), false);
        capture_log();
    }
    void TearDown() override
    {
        failover_state.interval = 0;
        failover_state.phase = failover_starting;
        replication_enabled = false;
        db_test::TearDown();
    }
};

void declare_admins(table& t)
{
    t.add_column(c_name, true, false);
    t.add_column(c_password, false, true);
    t.add_column(c_email, false, false);
}

const std::string fixed_id("\x5f\x00\x00\x01" "ABCDEFGH", 12);

// The row every byte-exact test writes: id, name "root", password "pw"
// (encrypted with IV 00..0f: cipher text b2 1f), email empty.
void fill_admin_row(table& t, int row)
{
    t.set(row, c_name, str("root"), save::later);
    t.set(row, c_password, str("pw"), save::later);
    // Setting the id saves the dirty row; its IV is the first random draw.
    use_counting_random(0);
    t.set_row_id(row, from_std(fixed_id));
    use_system_random();
}

std::string be16(unsigned v)
{
    return std::string{char(v >> 8), char(v)};
}

std::string be32(uint32_t v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string iv_00_0f()
{
    std::string iv;
    for (int i = 0; i < 16; i++)
        iv += char(i);
    return iv;
}

}  // namespace

TEST_F(row_files, tlvb_row_file_byte_for_byte)
{
    table t(true);
    t.use_tlvb();
    declare_admins(t);
    t.load(str("admins"));
    fill_admin_row(t, 3);
    std::string expected = "TLVB";
    expected += be16(3) + "_id" + be32(12) + fixed_id;
    expected += be16(4) + "name" + be32(4) + "root";
    expected += be16(0x8008) + "password" + be32(18) + iv_00_0f() + "\xb2\x1f";
    EXPECT_EQ(hex(read_whole("admins/3.xml")), hex(expected));
    EXPECT_FALSE(t.is_dirty(3));

    table back(true);
    back.use_tlvb();
    declare_admins(back);
    back.load(str("admins"));
    EXPECT_EQ(back.get(3, c_password), str("pw"));
    EXPECT_EQ(back.get(3, c_name), str("root"));
    EXPECT_EQ(back.get(3, c_email), str());
    EXPECT_EQ(back.row_id(3), from_std(fixed_id));
    EXPECT_EQ(back.row_by_id(from_std(fixed_id)), str("3"));
    EXPECT_EQ(back.find_first(c_name, str("root")), 3);
    EXPECT_FALSE(back.is_dirty(3));
}

TEST_F(row_files, xml_row_file_byte_for_byte)
{
    table t(true);
    declare_admins(t);
    t.load(str("admins"));
    fill_admin_row(t, 3);
    // base64 of the id, and of IV 00..0f followed by b2 1f.
    std::string expected = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                           "<row><_id>XwAAAUFCQ0RFRkdI</_id><name>root</name>"
                           "<password encrypted=\"true\">AAECAwQFBgcICQoLDA0OD7If</password></row>";
    EXPECT_EQ(read_whole("admins/3.xml"), expected);
}

TEST_F(row_files, an_empty_row_without_id_writes_no_records)
{
    table x(true);
    x.add_column(c_name, false, false);
    x.load(str("plainx"));
    x.new_row(true);
    EXPECT_EQ(read_whole("plainx/1.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row/>");
    table b(true);
    b.use_tlvb();
    b.add_column(c_name, false, false);
    b.load(str("plainb"));
    b.new_row(true);
    EXPECT_EQ(read_whole("plainb/1.xml"), "TLVB");
}

TEST_F(row_files, xml_rows_load_back_identically)
{
    // Cells with markup, entities, quotes, line breaks, blanks at the ends,
    // high bytes and NUL; encrypted ones of several lengths.
    const std::vector<std::string> values = {
        "plain", "<a href=\"x\">&amp;</a>", "'single' \"double\"", "line\r\nbreak\n", "  padded  ",
        std::string("nul\0byte", 8), "\xc3\xa4\xff\x80", "&lt;not an entity", std::string(70000, 'z'), "]]>",
    };
    for (bool tlvb : {false, true}) {
        std::string name = tlvb ? "rt_tlvb" : "rt_xml";
        table t(true);
        if (tlvb)
            t.use_tlvb();
        declare_admins(t);
        t.load(from_std(name));
        for (size_t i = 0; i < values.size(); i++) {
            int row = t.new_row(false);
            t.set(row, c_name, from_std(values[i]), save::later);
            t.set(row, c_password, from_std(values[values.size() - 1 - i]), save::later);
            t.set(row, c_email, from_std(values[(i + 3) % values.size()]), save::now);
        }
        table back(true);
        if (tlvb)
            back.use_tlvb();
        declare_admins(back);
        back.load(from_std(name));
        ASSERT_EQ(back.size(), int(values.size()));
        for (size_t i = 0; i < values.size(); i++) {
            int row = int(i) + 1;
            EXPECT_EQ(to_std(back.get(row, c_name)), values[i]) << name << " row " << row;
            EXPECT_EQ(to_std(back.get(row, c_password)), values[values.size() - 1 - i]) << name;
            EXPECT_EQ(to_std(back.get(row, c_email)), values[(i + 3) % values.size()]) << name;
        }
    }
}

TEST_F(row_files, next_row_file_and_deleted_rows)
{
    table t(true);
    t.add_column(c_name, false, false);
    t.load(str("things"));
    t.set(3, c_name, str("a"), save::now);
    t.set(7, c_name, str("b"), save::now);
    EXPECT_EQ(read_whole("things/index.txt"), "8");
    EXPECT_TRUE(path_exists("things/3.xml"));
    EXPECT_TRUE(path_exists("things/7.xml"));
    std::list<int> rows;
    list_row_numbers(str("things"), rows);
    rows.sort();
    EXPECT_EQ(rows, (std::list<int>{3, 7}));
    t.delete_row(7);
    EXPECT_FALSE(path_exists("things/7.xml"));
    EXPECT_EQ(read_whole("things/index.txt"), "8");
    t.clear();
    EXPECT_FALSE(path_exists("things/3.xml"));
    EXPECT_EQ(read_whole("things/index.txt"), "1");
    EXPECT_EQ(t.new_row(false), 1);
    EXPECT_EQ(t.index_json(), str("{\"idx\":2,\"size\":1,\"col\":1,\"lookup\":{}}"));
}

TEST_F(row_files, files_and_folders_are_private)
{
    table t(true);
    t.add_column(c_name, false, false);
    t.load(str("private"));
    t.set(1, c_name, str("a"), save::now);
    struct stat st;
    ASSERT_EQ(stat("private", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat("private/1.xml", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat("private/index.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(row_files, next_row_numbers_from_index_txt)
{
    struct index_case {
        const char* text;
        int next;
    } cases[] = {{"0", 1}, {"abc", 1}, {"12", 12}, {"-4", 1}, {"99999999999", 1}, {"", 1}};
    for (const auto& c : cases) {
        mkdir("idx", 0700);
        write_whole("idx/index.txt", c.text);
        table t(true);
        t.add_column(c_name, false, false);
        t.load(str("idx"));
        EXPECT_EQ(t.get_next_row(), c.next) << c.text;
    }
    // Rows above the stored number are skipped by new_row.
    write_whole("idx/index.txt", "4");
    write_whole("idx/4.xml", "TLVB");
    write_whole("idx/5.xml", "<row><name>x</name></row>");
    table t(true);
    t.add_column(c_name, false, false);
    t.load(str("idx"));
    EXPECT_EQ(t.new_row(false), 6);
    EXPECT_EQ(t.get(5, c_name), str("x"));
}

TEST_F(row_files, listing_takes_only_row_files)
{
    mkdir("lst", 0700);
    mkdir("lst/index", 0700);
    for (const char* name : {"1.xml", "007.xml", "0.xml", "x.xml", "5.xml.bak", "12.txt", "index.txt", "-3.xml",
                             "99999999999.xml", "8.XML", ".9.xml.tmp.0000abcd"})
        write_whole(std::string("lst/") + name, "TLVB");
    std::list<int> rows;
    list_row_numbers(str("lst"), rows);
    rows.sort();
    EXPECT_EQ(rows, (std::list<int>{1, 7}));
    std::list<int> none;
    list_row_numbers(str("missing_dir"), none);
    EXPECT_TRUE(none.empty());
    // Loading removes the temporary file of an interrupted save.
    table t(true);
    t.load(str("lst"));
    EXPECT_FALSE(path_exists("lst/.9.xml.tmp.0000abcd"));
    EXPECT_TRUE(path_exists("lst/5.xml.bak"));
    EXPECT_TRUE(log_contains("Read table lst (2 entries)"));
}

TEST_F(row_files, encrypted_tlvb_record_of_admins_decrypts)
{
    // Made by hand: header with bit 15 and length 8, "password", and the
    // stored form IV 00..0f + CFB("pw").
    mkdir("admins", 0700);
    std::string file = "TLVB" + be16(0x8008) + "password" + be32(18) + iv_00_0f() + "\xb2\x1f";
    file += be16(4) + "name" + be32(5) + "admin";
    write_whole("admins/2.xml", file);
    table t(true);
    declare_admins(t);
    t.load(str("admins"));
    EXPECT_EQ(t.get(2, c_password), str("pw"));
    EXPECT_EQ(t.get(2, c_name), str("admin"));
    EXPECT_EQ(t.read_cell_from_file(2, c_password), str("pw"));
    std::map<str, str> cells = parse_row_file(from_std(file));
    EXPECT_EQ(cells[c_password], str("pw"));
    EXPECT_EQ(cells[c_name], str("admin"));
}

TEST_F(row_files, an_empty_encrypted_cell_is_stored_as_its_iv)
{
    table t(true);
    t.use_tlvb();
    declare_admins(t);
    t.load(str("admins"));
    int r = t.new_row(true);
    std::string file = read_whole("admins/1.xml");
    ASSERT_EQ(file.size(), 4u + 2 + 8 + 4 + 16);
    EXPECT_EQ(file.substr(4, 2), be16(0x8008));
    EXPECT_EQ(file.substr(14, 4), be32(16));
    table back(true);
    declare_admins(back);
    back.load(str("admins"));
    EXPECT_TRUE(back.row_exists(r));
    EXPECT_EQ(back.get(r, c_password), str());
}

TEST_F(row_files, a_tlvb_file_loads_in_an_xml_table_and_is_rewritten_as_xml)
{
    mkdir("mixed", 0700);
    write_whole("mixed/4.xml", "TLVB" + be16(4) + "name" + be32(3) + "bob");
    table t(true);
    declare_admins(t);
    t.load(str("mixed"));
    EXPECT_EQ(t.get(4, c_name), str("bob"));
    t.set(4, c_name, str("bobby"), save::now);
    std::string file = read_whole("mixed/4.xml");
    EXPECT_EQ(file.rfind("<?xml", 0), 0u);
    EXPECT_NE(file.find("<name>bobby</name>"), std::string::npos);
}

TEST_F(row_files, read_cell_from_file_finds_undeclared_columns)
{
    mkdir("old", 0700);
    write_whole("old/1.xml", "<?xml version=\"1.0\"?><!-- c --><row><retired>value &amp; more</retired>"
                             "<name>n</name></row>");
    table t(true);
    t.add_column(c_name, false, false);
    t.load(str("old"));
    EXPECT_EQ(t.get(1, c_name), str("n"));
    EXPECT_EQ(t.get(1, str("retired")), str());
    EXPECT_EQ(t.read_cell_from_file(1, str("retired")), str("value & more"));
    EXPECT_EQ(t.read_cell_from_file(1, str("nothing")), str());
    EXPECT_EQ(t.read_cell_from_file(9, c_name), str());
}

TEST_F(row_files, unknown_records_are_skipped_and_other_elements_give_empty_rows)
{
    mkdir("odd", 0700);
    write_whole("odd/1.xml", "TLVB" + be16(5) + "gone!" + be32(1) + "x" + be16(0) + be32(1) + "y" + be16(4) +
                                 "name" + be32(1) + "z");
    write_whole("odd/2.xml", "<other><name>q</name></other>");
    table t(true);
    declare_admins(t);
    t.load(str("odd"));
    EXPECT_EQ(t.get(1, c_name), str("z"));
    EXPECT_TRUE(t.row_exists(2));
    EXPECT_EQ(t.get(2, c_name), str());
    EXPECT_EQ(t.find_first(c_name, str()), 2);
}

TEST_F(row_files, torn_row_files_are_logged_and_skipped)
{
    table t(true);
    t.use_tlvb();
    declare_admins(t);
    t.load(str("torn"));
    fill_admin_row(t, 1);
    std::string whole_tlvb = read_whole("torn/1.xml");
    table x(true);
    declare_admins(x);
    x.load(str("tornx"));
    fill_admin_row(x, 1);
    std::string whole_xml = read_whole("tornx/1.xml");

    // Record boundaries of the TLVB file: a cut there leaves a shorter but
    // well-formed file, which the format cannot tell from a whole one.
    std::vector<size_t> boundaries = {4, 4 + 2 + 3 + 4 + 12, 4 + 21 + 2 + 4 + 4 + 4};
    for (size_t cut = 1; cut < whole_tlvb.size(); cut++) {
        if (std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end())
            continue;
        clear_log();
        write_whole("torn/1.xml", whole_tlvb.substr(0, cut));
        table back(true);
        declare_admins(back);
        back.load(str("torn"));
        EXPECT_FALSE(back.row_exists(1)) << "cut at " << cut;
        EXPECT_TRUE(log_contains("Row file torn/1.xml is damaged, not loading it")) << "cut at " << cut;
    }
    for (size_t cut = 1; cut < whole_xml.size(); cut++) {
        write_whole("tornx/1.xml", whole_xml.substr(0, cut));
        table back(true);
        declare_admins(back);
        back.load(str("tornx"));
        EXPECT_FALSE(back.row_exists(1)) << "cut at " << cut;
    }
}

// A damaged file is remembered by its row number until the next load, and
// a new row never takes that number, even when the next-row file is lost
// too, so the file stays for the operator to mend.
TEST_F(row_files, a_damaged_row_keeps_its_number_and_its_file)
{
    table t(true);
    declare_admins(t);
    t.load(str("kept"));
    fill_admin_row(t, 1);
    t.set(2, c_name, str("two"), save::now);
    const std::string whole = read_whole("kept/1.xml");
    write_whole("kept/1.xml", whole.substr(0, whole.size() / 2));
    ASSERT_EQ(std::remove("kept/index.txt"), 0);

    table back(true);
    declare_admins(back);
    back.load(str("kept"));
    EXPECT_FALSE(back.row_exists(1));
    EXPECT_TRUE(back.row_file_damaged(1));
    EXPECT_FALSE(back.row_file_damaged(2));
    EXPECT_TRUE(back.has_damaged_row_files());
    EXPECT_EQ(back.new_row(true), 3);
    EXPECT_EQ(read_whole("kept/1.xml"), whole.substr(0, whole.size() / 2));

    // Mended: the next load has it again and remembers nothing.
    write_whole("kept/1.xml", whole);
    back.load(str("kept"));
    EXPECT_TRUE(back.row_exists(1));
    EXPECT_FALSE(back.has_damaged_row_files());
}

TEST_F(row_files, a_failed_write_keeps_the_old_file_and_the_row_dirty)
{
    table t(true);
    t.add_column(c_name, false, false);
    t.load(str("full"));
    t.set(1, c_name, str("old"), save::now);
    t.set(2, c_name, str("two"), save::now);
    std::string before = read_whole("full/1.xml");
    const uint64_t failures = row_save_failures();

    // Writes beyond 64 bytes fail with EFBIG, as every write fails on a
    // full disk.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    t.set(1, c_name, from_std(std::string(500, 'n')), save::now);
    t.set(2, c_name, from_std(std::string(500, 't')), save::now);
    const int waiting = t.save_unsaved_rows();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_EQ(waiting, 2) << "the disk still refuses them";
    EXPECT_EQ(read_whole("full/1.xml"), before);
    EXPECT_TRUE(t.is_dirty(1));
    EXPECT_TRUE(t.row_unsaved(1));
    EXPECT_TRUE(t.row_unsaved(2));
    EXPECT_GE(row_save_failures(), failures + 2);
    // One line for the cause, with the system's reason, not one per row.
    EXPECT_TRUE(log_contains("Could not save row 1 of table full, keeping it for the next save: File too large"));
    EXPECT_FALSE(log_contains("Could not save row 2 of table full, keeping it for the next save: File too large"));
    // The retry of the keep-alive job writes them once there is room.
    EXPECT_EQ(t.save_unsaved_rows(), 0);
    EXPECT_FALSE(t.is_dirty(1));
    EXPECT_FALSE(t.row_unsaved(2));
    EXPECT_TRUE(log_contains("Saved 2 rows of table full that were kept for a later save"));
    table back(true);
    back.add_column(c_name, false, false);
    back.load(str("full"));
    EXPECT_EQ(back.get(1, c_name), from_std(std::string(500, 'n')));
    EXPECT_EQ(back.get(2, c_name), from_std(std::string(500, 't')));
}

// A row kept for a later save goes with the next save of the table that
// works, also when that save is of another row.
TEST_F(row_files, the_next_save_that_works_writes_the_rows_kept)
{
    table t(true);
    t.add_column(c_name, false, false);
    t.load(str("later"));
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    t.set(1, c_name, from_std(std::string(300, 'k')), save::now);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_TRUE(t.row_unsaved(1));
    t.set(2, c_name, str("small"), save::now);
    EXPECT_FALSE(t.row_unsaved(1));
    EXPECT_EQ(t.unsaved_row_count(), 0);
    table back(true);
    back.add_column(c_name, false, false);
    back.load(str("later"));
    EXPECT_EQ(back.get(1, c_name), from_std(std::string(300, 'k')));
    // A row deleted while it waits is no longer kept.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    t.set(1, c_name, from_std(std::string(301, 'k')), save::now);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_TRUE(t.row_unsaved(1));
    t.delete_row(1);
    EXPECT_EQ(t.unsaved_row_count(), 0);
    EXPECT_FALSE(path_exists("later/1.xml"));
}

static int standby_callbacks;
static void note_standby_callback(const str&, int)
{
    standby_callbacks++;
}

TEST_F(row_files, a_failover_standby_neither_loads_nor_writes)
{
    mkdir("stby", 0700);
    write_whole("stby/1.xml", "TLVB" + be16(4) + "name" + be32(1) + "a");
    failover_state.interval = 30;
    table t(true);
    t.add_column(c_name, false, false);
    t.set_change_callback(note_standby_callback);
    t.load(str("stby"));
    EXPECT_EQ(t.size(), 0);
    standby_callbacks = 0;
    t.set(2, c_name, str("b"), save::now_and_notify);
    EXPECT_FALSE(path_exists("stby/2.xml"));
    EXPECT_FALSE(path_exists("stby/index.txt"));
    EXPECT_EQ(standby_callbacks, 0);
    // Once the monitor has taken over, the same table writes again.
    failover_state.phase = failover_active;
    t.save_row(2, true);
    EXPECT_TRUE(path_exists("stby/2.xml"));
    EXPECT_EQ(standby_callbacks, 1);
}

TEST_F(row_files, replication_gives_saved_rows_ids)
{
    replication_enabled = true;
    table t(true);
    t.add_column(c_name, false, false);
    t.load(str("repl"));
    int r = t.new_row(true);
    str id = t.row_id(r);
    ASSERT_EQ(id.length(), 12);
    EXPECT_EQ(t.row_by_id(id), str(r, 0));
    replication_enabled = false;
    table back(true);
    back.add_column(c_name, false, false);
    back.load(str("repl"));
    EXPECT_EQ(back.row_id(r), id);
    EXPECT_EQ(back.row_by_id(id), str(r, 0));
}

// What a replication transport attached to the row hooks receives.
struct replicated_call {
    bool saved;
    std::string table;
    int row;
    std::map<str, str> cells;
    str id;
};
std::vector<replicated_call> replicated;

void record_saved(const str& table_name, int row, const std::map<str, str>& cells, const str& id)
{
    replicated.push_back({true, std::string(table_name.data(), size_t(table_name.length())), row, cells, id});
}

void record_deleted(const str& table_name, int row, const str& id)
{
    replicated.push_back({false, std::string(table_name.data(), size_t(table_name.length())), row, {}, id});
}

TEST_F(row_files, the_row_hooks_report_saves_and_deletions_in_replication_mode)
{
    replicated.clear();
    replication_transport transport;
    transport.row_saved = record_saved;
    transport.row_deleted = record_deleted;
    attach_replication_transport(transport);
    const str c_other("other");
    table t(true);
    t.add_column(c_name, false, false);
    t.add_column(c_other, false, false);
    t.load(str("hooks"));
    // Without the mode: no id, no report.
    const int plain = t.new_row(false);
    t.set(plain, c_name, str("p"), save::now);
    EXPECT_TRUE(t.row_id(plain).is_empty());
    t.delete_row(plain);
    EXPECT_TRUE(replicated.empty());

    replication_enabled = true;
    const int64_t second_before = time_ms::now().seconds();
    const int first = t.new_row(false);
    t.set(first, c_name, str("a"), save::now);
    const int second = t.new_row(false);
    t.set(second, c_name, str("b"), save::now);
    const int64_t second_after = time_ms::now().seconds();
    ASSERT_EQ(replicated.size(), 2u);
    const replicated_call saved = replicated[0];
    EXPECT_TRUE(saved.saved);
    EXPECT_EQ(saved.table, "hooks");
    EXPECT_EQ(saved.row, first);
    ASSERT_EQ(saved.id.length(), 12);
    EXPECT_EQ(saved.id, t.row_id(first));
    // Every column, the empty one included.
    ASSERT_EQ(saved.cells.size(), 2u);
    EXPECT_EQ(saved.cells.at(c_name), "a");
    EXPECT_TRUE(saved.cells.at(c_other).is_empty());
    // Ids made within a second share their time (the id's first four
    // bytes, big-endian) and differ in their counter. A loaded machine may
    // see the second turn between the reads of the clock around the saves:
    // before the first save, between them or after the second; each id's
    // time then lies between the two reads, the later one's not earlier.
    const str other_id = replicated[1].id;
    const auto id_seconds = [](const str& id) {
        int64_t seconds = 0;
        for (int i = 0; i < 4; i++)
            seconds = seconds << 8 | id.bytes()[i];
        return seconds;
    };
    if (second_before == second_after) {
        EXPECT_EQ(id_seconds(saved.id), second_before);
        EXPECT_EQ(id_seconds(other_id), second_before);
    } else {
        EXPECT_GE(id_seconds(saved.id), second_before);
        EXPECT_LE(id_seconds(saved.id), id_seconds(other_id));
        EXPECT_LE(id_seconds(other_id), second_after);
    }
    EXPECT_NE(saved.id.substr(9, 3), other_id.substr(9, 3));
    // A later save keeps the id; a deletion reports it.
    t.set(first, c_other, str("x"), save::now);
    ASSERT_EQ(replicated.size(), 3u);
    EXPECT_EQ(replicated[2].id, saved.id);
    EXPECT_EQ(replicated[2].cells.at(c_other), "x");
    t.delete_row(first);
    ASSERT_EQ(replicated.size(), 4u);
    EXPECT_FALSE(replicated[3].saved);
    EXPECT_EQ(replicated[3].row, first);
    EXPECT_EQ(replicated[3].id, saved.id);
    // A table in memory only reports nothing.
    table memory(false);
    memory.add_column(c_name, false, false);
    memory.load(str("memory"));
    const int kept = memory.new_row(false);
    memory.set(kept, c_name, str("m"), save::now);
    memory.delete_row(kept);
    EXPECT_EQ(replicated.size(), 4u);
    attach_replication_transport(replication_transport());
}

TEST_F(row_files, a_table_without_a_name_writes_nothing)
{
    table t(true);
    t.add_column(c_name, false, false);
    t.set(1, c_name, str("x"), save::now);
    EXPECT_TRUE(t.is_dirty(1));
    EXPECT_FALSE(path_exists("/1.xml"));
}

TEST_F(row_files, non_persistent_tables_write_nothing)
{
    table t(false);
    t.add_column(c_name, false, false);
    t.load(str("legs"));
    t.set(1, c_name, str("x"), save::now);
    EXPECT_FALSE(path_exists("legs"));
    t.set_persistent(true);
    t.save_row(1, false);
    EXPECT_TRUE(path_exists("legs/1.xml"));
}
