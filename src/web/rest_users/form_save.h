#pragma once
// rest/domain/D/account/A/list/saveform: the user pages' form fields as a
// JSON list of {"name","value"}, saved as the web interface's form would
// for the account. Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// 403 without access to the account; otherwise the fields (values trimmed,
// a repeated name's values joined by a blank) go to save_form_data and the
// answer is 200 "{}", also for a body without a "list" array.
void rest_account_form_save(tcp_connection& connection, int domain, int account, const str& body);
