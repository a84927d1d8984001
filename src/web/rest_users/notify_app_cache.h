#pragma once
// Which accounts each user application was told about, per connection, and
// which calls an application sees. Main thread, ctrl_run_mutex held.
#include <cstdint>
#include <map>
#include <set>

#include "core/str.h"

// Account -> connection id -> the accounts the answer on it covered. An
// account's entry stays once made, even when its connections are gone.
extern std::map<int, std::map<int64_t, std::set<int>>>& notify_app_user_cache;

// Stores the accounts an answer covered: replacing what the connection had
// for the account, or adding to it.
void notify_app_record_listing(int account, int64_t connection_id, const std::set<int>& accounts, bool replace);
// The connection leaves every account's inner map.
void notify_app_forget_connection(int64_t connection_id);
// The number of accounts in the cache.
int notify_app_user_cache_size();
// Whether an application sees the call: only without a filter.
bool app_call_visible(int call, int account, const str& filter);
