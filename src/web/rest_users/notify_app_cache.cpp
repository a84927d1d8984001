#include "web/rest_users/notify_app_cache.h"

#include <algorithm>

namespace {

// A connection that keeps adding different listings (the list changing
// between its pages) has them folded into one set past this many, so its
// entry stays small and a look-up stays short.
constexpr size_t most_parts = 8;

} // namespace

std::map<int, std::map<int64_t, notify_app_listings>>& notify_app_user_cache =
    *new std::map<int, std::map<int64_t, notify_app_listings>>;

bool notify_app_listings::covers(int listed) const
{
    for (const account_listing& part : parts)
        if (part->count(listed) > 0)
            return true;
    return false;
}

std::set<int> notify_app_listings::accounts() const
{
    std::set<int> all;
    for (const account_listing& part : parts)
        all.insert(part->begin(), part->end());
    return all;
}

void notify_app_record_listing(int account, int64_t connection_id, const account_listing& accounts, bool replace)
{
    notify_app_listings& stored = notify_app_user_cache[account][connection_id];
    if (replace)
        stored.parts.clear();
    if (!accounts || accounts->empty())
        return;
    // The same version of a list asked for page after page is held once.
    if (std::find(stored.parts.begin(), stored.parts.end(), accounts) != stored.parts.end())
        return;
    if (stored.parts.size() >= most_parts) {
        auto folded = std::make_shared<std::set<int>>(stored.accounts());
        stored.parts.assign(1, std::move(folded));
    }
    stored.parts.push_back(accounts);
}

bool notify_app_listed(int account, int64_t connection_id, int listed)
{
    const auto found = notify_app_user_cache.find(account);
    if (found == notify_app_user_cache.end())
        return false;
    const auto connection = found->second.find(connection_id);
    return connection != found->second.end() && connection->second.covers(listed);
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
