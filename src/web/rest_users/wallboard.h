#pragma once
// The wallboard of one queue for a domain administrator: rest/acd/A/
// wallboard answers the statistics JSON of the queue for the current local
// day. Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

void rest_acd_wallboard(tcp_connection& connection, int acd, const str& method);
