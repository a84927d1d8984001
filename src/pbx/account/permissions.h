#pragma once
// Permissions granted through groups. A group of a domain grants permission
// names to its members and limits, by its scope, whom they reach. Every
// check reads the tables afresh (nothing is cached), with ctrl_run_mutex
// held. Group and account ids are row numbers of "groups" and "users".
//
// A member "*" stands for every account of the group's own domain: it never
// makes an account of another domain a member.
#include "core/str.h"
#include "db/resultset.h"

// The group's member accounts; with a "*" member the enabled extensions of
// the group's domain.
resultset get_group_members(int group);
bool is_group_member(int group, int account);
void add_group_member(int group, int account);
resultset get_group_access_list(int group);
bool can_access_group(int group, int account);
// Removes the group with its permission, member and access rows.
void delete_group(int group);

// "call", "cell", "blf", "pickup", "web", "app", "ahrec", "page".
bool is_default_permission(const str& name);
bool domain_has_permission_rule(int domain, const str& name);
// May the account use the function at all.
bool has_permission(int account, const str& name);
// May account use the function towards other.
bool check_usage_permission(int account, int other, const str& name);
// Does the account hold the name in a public group.
bool has_general_permission(int account, const str& name);
