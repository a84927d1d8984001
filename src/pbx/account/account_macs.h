#pragma once
// The desk phones of an account, by MAC address (table "macs", one row per
// phone, its "user" cell the blank-separated ids of the accounts it serves),
// and the index from accounts to their rows. Control half, ctrl_run_mutex
// held.
#include <cstddef>
#include <set>

#include "core/str.h"
#include "db/resultset.h"

// Sets the account's addresses: any case, with or without ":" between the
// bytes; other forms (hyphens, wrong lengths) are dropped. A phone that an
// extension of another domain holds is not taken over. True when anything
// changed; the account's phones are asked to resynchronise either way.
bool set_account_macs(int account, int domain, const std::set<str>& addresses);
// Drops every id that is not an extension.
void keep_only_extensions(std::set<str>& account_ids);

// The "macs" rows listing the account, in row order.
void get_account_macs(int account, resultset& out);
// Moves the row from the accounts of the old blank-separated list to those
// of the new one.
void update_user2mac(int row, const str& old_users, const str& new_users);
// Builds the index from table "macs" (after loading the tables).
void rebuild_user2mac();
// Accounts in the index (the memory report).
size_t user2mac_size();
