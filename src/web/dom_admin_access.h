#pragma once
// Whether a domain administrator may reach the recordings of the domain's
// accounts: the setting ac_dom_admin is not "false", or the session is of
// an administrator level. Control half, ctrl_run_mutex held.
class tcp_connection;

bool dom_admin_access_allowed(tcp_connection& connection);
