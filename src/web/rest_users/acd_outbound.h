#pragma once
// rest/acd/A/outbound: the numbers an ACD's outbound campaign calls, counted,
// listed page by page and changed by a domain administrator. Main thread,
// ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

void rest_acd_outbound(tcp_connection& connection, int acd, const str& method, const str& body, const str& query);
