// The recording list and the call snapshot that a leg row carries.
#include <gtest/gtest.h>

#include "core/format.h"
#include "core/json.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/records/leg_snapshot.h"

namespace {

TEST(leg_snapshot, recording_lists_read_back_as_written_and_fill_defaults)
{
    std::vector<recording_info> list;
    EXPECT_EQ(recordings_json(list), "[]");
    recording_info first;
    first.id = str("record");
    first.filename = str("rec/a \"b\".wav");
    first.codec = str("PCMU");
    first.automatic = true;
    first.extension = 20;
    first.group = 0;
    first.start = str("1a2b");
    first.duration = str("12");
    list.push_back(first);
    list.push_back(recording_info());
    const str text = recordings_json(list);
    EXPECT_EQ(text,
              "[{\"id\":\"record\",\"filename\":\"rec/a \\\"b\\\".wav\",\"codec\":\"PCMU\",\"automatic\":true,"
              "\"extension\":20,\"group\":0,\"start\":\"1a2b\",\"duration\":\"12\"},"
              "{\"id\":\"\",\"filename\":\"\",\"codec\":\"\",\"automatic\":false,\"extension\":0,\"group\":0,"
              "\"start\":\"\",\"duration\":\"\"}]");
    std::vector<recording_info> back;
    parse_recordings_json(text, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].id, "record");
    EXPECT_EQ(back[0].filename, "rec/a \"b\".wav");
    EXPECT_TRUE(back[0].automatic);
    EXPECT_EQ(back[0].extension, 20);
    EXPECT_EQ(back[0].duration, "12");

    struct row {
        const char* text;
        size_t count;
        bool automatic;
        int extension;
        const char* duration;
    };
    const row rows[] = {
        {"", 0, false, 0, ""},
        {"{\"id\":\"x\"}", 0, false, 0, ""},
        {"[{\"id\":\"x\"}]", 1, false, 0, ""},
        {"[{\"automatic\":true,\"extension\":7,\"duration\":15}]", 1, true, 7, "15"},
        {"[{\"extension\":\"7\",\"duration\":null}]", 1, false, 0, ""},
        {"[{\"extension\":1e300}]", 1, false, 0, ""},
    };
    for (const row& r : rows) {
        std::vector<recording_info> parsed;
        parse_recordings_json(str(r.text), parsed);
        ASSERT_EQ(parsed.size(), r.count) << r.text;
        if (r.count == 0)
            continue;
        EXPECT_EQ(parsed[0].automatic, r.automatic) << r.text;
        EXPECT_EQ(parsed[0].extension, r.extension) << r.text;
        EXPECT_EQ(parsed[0].duration, r.duration) << r.text;
    }
}

TEST(leg_snapshot, the_snapshot_lists_all_fifteen_columns_even_of_a_missing_call)
{
    if (tbl_cobjs.column_index(str("cdrid")) < 0)
        init_tables();
    EXPECT_EQ(call_snapshot_json(999999),
              "{\"cdrid\":\"\",\"id\":\"\",\"domain\":\"\",\"from\":\"\",\"to\":\"\",\"cmc\":\"\",\"lang\":\"\","
              "\"iu\":\"\",\"type\":\"\",\"t0\":\"\",\"dw\":\"\",\"dr\":\"\",\"dh\":\"\",\"ia\":\"\",\"missed\":\"\"}");
}

TEST(leg_snapshot, the_snapshot_carries_each_cell_of_the_call_row_under_its_column)
{
    if (tbl_cobjs.column_index(str("cdrid")) < 0)
        init_tables();
    // Quotes, a control character and a byte that is not UTF-8 are escaped
    // as everywhere else in the program's JSON; plain printable text (the
    // usual cell), copied as it stands, must come out the same way too.
    const char* const shapes[] = {"v%d\"%s\n\xe9", "plain %d %s", "~%d%s ", "%d\x7f%s", "%d\\%s", "\x1f%d%s",
                                  "caf\xc3\xa9 %d%s"};
    const int call = tbl_cobjs.new_row(false);
    str expected("{");
    int n = 0;
    for (const char* column : call_snapshot_columns) {
        const int shape = n % int(sizeof shapes / sizeof shapes[0]);
        const str value = format(shapes[shape], format_arg_int(n), format_arg_cstr(column));
        n++;
        tbl_cobjs.set(call, str(column), value, save::later);
        if (expected.length() > 1)
            expected += ',';
        expected += format("%j:%j", format_arg_str(str(column)), format_arg_str(value));
    }
    expected += '}';
    EXPECT_EQ(call_snapshot_json(call), expected);
    tbl_cobjs.delete_row(call);
}

