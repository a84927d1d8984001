// Speed codes of address-book entries: shared codes win, personal codes
// never displace them and replace the account's own; shared entries saved
// only into their own domain; dial punctuation stripped.
#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "pbx/directory/speed_dials.h"

namespace {

class speed_dials_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        registry_assign_defaults();
        start_log_capture();
        ctrl_run_mutex.lock("speed_dials_test", 1);
    }
    void TearDown() override
    {
        for (int row = 1; row < tbl_adrbook.get_next_row(); row++)
            if (tbl_adrbook.row_exists(row))
                tbl_adrbook.delete_row(row);
        ctrl_run_mutex.unlock("speed_dials_test", 2);
        stop_log_capture();
    }
    int entry(const char* domain, const char* user, const char* speed)
    {
        const int row = tbl_adrbook.new_row(false);
        tbl_adrbook.set(row, col::adrbook::domain, str(domain), save::later);
        tbl_adrbook.set(row, col::adrbook::user, str(user), save::later);
        tbl_adrbook.set(row, col::adrbook::speed, str(speed), save::later);
        return row;
    }
    str speed(int row) { return tbl_adrbook.get(row, col::adrbook::speed); }
};

TEST_F(speed_dials_test, shared_codes_win)
{
    const int personal = entry("3", "40", "12");
    const int other_domain = entry("4", "", "12");
    const int shared = entry("3", "", "12");
    clear_domain_speed_dial_conflicts(str("3"), shared, str("12"));
    EXPECT_EQ(speed(personal), str());
    EXPECT_EQ(speed(shared), str("12"));
    EXPECT_EQ(speed(other_domain), str("12"));
    EXPECT_TRUE(log_has("Setting speed dial number: 12 is ambiguous, erasing old entry"));

    const int mine = entry("3", "40", "");
    EXPECT_TRUE(check_user_speed_dial(str("3"), str("40"), mine, str("12")));
    EXPECT_TRUE(log_has("Speed dial 12 is already set under this domain. Don't overwrite it"));
    EXPECT_EQ(speed(shared), str("12"));
    EXPECT_FALSE(check_user_speed_dial(str("3"), str("40"), mine, str()));
}

TEST_F(speed_dials_test, personal_codes_replace_the_accounts_own)
{
    const int older = entry("3", "40", "7");
    const int someone_else = entry("3", "41", "7");
    const int mine = entry("3", "40", "");
    EXPECT_FALSE(check_user_speed_dial(str("3"), str("40"), mine, str("7")));
    EXPECT_EQ(speed(older), str());
    EXPECT_EQ(speed(someone_else), str("7"));
    EXPECT_TRUE(log_has("Setting speed dial number: 7 is already set, erasing old entry"));
}

TEST_F(speed_dials_test, shared_entries_stay_in_their_domain)
{
    tcp_connection c;
    const int foreign = entry("4", "", "");
    adrbook_entry_fields f;
    f.first = str("Ann");
    f.number = str("100");
    f.speed = str("5");
    f.dnc = true;
    save_adrbook_entry(c, 3, str(foreign, 1), f);
    EXPECT_EQ(tbl_adrbook.get(foreign, col::adrbook::first), str());
    const int before = tbl_adrbook.get_next_row();
    save_adrbook_entry(c, 3, str(), f);
    const int made = before;
    ASSERT_TRUE(tbl_adrbook.row_exists(made));
    EXPECT_EQ(tbl_adrbook.get(made, col::adrbook::domain), str("3"));
    EXPECT_EQ(tbl_adrbook.get(made, col::adrbook::user), str());
    EXPECT_EQ(tbl_adrbook.get(made, col::adrbook::first), str("Ann"));
    EXPECT_EQ(tbl_adrbook.get(made, col::adrbook::display_number), str("100"));
    EXPECT_EQ(tbl_adrbook.get(made, col::adrbook::dnc), str("true"));
    EXPECT_EQ(speed(made), str("5"));
}

TEST_F(speed_dials_test, dial_punctuation)
{
    const char* const cases[][2] = {
        {"+1 (212) 555-0100", "+12125550100"}, {"0049/30.1234", "0049301234"}, {"1+2", "1+2"},
        {"Call ME", "call me"},                {"*72", "*72"},                {"", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(strip_dial_punctuation(str(k[0])), str(k[1])) << k[0];
}

} // namespace
