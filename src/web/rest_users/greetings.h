#pragma once
// rest/user/A/greetings[/kind]: an extension's spoken name, personal
// greetings 1 to 5 and ring-back recording, listed, played and replaced.
// The setting "personal_greetings" keeps the numbers of the personal
// greetings that are present. Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

void rest_user_greetings(tcp_connection& connection, int account, const str& method, const str& kind, const str& body);
