#pragma once
// rest/user/A/fax: a fax from page rasters (1728 dots, 216 bytes a row, in
// base64) sent as a call the exchange places from the account, its
// progress read back by the call's id, and its cancellation. Only the
// account's own fax calls are found. Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// Whether the text can be dialled as a fax destination: digits, "*" and
// "#", with an optional leading "+".
bool is_fax_destination(const str& to);

void rest_user_fax(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
