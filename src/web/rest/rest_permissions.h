#pragma once
// Who a connection may act for: the permission tests that the REST API and
// the connection server's channels share. A test reads the connection's web
// session (its level and domain) and the account its request carries
// (session or Basic credentials).
//
// Main thread, ctrl_run_mutex held.
class tcp_connection;

// The connection acts as system administrator, as an administrator of the
// domain, or holds a domain session of that domain; false for domain 0.
bool check_domain_admin(tcp_connection& connection, int domain);
// The connection may use the account: an administrator, an administrator of
// the account's domain, or the account itself (its own session or
// credentials); false for account 0.
bool check_account_access(tcp_connection& connection, int account);
// The connection acts as system administrator (an administrator session).
bool check_system_admin(tcp_connection& connection);
// Account access, and the queue is in the account's domain, and the account
// has the permission "acd".
bool check_acd_access(tcp_connection& connection, int account, int acd);
