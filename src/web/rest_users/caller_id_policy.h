#pragma once
// rest/user/A/ani: the caller IDs a user may present under the domain's
// policy ("anipolicy"), the current one, and choosing another. Main thread,
// ctrl_run_mutex held.
#include <set>

#include "core/str.h"

class tcp_connection;

// The account's presented caller ID in global form: the first plain number
// of its list, else the number of its last "condition:number" item, else "".
str get_current_ani(int domain, int account);
// Adds one {"display","number","selected"} text per usable item of the list.
void add_ani_list_entries(int domain, const str& list, const str& current, std::set<str>& entries);

void rest_user_ani(tcp_connection& connection, int account, const str& method, const str& body);