// The direct reading of a snapshot gives what the JSON reader gives, and
// leaves every text of another shape to it.
TEST(leg_snapshot, a_written_snapshot_reads_back_as_json_reads_it_and_other_texts_are_refused)
{
    if (tbl_cobjs.column_index(str("cdrid")) < 0)
        init_tables();
    // A cell and what it reads back as: bytes that are not UTF-8 are
    // written as the characters of ISO-8859-1 and come back as UTF-8.
    struct cell {
        const char* stored;
        const char* read;
    };
    const cell cells[] = {{"", ""},
                          {"plain", "plain"},
                          {"q\"uote", "q\"uote"},
                          {"back\\slash", "back\\slash"},
                          {"line\nend", "line\nend"},
                          {"\xe9t\xe9", "\xc3\xa9t\xc3\xa9"},
                          {"\x01\x1f", "\x01\x1f"},
                          {"caf\xc3\xa9", "caf\xc3\xa9"},
                          {"tab\there", "tab\there"},
                          {"{\"a\":1}", "{\"a\":1}"},
                          {"\"Al \\ Bo\" <sip:1@x>", "\"Al \\ Bo\" <sip:1@x>"},
                          {"\\\"\t\\", "\\\"\t\\"}};
    constexpr int cell_count = int(sizeof(cells) / sizeof(cells[0]));
    const int call = tbl_cobjs.new_row(false);
    for (int n = 0; n < 15; n++)
        tbl_cobjs.set(call, str(call_snapshot_columns[n]), str(cells[n % cell_count].stored), save::later);
    const str written = call_snapshot_json(call);
    tbl_cobjs.delete_row(call);
    str values[15];
    ASSERT_TRUE(read_call_snapshot(written, values)) << std::string(written.data(), size_t(written.length()));
    const json_value parsed(written);
    for (int n = 0; n < 15; n++) {
        EXPECT_EQ(values[n], json_get_string(parsed, str(call_snapshot_columns[n]))) << call_snapshot_columns[n];
        EXPECT_EQ(values[n], cells[n % cell_count].read) << call_snapshot_columns[n];
    }

    const str empty_snapshot = call_snapshot_json(999999);
    const str refused[] = {
        str(),
        str("{}"),
        str("[]"),
        empty_snapshot.left(empty_snapshot.length() - 1),
        empty_snapshot + " ",
        str(" ") + empty_snapshot,
        empty_snapshot.replace_all(str("\"id\""), str("\"ID\"")),
        empty_snapshot.replace_all(str("\"domain\":\"\""), str("\"domain\":7")),
        empty_snapshot.replace_all(str("\"to\":\"\""), str("\"to\": \"\"")),
        empty_snapshot.replace_all(str("\"cmc\":\"\","), str()),
        empty_snapshot.replace_all(str("\"missed\":\"\""), str("\"missed\":\"\\\"")),
        empty_snapshot.replace_all(str("\"missed\":\"\""), str("\"missed\":\"\",\"extra\":\"\"")),
    };
    for (const str& text : refused)
        EXPECT_FALSE(read_call_snapshot(text, values)) << std::string(text.data(), size_t(text.length()));
}

// A snapshot of printable cells is known again from the cells it was made
// of, as reading it would give them; a snapshot with any other byte is not,
// until its values are kept once read.
TEST(leg_snapshot, a_snapshot_of_printable_cells_is_known_without_reading_it)
{
    if (tbl_cobjs.column_index(str("cdrid")) < 0)
        init_tables();
    struct shape {
        const char* cell;
        bool known;
    };
    const shape shapes[] = {{"plain %d", true},
                            {"\"Al \\ Bo\" <sip:%d@x>", true},
                            {"~ %d }", true},
                            {"line\n%d", false},
                            {"caf\xc3\xa9 %d", false},
                            {"\xe9t\xe9 %d", false}};
    int serial = 0;
    for (const shape& s : shapes) {
        const int call = tbl_cobjs.new_row(false);
        for (const char* column : call_snapshot_columns)
            tbl_cobjs.set(call, str(column), format(s.cell, format_arg_int(serial++)), save::later);
        const str written = call_snapshot_json(call);
        tbl_cobjs.delete_row(call);
        str read[snapshot_columns];
        ASSERT_TRUE(read_call_snapshot(written, read)) << s.cell;
        const str* known = recent_call_snapshot(written);
        EXPECT_EQ(known != nullptr, s.known) << s.cell;
        if (known == nullptr) {
            str copies[snapshot_columns];
            for (int n = 0; n < snapshot_columns; n++)
                copies[n] = read[n];
            keep_call_snapshot(written, copies);
            known = recent_call_snapshot(written);
            ASSERT_NE(known, nullptr) << s.cell;
        }
        for (int n = 0; n < snapshot_columns; n++)
            EXPECT_EQ(known[n], read[n]) << s.cell << " " << call_snapshot_columns[n];
    }
    EXPECT_EQ(recent_call_snapshot(str()), nullptr);
    EXPECT_EQ(recent_call_snapshot(str("{}")), nullptr);
}

}  // namespace
