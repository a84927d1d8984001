#pragma once
// Older releases kept permissions as pattern lists and flags in the account
// rows; the current model keeps them in groups ("groups", "group_members",
// "group_access", "group_permissions"). The old cells are read straight from
// the row files, once, while "groups" is empty, and left there.
#include "core/str.h"

// One domain's accounts turned into groups, merged and named.
void migrate_domain_permissions(int domain_row);
// Whether the account's name matches the list: blank-separated items, each
// "*", a numeric range "a-b" or a dial pattern.
bool account_matches_list(const str& account_name, const str& list);
