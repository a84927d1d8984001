#pragma once
// rest/user/A/groups and rest/domain/D/groups: the groups a caller may see,
// one group, the groups of a member or carrying a permission, and the
// creation, change and deletion of groups. Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// account is 0 on the domain path, where only administrators pass.
void rest_user_groups(tcp_connection& connection, int domain, int account, const str& method, const str& body,
                      const str& query);
