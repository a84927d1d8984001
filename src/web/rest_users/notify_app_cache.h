#pragma once
// Which accounts each user application was told about, per connection, and
// which calls an application sees. Main thread, ctrl_run_mutex held.
//
// A listing is shared and never changed once made: every connection shown
// the same version of a list holds the same set, so recording an answer
// costs a reference, not a copy of thousands of ids.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/str.h"

using account_listing = std::shared_ptr<const std::set<int>>;

// The listings one connection was given for one account; a listing added
// to the ones it had sits beside them.
struct notify_app_listings {
    std::vector<account_listing> parts;

    bool covers(int listed) const;
    // Every account of every part, once.
    std::set<int> accounts() const;
};

// Account -> connection id -> the accounts the answers on it covered. An
// account's entry stays once made, even when its connections are gone.
extern std::map<int, std::map<int64_t, notify_app_listings>>& notify_app_user_cache;

// Stores the accounts an answer covered: replacing what the connection had
// for the account, or adding to it. A null listing covers nothing.
void notify_app_record_listing(int account, int64_t connection_id, const account_listing& accounts, bool replace);
// Whether an answer on the connection for the account covered listed.
bool notify_app_listed(int account, int64_t connection_id, int listed);
// The connection leaves every account's inner map.
void notify_app_forget_connection(int64_t connection_id);
// The number of accounts in the cache.
int notify_app_user_cache_size();
// Whether an application sees the call: only without a filter.
bool app_call_visible(int call, int account, const str& filter);
