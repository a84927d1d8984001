// Address-book entries added by name, the search test, and the paged JSON
// listing: order, paging, search and every page read back by jq.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/directory/address_book.h"
#include "pbx/directory/adrbook_cache.h"
#include "support/jq.h"
#include "support/log_records.h"
#include "support/scratch_folder.h"
#include "system/threads.h"

namespace {

namespace c = col::adrbook;

class address_book : public ::testing::Test {
protected:
    // Entries are saved: their row files stay out of the other test
    // processes' way.
    static void SetUpTestSuite()
    {
        folder.enter("address_book");
        init_tables();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;
    void SetUp() override
    {
        ctrl_run_mutex.lock("address_book_test", 1);
        clear();
        tbl_domains.set(1, col::domains::country_code, str("49"), save::later);
        tbl_domains.set(1, col::domains::area_code, str("30"), save::later);
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("address_book_test", 2);
    }
    static void clear()
    {
        tbl_domains.clear();
        tbl_adrbook.clear();
    }
    static void add(const char* user, const char* first, const char* last, const char* number, const char* mobile)
    {
        add_adrbook_entry(str("1"), str(user), str(first), str(last), str(number), str("+4930999"), str(mobile));
    }
    // A row written directly, as the web forms and imports leave them.
    static int entry(const char* domain, const char* user, const char* first, const char* last)
    {
        const int row = tbl_adrbook.new_row(false);
        tbl_adrbook.set(row, c::domain, str(domain), save::later);
        tbl_adrbook.set(row, c::user, str(user), save::later);
        tbl_adrbook.set(row, c::first, str(first), save::later);
        tbl_adrbook.set(row, c::name, str(last), save::later);
        return row;
    }
    static std::string get(int row, const str& column) { return to_std(tbl_adrbook.get(row, column)); }
    static std::string page(int domain, int user, const char* search, int size, int index, bool shared)
    {
        return to_std(write_adrbook_json(domain, user, str(search), size, index, shared));
    }
    // The "first last" names of a page, through jq.
    static std::string names(const std::string& json)
    {
        return jq_output(json, "[.[] | (.first + \" \" + .last)]");
    }
};

TEST_F(address_book, search_is_a_lower_case_substring_test)
{
    struct {
        const char* search;
        const char* text;
        bool match;
    } const cases[] = {
        {"", "", true},     {"", "anything", true}, {"bob", "Bobby", true}, {"by", "BOBBY", true},
        {"bob", "", false}, {"Bob", "Bob", false},   // the search is expected in lower case
        {"ö", "JÖRG", true}, {"12-3", "+49 12-34", true}, {"x", "abc", false},
    };
    for (const auto& t : cases)
        EXPECT_EQ(matches_search(str(t.search), str(t.text)), t.match) << t.search << " in " << t.text;
}

TEST_F(address_book, adding_the_same_names_again_updates_the_entry)
{
    const int64_t drops = adrbook_cache_account_invalidations;
    add("7", "Bob", "Smith", "+49 30 1234-567", "");
    ASSERT_EQ(tbl_adrbook.all_rows().size(), 1);
    const int row = *tbl_adrbook.all_rows().begin();
    EXPECT_EQ(get(row, c::domain), "1");
    EXPECT_EQ(get(row, c::user), "7");
    EXPECT_EQ(get(row, c::display_number), "+49 30 1234-567");
    EXPECT_EQ(get(row, c::number), "+49301234567");
    EXPECT_EQ(adrbook_cache_account_invalidations, drops + 1);

    add("7", "Bob", "Smith", "+49 30 7654", "+49 171 555");
    ASSERT_EQ(tbl_adrbook.all_rows().size(), 1);
    EXPECT_EQ(get(row, c::display_number), "+49 30 7654");
    EXPECT_EQ(get(row, c::number), "+49307654");
    EXPECT_EQ(get(row, c::mobile), "+49171555");
    EXPECT_EQ(adrbook_cache_account_invalidations, drops + 1);   // an update drops nothing

    // The same names in the shared book, and names differing in case, are
    // other entries.
    add("", "Bob", "Smith", "1", "");
    add("7", "bob", "Smith", "2", "");
    EXPECT_EQ(tbl_adrbook.all_rows().size(), 3);
}

TEST_F(address_book, only_a_mobile_number_serves_as_the_number)
{
    add("7", "Ann", "Lee", "", "+49 171 555-1");
    const int row = *tbl_adrbook.all_rows().begin();
    EXPECT_EQ(get(row, c::display_number), "+49 171 555-1");
    EXPECT_EQ(get(row, c::number), "+491715551");
    EXPECT_EQ(get(row, c::mobile), "+491715551");
}

TEST_F(address_book, of_several_equal_entries_the_newest_is_updated)
{
    const int older = entry("1", "7", "Bob", "Smith");
    const int newer = entry("1", "7", "Bob", "Smith");
    add("7", "Bob", "Smith", "+4930555", "");
    EXPECT_EQ(get(older, c::number), "");
    EXPECT_EQ(get(newer, c::number), "+4930555");
}

TEST_F(address_book, entries_are_saved_as_row_files)
{
    add("7", "Bob", "Smith", "+4930555", "");
    const int row = *tbl_adrbook.all_rows().begin();
    EXPECT_FALSE(tbl_adrbook.is_dirty(row));
    // The row's file holds the entry as it was added.
    std::ifstream in("adrbook/" + std::to_string(row) + ".xml", std::ios::binary);
    ASSERT_TRUE(in.good()) << "no row file adrbook/" << row << ".xml";
    std::stringstream file;
    file << in.rdbuf();
    const std::string text = file.str();
    EXPECT_EQ(text.rfind("TLVB", 0), 0u) << text;
    // Each cell: its column's name, a NUL, the value's length and the value.
    const std::pair<const char*, const char*> cells[] = {
        {"first", "Bob"}, {"name", "Smith"}, {"number", "+4930555"}, {"user", "7"}, {"domain", "1"}};
    for (const auto& [column, value] : cells) {
        const size_t at = text.find(std::string(column) + '\0');
        ASSERT_NE(at, std::string::npos) << column << " in\n" << text;
        const std::string after = text.substr(at + std::string(column).size() + 1, 3 + std::string(value).size());
        EXPECT_EQ(after.substr(after.size() - std::string(value).size()), value) << column << " in\n" << text;
    }
}

TEST_F(address_book, listing_sorts_by_name_in_byte_order)
{
    entry("1", "", "alice", "");
    entry("1", "", "Bob", "");
    entry("1", "", " ", "Carl");   // only blanks before the last name
    entry("1", "", "Bob", "Adams");
    entry("1", "", "Bob", "");     // equal sort names keep row order
    const std::string json = page(1, 0, "", 10, 0, true);
    EXPECT_EQ(jq_output(json, "[.[] | .id]"), "[2,5,4,3,1]");
    EXPECT_EQ(names(json), "[\"Bob \",\"Bob \",\"Bob Adams\",\"  Carl\",\"alice \"]");
}

TEST_F(address_book, entry_objects_carry_the_stored_numbers_in_order)
{
    const int row = entry("1", "", "Bob", "Smith");
    auto set = [row](const str& column, const char* value) { tbl_adrbook.set(row, column, str(value), save::later); };
    set(c::number, "+49301234");
    set(c::display_number, "030 1234");
    set(c::mobile, "+49171555");
    set(c::fax, "+49309999");
    set(c::company, "ACME \"Ltd\"");
    set(c::position, "CEO");
    set(c::cmc, "77");
    set(c::speed, "12");
    set(c::email, "bob@example.com");
    set(c::type, "business");
    set(c::dnc, "true");
    set(c::melody, "ring2");
    set(c::category, "vip");
    const std::string json = page(1, 0, "", 10, 0, true);
    EXPECT_EQ(json,
              "[{\"id\":1,\"number\":\"+49301234\",\"mobile\":\"+49171555\",\"fax\":\"+49309999\",\"first\":\"Bob\","
              "\"last\":\"Smith\",\"company\":\"ACME \\\"Ltd\\\"\",\"position\":\"CEO\",\"cmc\":\"77\",\"speed\":\"12\","
              "\"email\":\"bob@example.com\",\"type\":\"business\",\"dnc\":true,\"melody\":\"ring2\","
              "\"category\":\"vip\"}]");
    EXPECT_EQ(jq_output(json, ".[0] | keys_unsorted | length"), "15");
    set(c::dnc, "yes");
    EXPECT_EQ(jq_output(page(1, 0, "", 10, 0, true), ".[0].dnc"), "false");
}

TEST_F(address_book, shared_and_personal_books)
{
    entry("1", "", "Shared", "One");
    entry("2", "", "Other", "Domain");
    entry("1", "7", "Mine", "A");
    entry("2", "7", "Mine", "B");   // a user's book spans domains
    entry("1", "8", "Theirs", "C");
    EXPECT_EQ(names(page(1, 7, "", 10, 0, true)), "[\"Shared One\"]");
    EXPECT_EQ(names(page(1, 7, "", 10, 0, false)), "[\"Mine A\",\"Mine B\"]");
    EXPECT_EQ(page(3, 9, "", 10, 0, true), "[]");
    EXPECT_EQ(page(3, 9, "", 10, 0, false), "[]");
}

TEST_F(address_book, paging_with_defaults_and_64_bit_positions)
{
    for (int i = 0; i < 12; i++)
        entry("1", "", "Name", std::string(1, char('a' + i)).c_str());
    EXPECT_EQ(jq_output(page(1, 0, "", 0, 0, true), "length"), "10");
    EXPECT_EQ(jq_output(page(1, 0, "", -5, 0, true), "length"), "10");
    EXPECT_EQ(jq_output(page(1, 0, "", 10, 1, true), "[.[] | .last]"), "[\"k\",\"l\"]");
    EXPECT_EQ(jq_output(page(1, 0, "", 5, -3, true), "[.[] | .last]"), "[\"a\",\"b\",\"c\",\"d\",\"e\"]");
    EXPECT_EQ(jq_output(page(1, 0, "", 5, 2, true), "[.[] | .last]"), "[\"k\",\"l\"]");
    EXPECT_EQ(page(1, 0, "", 5, 3, true), "[]");
    // Index times size beyond an int must neither wrap to an early page nor
    // crash.
    EXPECT_EQ(page(1, 0, "", INT_MAX, INT_MAX, true), "[]");
    EXPECT_EQ(page(1, 0, "", 65536, 65536, true), "[]");
    EXPECT_EQ(jq_output(page(1, 0, "", INT_MAX, 0, true), "length"), "12");
    EXPECT_EQ(page(1, 0, "", 10, 0, true).find("},{") != std::string::npos, true);
}

TEST_F(address_book, search_finds_entered_and_normalised_numbers_and_texts)
{
    add("", "Bob", "Smith", "+49 30 1234-567", "");
    add("", "alice", "Jones", "+4930888", "+49 171 222");
    const int carl = entry("1", "", "Carl", "Wu");
    tbl_adrbook.set(carl, c::company, str("ACME"), save::later);
    tbl_adrbook.set(carl, c::display_fax, str("030/555 66"), save::later);
    tbl_adrbook.set(carl, c::category, str("Suppliers"), save::later);
    struct {
        const char* search;
        const char* names;
    } const cases[] = {
        {"1234-5", "[\"Bob Smith\"]"},        // the entered form
        {"+4930123", "[\"Bob Smith\"]"},      // the normalised form
        {"17122", "[\"alice Jones\"]"},       // the mobile
        {"BOB", "[\"Bob Smith\"]"},
        {"ALICE", "[\"alice Jones\"]"},
        {"acme", "[\"Carl Wu\"]"},
        {"555 6", "[\"Carl Wu\"]"},
        {"supp", "[\"Carl Wu\"]"},
        {"o", "[\"Bob Smith\",\"alice Jones\"]"},
        {"nobody", "[]"},
    };
    for (const auto& t : cases)
        EXPECT_EQ(names(page(1, 0, t.search, 10, 0, true)), t.names) << t.search;
}

}  // namespace

TEST_F(address_book, an_entry_is_found_by_any_of_its_numbers_own_entries_first)
{
    const auto numbered = [](const char* domain, const char* user, const str& column, const char* number) {
        const int row = entry(domain, user, "A", "B");
        tbl_adrbook.set(row, column, str(number), save::later);
        return row;
    };
    const int shared = numbered("1", "", c::number, "+49301111");
    const int own = numbered("1", "7", c::mobile, "+49301111");
    const int fax = numbered("1", "", c::fax, "+49302222");
    const int other_domain = numbered("2", "", c::number, "+49303333");
    struct {
        int domain;
        int account;
        const char* number;
        int row;
    } const cases[] = {
        {1, 7, "+49301111", own},       // the account's own entry before the shared one
        {1, 0, "+49301111", shared},    // account 0: only the shared book
        {1, 8, "+49301111", shared},    // another account sees the shared entry
        {1, 7, "+49302222", fax},       // a fax number names its entry
        {1, 7, "+49303333", 0},         // an entry of another domain
        {2, 0, "+49303333", other_domain},
        {3, 7, "+49301111", 0},         // a domain without a book
        {1, 7, "", 0},
    };
    for (const auto& t : cases)
        EXPECT_EQ(find_adrbook_entry(t.domain, t.account, str(t.number)), t.row)
            << t.domain << " " << t.account << " " << t.number;
}
