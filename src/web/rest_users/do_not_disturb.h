#pragma once
// rest/user/A/dnd: an extension's do-not-disturb state as JSON, and its
// change through the call handler's set_dnd. Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// {"state":...,"reason":...,"default":...,"expires":...} of the account now.
str dnd_state_json(int account, int domain);

void rest_user_dnd(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
