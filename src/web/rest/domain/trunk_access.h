#pragma once
// Whether the requester may act on a domain's trunks, by the system's
// policy "trunk_dom_admin": "false" keeps trunks to the system's
// administrators, any other value lets the domain's administrators in too.
// Main thread, ctrl_run_mutex held.
class tcp_connection;

// True when allowed; false after the request was answered with 403
// "Permission Denied" (the caller only stops).
bool check_trunk_access(tcp_connection& connection, int domain);
