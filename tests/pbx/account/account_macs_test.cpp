// The phones of an account by MAC address.
#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_phones.h"
#include "support/log_records.h"
#include "core/codec.h"
#include "system/discovered_phones.h"
#include "system/threads.h"
#include "script/rps_script.h"
#include "support/script_probe.h"

namespace {

class account_macs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("account_macs_test", 1);
        clear();
        account(3, "extensions", 1);
        account(4, "extensions", 1);
        account(5, "hunts", 1);
        account(6, "extensions", 2);
        account(7, "hunts", 2);
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("account_macs_test", 2);
    }
    static void clear()
    {
        tbl_users.clear();
        tbl_macs.clear();
        rebuild_user2mac();
    }
    static void account(int id, const char* type, int domain)
    {
        tbl_users.set(id, col::users::type, str(type), save::later);
        tbl_users.set(id, col::users::domain, str(domain, 0), save::later);
    }
    // "adr:users" of every row, in row order.
    static std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (int row = tbl_macs.first(); row != 0; row = tbl_macs.next(row))
            out.push_back(to_std(tbl_macs.get(row, col::macs::adr)) + ":" +
                          to_std(tbl_macs.get(row, col::macs::user)));
        return out;
    }
    static std::vector<int> macs_of(int account)
    {
        resultset set;
        get_account_macs(account, set);
        std::vector<int> out;
        for (int row : set)
            out.push_back(row);
        return out;
    }
};

}  // namespace

TEST_F(account_macs, forms_collapse_to_one_row)
{
    record_rps_calls();
    const int64_t resyncs = account_phones_seen.resyncs;
    EXPECT_TRUE(set_account_macs(3, 1, {"00:0b:82:aa:bb:cc", "000B82AABBCC", "00-0B-82-AA-BB-CC", "000B82AABB",
                                        "000B82AABBCCD"}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"000B82AABBCC:3"}));
    const int row = tbl_macs.first();
    EXPECT_EQ(to_std(tbl_macs.get(row, col::macs::domain)), "1");
    std::string pass = to_std(tbl_macs.get(row, col::macs::pass));
    EXPECT_EQ(pass.size(), 16u);
    EXPECT_EQ(pass.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    const std::vector<recorded_rps_call> calls = rps_records();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].action, "add");
    EXPECT_EQ(calls[0].mac, "000B82AABBCC");
    EXPECT_EQ(macs_of(3), std::vector<int>{row});
    // The same list again: no change, the phones still resynchronise.
    EXPECT_FALSE(set_account_macs(3, 1, {"000b82aabbcc"}));
    EXPECT_EQ(account_phones_seen.resyncs, resyncs + 2);
}

TEST_F(account_macs, shared_rows_and_removal)
{
    record_rps_calls();
    // Both phones were seen as new on the network before.
    mac_leases.clear();
    for (const char* mac : {"000B82000001", "000B82000002"})
        mac_leases[hex_decode(str(mac))].mac = hex_decode(str(mac));
    set_account_macs(3, 1, {"000B82000001", "000B82000002"});
    set_account_macs(4, 1, {"000B82000002"});
    EXPECT_EQ(rows(), (std::vector<std::string>{"000B82000001:3", "000B82000002:3 4"}));
    // Empty list: the row only 3 used goes, the shared one keeps 4.
    EXPECT_TRUE(set_account_macs(3, 1, {}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"000B82000002:4"}));
    // Three adds, then one removal without domain name or ports.
    const std::vector<recorded_rps_call> calls = rps_records();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].action, "sub");
    EXPECT_EQ(calls[3].mac, "000B82000001");
    EXPECT_TRUE(calls[3].domain_name.empty());
    EXPECT_EQ(calls[3].http_port, 0);
    // The phone that no account holds any more is no longer listed as new.
    EXPECT_EQ(mac_leases.count(hex_decode(str("000B82000001"))), 0u);
    EXPECT_EQ(mac_leases.count(hex_decode(str("000B82000002"))), 1u);
    mac_leases.clear();
    EXPECT_TRUE(macs_of(3).empty());
    EXPECT_EQ(macs_of(4).size(), 1u);
}

TEST_F(account_macs, only_extensions_share_and_other_domains_keep_theirs)
{
    // A row listing a non-extension: the id is dropped when 3 joins.
    const int row = tbl_macs.new_row(false);
    tbl_macs.set(row, col::macs::adr, str("000B82000003"), save::later);
    tbl_macs.set(row, col::macs::user, str("5"), save::later);
    rebuild_user2mac();
    EXPECT_TRUE(set_account_macs(3, 1, {"000B82000003"}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"000B82000003:3"}));

    // An extension of domain 2 holds a phone: not taken over.
    set_account_macs(6, 2, {"000B82000004"});
    EXPECT_FALSE(set_account_macs(4, 1, {"000B82000004"}));
    EXPECT_EQ(rows().back(), "000B82000004:6");
    // A phone listing only a hunt group of domain 2 is taken.
    const int hunt_row = tbl_macs.new_row(false);
    tbl_macs.set(hunt_row, col::macs::adr, str("000B82000005"), save::later);
    tbl_macs.set(hunt_row, col::macs::user, str("7"), save::later);
    rebuild_user2mac();
    EXPECT_TRUE(set_account_macs(4, 1, {"000B82000005"}));
    EXPECT_EQ(to_std(tbl_macs.get(hunt_row, col::macs::user)), "4");
}
