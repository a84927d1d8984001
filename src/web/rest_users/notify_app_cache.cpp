#include "web/rest_users/notify_app_cache.h"

std::map<int, std::map<int64_t, std::set<int>>>& notify_app_user_cache =
    *new std::map<int, std::map<int64_t, std::set<int>>>;

void notify_app_record_listing(int account, int64_t connection_id, const std::set<int>& accounts, bool replace)
{
    std::set<int>& stored = notify_app_user_cache[account][connection_id];
    if (replace)
        stored = accounts;
    else
        stored.insert(accounts.begin(), accounts.end());
}

void notify_app_forget_connection(int64_t connection_id)
{
    for (auto& [account, connections] : notify_app_user_cache)
        connections.erase(connection_id);
}

int notify_app_user_cache_size()
{
    return int(notify_app_user_cache.size());
}

bool app_call_visible(int, int, const str& filter)
{
    return filter.is_empty();
}
