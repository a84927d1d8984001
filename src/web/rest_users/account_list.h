#pragma once
// rest/user/A/accounts: the accounts of the domain a user's client shows in
// its contact and presence view, by the visibility policy ("appexts") or by
// a group, ordered numeric names first, one page at a time; the shown
// accounts are recorded for the application notifications. Main thread,
// ctrl_run_mutex held.
#include <map>

#include "core/str.h"

class tcp_connection;

// Sort key to account id; equal keys keep the order they were added in.
std::multimap<int, int> get_sorted_group_members(int group);

void rest_user_accounts(tcp_connection& connection, int domain, int account, const str& method, const str& body,
                        const str& query);
