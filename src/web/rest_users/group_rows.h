#pragma once
// The rows of a domain's groups as requests write them: scope and access
// list, members, permissions, the JSON of a member list, and the refresh of
// the address-book views whose "adrbook" permission a change can have
// moved. Main thread, ctrl_run_mutex held. Group and account ids are row
// numbers of "groups" and "users".
#include <set>

#include "core/json.h"
#include "core/str.h"

// Rewrites "scope" and the "group_access" rows from the request's "scope"
// (a text, or an object with "name" and "accounts").
void set_group_scope(int domain, int group, const json_value& request);
// Rewrites the member rows from "members" ("*" or an array of names; only
// extensions of the domain join).
void set_group_members(int domain, int group, const json_value& request);
// Rewrites the permission rows from the array "permissions".
void set_group_permissions(int group, const json_value& request);
// "\"*\"" for a wildcard group, else the array of member names in the order
// the list that set them gave.
str group_members_json(int group);
// The accounts the member rows name when the group carries "adrbook", else
// none; a wildcard row names no account.
std::set<int> adrbook_group_members(int group);
// Drops the cached address book of every account in exactly one of the sets.
void refresh_adrbook_members(const std::set<int>& before, const std::set<int>& after);

bool group_has_permission(int group, const str& name);
bool group_is_wildcard(int group);
