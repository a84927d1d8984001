#pragma once
// rest/user/A/sip: the REST handler of SIP over REST (web/rest_sip.h).
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// POST: the body, a non-empty JSON string, enters the SIP logic; with a
// non-empty "async" the answer is an empty 200 at once, else the first final
// SIP response of the request's Call-ID and CSeq (a body that is no
// non-empty JSON string: 400 at once).
void rest_user_sip(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
