#include <gtest/gtest.h>

#include "web/rest_users/notify_app_cache.h"

namespace {

account_listing listing(std::set<int> accounts)
{
    return std::make_shared<const std::set<int>>(std::move(accounts));
}

TEST(notify_app_cache, keeps_accounts_per_connection_until_the_connection_goes)
{
    notify_app_user_cache.clear();
    notify_app_forget_connection(5);  // never listed: nothing changes
    EXPECT_EQ(notify_app_user_cache_size(), 0);

    notify_app_record_listing(7, 1, listing({40, 41}), true);
    notify_app_record_listing(7, 2, listing({42}), true);
    notify_app_record_listing(7, 2, listing({43}), false);
    notify_app_record_listing(8, 1, listing({40}), true);
    notify_app_record_listing(8, 1, listing({44}), true);
    EXPECT_EQ(notify_app_user_cache[7][2].accounts(), (std::set<int>{42, 43}));
    EXPECT_EQ(notify_app_user_cache[8][1].accounts(), (std::set<int>{44}));
    EXPECT_TRUE(notify_app_listed(7, 2, 43));
    EXPECT_FALSE(notify_app_listed(7, 2, 40));
    EXPECT_FALSE(notify_app_listed(9, 2, 43));
    EXPECT_EQ(notify_app_user_cache_size(), 2);

    notify_app_forget_connection(1);
    EXPECT_EQ(notify_app_user_cache[7].count(1), 0u);
    EXPECT_EQ(notify_app_user_cache[7][2].accounts(), (std::set<int>{42, 43}));
    EXPECT_TRUE(notify_app_user_cache[8].empty());
    EXPECT_FALSE(notify_app_listed(8, 1, 44));
    // An account's entry stays, and so does the size reported.
    EXPECT_EQ(notify_app_user_cache_size(), 2);
    notify_app_user_cache.clear();
}

TEST(notify_app_cache, holds_one_shared_listing_once_and_folds_many)
{
    notify_app_user_cache.clear();
    const account_listing shared = listing({40, 41, 42});
    for (int64_t connection : {1, 2})
        for (int page = 0; page < 3; page++)
            notify_app_record_listing(7, connection, shared, false);
    // Every page on every connection refers to the one set.
    EXPECT_EQ(notify_app_user_cache[7][1].parts.size(), 1u);
    EXPECT_EQ(notify_app_user_cache[7][2].parts.size(), 1u);
    EXPECT_EQ(notify_app_user_cache[7][1].parts[0].get(), shared.get());

    std::set<int> expected{40, 41, 42};
    for (int account = 100; account < 120; account++) {
        notify_app_record_listing(7, 1, listing({account}), false);
        expected.insert(account);
    }
    EXPECT_LE(notify_app_user_cache[7][1].parts.size(), 8u);
    EXPECT_EQ(notify_app_user_cache[7][1].accounts(), expected);
    EXPECT_EQ(*shared, (std::set<int>{40, 41, 42}));  // folding copies, never changes a shared set

    notify_app_record_listing(7, 1, nullptr, true);
    EXPECT_TRUE(notify_app_user_cache[7][1].accounts().empty());
    EXPECT_EQ(notify_app_user_cache[7][2].accounts(), (std::set<int>{40, 41, 42}));
    notify_app_user_cache.clear();
}

TEST(notify_app_cache, shows_calls_only_without_a_filter)
{
    struct row {
        int call;
        const char* filter;
        bool visible;
    };
    const row rows[] = {{0, "", true}, {12345, "", true}, {1, "allcalls", false}, {0, "x", false}};
    for (const row& r : rows)
        EXPECT_EQ(app_call_visible(r.call, 7, str(r.filter)), r.visible) << r.call << " " << r.filter;
}

} // namespace
