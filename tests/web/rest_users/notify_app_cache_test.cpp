#include <gtest/gtest.h>

#include "web/rest_users/notify_app_cache.h"

namespace {

TEST(notify_app_cache, keeps_accounts_per_connection_until_the_connection_goes)
{
    notify_app_user_cache.clear();
    notify_app_forget_connection(5);  // never listed: nothing changes
    EXPECT_EQ(notify_app_user_cache_size(), 0);

    notify_app_record_listing(7, 1, {40, 41}, true);
    notify_app_record_listing(7, 2, {42}, true);
    notify_app_record_listing(7, 2, {43}, false);
    notify_app_record_listing(8, 1, {40}, true);
    notify_app_record_listing(8, 1, {44}, true);
    EXPECT_EQ(notify_app_user_cache[7][2], (std::set<int>{42, 43}));
    EXPECT_EQ(notify_app_user_cache[8][1], (std::set<int>{44}));
    EXPECT_EQ(notify_app_user_cache_size(), 2);

    notify_app_forget_connection(1);
    EXPECT_EQ(notify_app_user_cache[7].count(1), 0u);
    EXPECT_EQ(notify_app_user_cache[7][2], (std::set<int>{42, 43}));
    EXPECT_TRUE(notify_app_user_cache[8].empty());
    // An account's entry stays, and so does the size reported.
    EXPECT_EQ(notify_app_user_cache_size(), 2);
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
