#pragma once
// rest/domain/D/account/A/list/<spec>: the option lists that fill the
// selection boxes of the user pages (languages, time zones, music on hold,
// melodies, service flags, address books, synchronised contacts, the
// caller's identity, conference rooms, scheduled conferences, greeting
// files), and two writes ("saveform", "delete_conf"). The spec is the list
// name and its parameters separated by commas.
//
// Control main thread, ctrl_run_mutex held (the REST router's caller).
#include "core/str.h"

class tcp_connection;

void rest_user_list(tcp_connection& connection, int domain, int account, const str& method, const str& body,
                    const str& spec);
