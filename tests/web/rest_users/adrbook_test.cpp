// Who may read and change an address-book entry, and the e-mail address an
// extension is listed with.
#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/mail/email_address.h"
#include "support/scratch_folder.h"
#include "system/threads.h"
#include "web/rest_users/adrbook.h"

namespace {

class adrbook_rules : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder.enter("adrbook_rules");
        init_tables();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;
    void SetUp() override
    {
        ctrl_run_mutex.lock("adrbook_rules", 1);
        tbl_adrbook.clear();
    }
    void TearDown() override
    {
        tbl_adrbook.clear();
        ctrl_run_mutex.unlock("adrbook_rules", 2);
    }
    static int entry(const char* domain, const char* user)
    {
        const int row = tbl_adrbook.new_row(false);
        tbl_adrbook.set(row, col::adrbook::domain, str(domain), save::later);
        tbl_adrbook.set(row, col::adrbook::user, str(user), save::later);
        return row;
    }
};

TEST_F(adrbook_rules, reads_and_writes_by_owner_permission_and_preference)
{
    const int shared = entry("1", "");
    const int own = entry("1", "7");
    const int others = entry("1", "8");
    const int foreign = entry("2", "");
    struct row {
        int entry;
        int account;
        int domain;
        bool permitted;
        bool shown;
        bool readable;
        bool writable;
    };
    const row rows[] = {
        {shared, 7, 1, false, true, true, false},
        {shared, 7, 1, false, false, false, false},
        {shared, 7, 1, true, false, true, true},
        {own, 7, 1, false, false, true, true},
        {others, 7, 1, false, true, false, false},
        {others, 7, 1, true, true, true, true},
        {foreign, 7, 1, true, true, false, false},
        {own, 7, 2, true, true, false, false},
        {own, 0, 1, true, true, false, false},
        {own, 7, 0, true, true, false, false},
        {0, 7, 1, true, true, false, false},
        {999, 7, 1, true, true, false, false},
    };
    for (const row& r : rows) {
        const adrbook_access access = adrbook_entry_access(r.entry, r.account, r.domain, r.permitted, r.shown);
        EXPECT_EQ(access.readable, r.readable) << r.entry << " " << r.account << " " << r.permitted << r.shown;
        EXPECT_EQ(access.writable, r.writable) << r.entry << " " << r.account << " " << r.permitted << r.shown;
    }
}

TEST_F(adrbook_rules, an_entry_is_written_with_every_member)
{
    const int row = entry("1", "7");
    tbl_adrbook.set(row, col::adrbook::first, str("Ann \"A\""), save::later);
    tbl_adrbook.set(row, col::adrbook::dnc, str("true"), save::later);
    const str json = adrbook_entry_json(row, false);
    EXPECT_EQ(std::string(json.data(), size_t(json.length())),
              "{\"id\":" + std::to_string(row) +
                  ",\"number\":\"\",\"mobile\":\"\",\"fax\":\"\",\"first\":\"Ann \\\"A\\\"\",\"name\":\"\","
                  "\"company\":\"\",\"category\":\"\",\"email\":\"\",\"position\":\"\",\"speed\":\"\",\"type\":\"\","
                  "\"dnc\":true,\"write\":false,\"display_number\":\"\",\"display_mobile\":\"\",\"display_fax\":\"\","
                  "\"cmc\":\"\",\"tag\":\"\",\"comment\":\"\",\"expires\":\"\",\"agent\":\"\",\"melody\":\"\"}");
}

TEST(email_address, splits_the_written_forms)
{
    struct row {
        const char* entry;
        bool ok;
        const char* display;
        const char* address;
    };
    const row rows[] = {
        {"ann@example.com", true, "", "ann@example.com"},
        {" Ann Lee <ann@example.com> ", true, "Ann Lee", "ann@example.com"},
        {"\"Lee, Ann\" <ann@example.com>", true, "Lee, Ann", "ann@example.com"},
        {"<ann@example.com>", true, "", "ann@example.com"},
        {"[ann@example.com]", true, "", "ann@example.com"},
        // Without its closing bracket the whole text is the address.
        {"Ann <ann@example.com", true, "", "Ann <ann@example.com"},
        {"@example.com", false, "", "@example.com"},
        {"ann@", false, "", "ann@"},
        {"", false, "", ""},
    };
    for (const row& r : rows) {
        str display, address;
        EXPECT_EQ(parse_email_address(str(r.entry), display, address), r.ok) << r.entry;
        if (r.ok) {
            EXPECT_EQ(display, r.display) << r.entry;
            EXPECT_EQ(address, r.address) << r.entry;
        }
    }
}

} // namespace
