// Edit pages of music-on-hold and address-book entries: the stored row
// copied into the session's values under the page's keys.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/form_values.h"
#include "support/log_records.h"
#include "system/threads.h"
#include "net/connection/web_sessions.h"

namespace {

using pairs = std::vector<std::pair<std::string, std::string>>;

class form_values : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("form_values_test", 1);
        clear();
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("form_values_test", 2);
    }
    static void clear()
    {
        tbl_mohs.clear();
        tbl_adrbook.clear();
    }
    static pairs values(web_session& session, std::initializer_list<const char*> keys)
    {
        pairs out;
        for (const char* key : keys)
            out.emplace_back(key, to_std(session.value(str(key))));
        return out;
    }
    static pairs moh(web_session& session)
    {
        return values(session, {"moh_id", "moh_name", "moh_type", "moh_file", "moh_domain"});
    }
    static pairs adrbook(web_session& session)
    {
        return values(session,
                      {"adrbook", "first", "last", "number", "mobile", "fax", "speed", "type", "cmc", "comment"});
    }
};

TEST_F(form_values, music_on_hold_new_and_existing)
{
    namespace c = col::mohs;
    tbl_mohs.set(1, c::name, str("Jazz"), save::later);
    tbl_mohs.set(1, c::type, str("file"), save::later);
    tbl_mohs.set(1, c::file, str("moh/jazz.wav"), save::later);
    tbl_mohs.set(1, c::domain, str("3"), save::later);

    web_session session;
    load_moh_form_values(session, 1);
    EXPECT_EQ(moh(session), (pairs{{"moh_id", "1"},
                                   {"moh_name", "Jazz"},
                                   {"moh_type", "file"},
                                   {"moh_file", "moh/jazz.wav"},
                                   {"moh_domain", "3"}}));

    // A new entry empties what the last edit left in the session.
    load_moh_form_values(session, 0);
    EXPECT_EQ(moh(session), (pairs{{"moh_id", ""}, {"moh_name", ""}, {"moh_type", ""}, {"moh_file", ""},
                                   {"moh_domain", ""}}));

    // A row that is gone: empty cells, but the page still knows its id.
    load_moh_form_values(session, 42);
    EXPECT_EQ(moh(session), (pairs{{"moh_id", "42"}, {"moh_name", ""}, {"moh_type", ""}, {"moh_file", ""},
                                   {"moh_domain", ""}}));
    EXPECT_EQ(tbl_mohs.row_count(), 1);  // reading creates no row
}

TEST_F(form_values, address_book_shows_display_numbers_first)
{
    namespace c = col::adrbook;
    struct {
        int row;
        std::vector<std::pair<const str*, const char*>> cells;
    } rows[] = {
        {5,
         {{&c::first, "Ada"}, {&c::name, "Lovelace"}, {&c::number, "+4930123"}, {&c::mobile, "+49170"},
          {&c::fax, "+4930999"}, {&c::speed, "12"}, {&c::type, "business"}, {&c::cmc, "77"},
          {&c::comment, "call after 10"}}},
        {6,
         {{&c::first, "Alan"}, {&c::name, "Turing"}, {&c::number, "+4930555"}, {&c::display_number, "030 555"},
          {&c::mobile, "+49171"}, {&c::display_mobile, "0171"}, {&c::fax, "+4930777"},
          {&c::display_fax, "030 777"}}},
    };
    for (const auto& r : rows)
        for (const auto& [column, value] : r.cells)
            tbl_adrbook.set(r.row, *column, str(value), save::later);

    web_session session;
    adrbook_form_values(session, str("5"));
    EXPECT_EQ(adrbook(session), (pairs{{"adrbook", "5"},
                                       {"first", "Ada"},
                                       {"last", "Lovelace"},
                                       {"number", "+4930123"},
                                       {"mobile", "+49170"},
                                       {"fax", "+4930999"},
                                       {"speed", "12"},
                                       {"type", "business"},
                                       {"cmc", "77"},
                                       {"comment", "call after 10"}}));

    adrbook_form_values(session, str("6"));
    EXPECT_EQ(adrbook(session), (pairs{{"adrbook", "6"},
                                       {"first", "Alan"},
                                       {"last", "Turing"},
                                       {"number", "030 555"},
                                       {"mobile", "0171"},
                                       {"fax", "030 777"},
                                       {"speed", ""},
                                       {"type", ""},
                                       {"cmc", ""},
                                       {"comment", ""}}));
}

TEST_F(form_values, address_book_ids_that_name_no_row)
{
    tbl_adrbook.set(1, col::adrbook::first, str("kept"), save::later);
    // The id text stays as given; the row is what it reads as, and none of
    // these reads as an existing row.
    for (const char* id : {"", "0", "-1", "abc", "99", "2147483648"}) {
        web_session session;
        session.value(str("first")) = str("stale");
        adrbook_form_values(session, str(id));
        EXPECT_EQ(to_std(session.value(str("adrbook"))), id);
        for (const char* key : {"first", "last", "number", "mobile", "fax", "speed", "type", "cmc", "comment"})
            EXPECT_EQ(to_std(session.value(str(key))), "") << id << " " << key;
    }
    EXPECT_EQ(tbl_adrbook.row_count(), 1);
}

}  // namespace
