#include <gtest/gtest.h>

#include "web/rest_users/account_creation.h"

namespace {

TEST(account_creation, counts_what_a_request_would_add)
{
    struct row {
        const char* request_type;
        const char* account_ext;
        const char* account;
        const char* csv;
        const char* type;
        int count;
    };
    const row rows[] = {
        {"extensions", "41/ann", "", "", "extensions", 1},
        {"extensions", "", "", "", "extensions", 0},
        {"extensions", "41", "", "", "hunts", 0},
        {"hunts", "", "500 501/sales 502", "", "hunts", 3},
        {"hunts", "", "500  501", "", "hunts", 1},
        {"hunts", "", "", "", "hunts", 0},
        {"modify", "", "", "type;alias\nhunts;500\n", "hunts", 0},
        {"", "", "", "type;alias\nhunts;500\nextensions;41\nhunts;501 sales\n", "hunts", 2},
        {"", "", "", "alias,type\r\n41,extensions\r\n42,\"extensions\"\r\n", "extensions", 2},
        {"", "", "", "alias\n41\n", "extensions", 0},
        {"", "", "", "", "extensions", 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(accounts_requested(str(r.request_type), str(r.account_ext), str(r.account), str(r.csv), str(r.type)),
                  r.count)
            << r.request_type << " " << r.account << " " << r.csv << " " << r.type;
}

TEST(account_creation, takes_macs_of_twelve_hex_digits_only)
{
    struct row {
        const char* macs;
        bool good;
    };
    const row rows[] = {
        {"", true},
        {"0004f2a1b2c3", true},
        {"00:04:F2:A1:B2:C3 0004f2a1b2c4", true},
        {"0004f2a1b2c", false},
        {"0004f2a1b2c3d", false},
        {"0004f2a1b2cg", false},
        {"0004f2a1b2c3 00-04-f2-a1-b2-c3", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(macs_well_formed(str(r.macs)), r.good) << r.macs;
}

} // namespace
