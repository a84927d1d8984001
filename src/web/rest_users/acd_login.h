#pragma once
// rest/domain/D/account/A/acd_login: an agent's log-in state and history,
// and its log-in into or out of one ACD or all of them, asked by the agent,
// a manager of the ACD, or the domain's administrator. Main thread,
// ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

void rest_acd_login(tcp_connection& connection, int domain, int account, const str& method, const str& body,
                    const str& query);
