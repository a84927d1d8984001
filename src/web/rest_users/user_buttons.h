#pragma once
// rest/user/A/buttons: the desk phones of a user with their button lists,
// a new list and template for one of them, or a template applied to every
// phone of the user that it fits. Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

void rest_user_buttons(tcp_connection& connection, int account, const str& method, const str& body);
