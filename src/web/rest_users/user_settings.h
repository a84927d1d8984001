#pragma once
// rest/domain/D/account/A/user_settings: the personal settings of one
// account, read as a fixed list of entries and written as name/value
// pairs. A user writes only the settings the list shows (and its
// passwords, its emergency address and its outside-service links); a
// domain or system administrator writes other columns too. Main thread,
// ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// The settings object's entries (all, or the one named) as the answer.
str user_settings_json(int domain, int account, const str& name);

// Why the account's own user may not write the value to the setting, by
// the rules above of a user's own write (whichever route carries it);
// empty when it may.
str user_own_setting_refusal(int domain, int account, const str& name, const str& value);

void rest_user_settings(tcp_connection& connection, int domain, int account, const str& method, const str& body,
                        const str& query);
