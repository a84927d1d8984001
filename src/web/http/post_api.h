#pragma once
// "post.htm": a script posts a form of the web interface with the system
// administrator's credentials ("user", "pass") and the page ("file"); the
// form handler runs under an administrator session that lives only for the
// request.
//
// Control main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

void post_htm_request(tcp_connection& connection, const str& request, const str& body);
