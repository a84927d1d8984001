#pragma once
// rest/user/A/im: the domain's message groups and predefined messages, and
// an instant message to every extension of the domain whose name matches a
// destination; rest/domain/D/account/A/msgtempl: both lists in one object.
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

void rest_user_im(tcp_connection& connection, int account, const str& method, const str& query, const str& body);
void rest_account_msgtempl(tcp_connection& connection, int domain, int account, const str& method, const str& body);
