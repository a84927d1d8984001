#pragma once
// rest/account/A/alias[/row]: an account's aliases for its domain's
// administrators: listed, created, changed, given a recording, made
// primary and deleted. A change of the domain's "+" numbers sends its
// trunks' settings to the server half again. Main thread, ctrl_run_mutex
// held.
#include "core/str.h"

class tcp_connection;

void rest_account_alias(tcp_connection& connection, int account, const str& method, const str& body,
                        const str& media_type, const str& x);
