// Do-not-call marks in the personal and the domain's address books: which
// entry a number finds, and clearing the mark of the right one.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/extcall/dnc_marks.h"
#include "support/scratch_folder.h"
#include "system/threads.h"

namespace {

class dnc_marks_fixture : public ::testing::Test {
protected:
    static constexpr int domain = 2;
    static constexpr int alice = 20;
    static constexpr int bob = 21;

    static void SetUpTestSuite()
    {
        folder.enter("dnc_marks");
        if (tbl_adrbook.column_index(str("dnc")) < 0)
            init_tables();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;

    void SetUp() override
    {
        ctrl_run_mutex.lock("dnc_marks_test", 1);
        tbl_adrbook.clear();
    }
    void TearDown() override
    {
        tbl_adrbook.clear();
        ctrl_run_mutex.unlock("dnc_marks_test", 2);
    }
    // An entry of the account's book (0: the domain's book).
    static int entry(int user, const char* number, const char* mobile, const char* fax, const char* dnc,
                     int in_domain = domain)
    {
        const int row = tbl_adrbook.new_row(false);
        tbl_adrbook.set(row, col::adrbook::domain, str(in_domain, 0), save::later);
        tbl_adrbook.set(row, col::adrbook::user, user > 0 ? str(user, 0) : str(), save::later);
        tbl_adrbook.set(row, col::adrbook::number, str(number), save::later);
        tbl_adrbook.set(row, col::adrbook::mobile, str(mobile), save::later);
        tbl_adrbook.set(row, col::adrbook::fax, str(fax), save::later);
        tbl_adrbook.set(row, col::adrbook::dnc, str(dnc), save::later);
        return row;
    }
    static std::string mark(int row)
    {
        const str v = tbl_adrbook.get(row, col::adrbook::dnc);
        return std::string(v.data(), size_t(v.length()));
    }
};

}  // namespace

TEST_F(dnc_marks_fixture, a_marked_number_is_found_in_its_own_book_only)
{
    entry(alice, "2125550100", "2125550101", "2125550102", "true");
    entry(bob, "2125550200", "", "", "true");
    entry(0, "2125550300", "", "", "true");
    entry(alice, "2125550400", "", "", "false");
    entry(alice, "2125550500", "", "", "true", domain + 1);

    struct lookup_case {
        const char* number;
        bool alice_personal;
        bool domain_book;
    };
    const lookup_case cases[] = {
        {"2125550100", true, false},   // "number"
        {"2125550101", true, false},   // "mobile"
        {"2125550102", true, false},   // "fax"
        {"2125550200", false, false},  // bob's book
        {"2125550300", false, true},   // the domain's book
        {"2125550400", false, false},  // not marked
        {"2125550500", false, false},  // another domain
        {"+12125550100", false, false},  // no normalisation
        {"", false, false},  // though entries without a mobile number are marked
    };
    for (const lookup_case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(is_personal_dnc(domain, alice, str(c.number)), c.alice_personal);
        EXPECT_EQ(is_domain_dnc(domain, str(c.number)), c.domain_book);
    }
    EXPECT_TRUE(is_personal_dnc(domain, bob, str("2125550200")));
    EXPECT_TRUE(adrbook_find_dnc(domain, alice, str("mobile"), str("2125550101")));
    EXPECT_FALSE(adrbook_find_dnc(domain, alice, str("number"), str("2125550101")));
}

TEST_F(dnc_marks_fixture, only_the_first_entry_with_the_number_counts)
{
    entry(alice, "2125550100", "", "", "");
    entry(alice, "2125550100", "", "", "true");
    EXPECT_FALSE(is_personal_dnc(domain, alice, str("2125550100")));
    // A later column is still looked at when the first finds no mark.
    entry(alice, "", "2125550100", "", "true");
    EXPECT_TRUE(is_personal_dnc(domain, alice, str("2125550100")));
}

TEST_F(dnc_marks_fixture, clearing_takes_the_mark_off_the_first_entry_found)
{
    const int by_number = entry(alice, "2125550100", "", "", "true");
    const int by_mobile = entry(alice, "2125550200", "2125550100", "", "true");
    const int by_fax = entry(alice, "", "", "2125550300", "true");
    const int domain_entry = entry(0, "2125550300", "", "", "true");

    clear_personal_dnc(domain, alice, str("2125550100"));
    EXPECT_EQ(mark(by_number), "");
    EXPECT_EQ(mark(by_mobile), "true");
    // The change is written at once.
    EXPECT_FALSE(tbl_adrbook.is_dirty(by_number));

    // An empty number names no entry (not the first one without a number).
    clear_personal_dnc(domain, alice, str(""));
    EXPECT_EQ(mark(by_fax), "true");

    clear_personal_dnc(domain, alice, str("2125550300"));
    EXPECT_EQ(mark(by_fax), "");
    EXPECT_EQ(mark(domain_entry), "true");

    // An unmarked entry is found and stays unmarked; an unknown or empty
    // number finds nothing.
    EXPECT_TRUE(adrbook_clear_dnc(domain, alice, str("number"), str("2125550100")));
    EXPECT_EQ(mark(by_number), "");
    EXPECT_FALSE(adrbook_clear_dnc(domain, alice, str("number"), str("2125559999")));
    EXPECT_FALSE(adrbook_clear_dnc(domain, bob, str("number"), str("2125550100")));
    EXPECT_FALSE(adrbook_clear_dnc(domain, alice, str("fax"), str("")));
    EXPECT_EQ(mark(by_mobile), "true");

    // The domain's own book is user 0.
    EXPECT_TRUE(adrbook_clear_dnc(domain, 0, str("number"), str("2125550300")));
    EXPECT_EQ(mark(domain_entry), "");
}
