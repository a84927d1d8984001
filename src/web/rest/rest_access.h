#pragma once
// Who may act through a REST request. Each check looks at one request: HTTP
// Basic credentials in its "Authorization" header when there are any (the
// session is then not consulted, even when they fail), else the level of
// the connection's web session (0 main administrator, 1 system-level
// administrator, 2 domain administrator, 3 extension user, 4 nobody).
// A caller that refuses because its check failed answers "403 Permission
// Denied" with an empty body. The checks send nothing. Basic credentials
// whose password is wrong count as a failed login (login_failures.h) of the
// account they name; credentials whose password holds but that the check
// refuses do not, and those of a locked account pass no check.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"
#include "pbx/account/login_checks.h"
#include "pbx/account/login_failures.h"
#include "web/rest/query_params.h"

class tcp_connection;
struct web_session;

// The main administrator or a system-level administrator.
bool check_system_admin(tcp_connection& connection);
// The main administrator only (session level 0 or the settings'
// credentials); with refuse_without_password nobody while "pw_pass" is
// empty.
bool check_system_admin_strict(tcp_connection& connection, bool refuse_without_password);
// The administrators above and an administrator of that domain (a domain
// administrator never passes for domain 0).
bool check_domain_admin(tcp_connection& connection, int domain);
// The administrators of the account's domain, the account itself (an
// extension with its web password and no pending second factor), and a
// user with the usage permission "acd" towards an ACD account.
bool check_account_access(tcp_connection& connection, int account);
// The account name that Basic credentials' user gives in the domain: an
// account logs in by its name, or by its address as the session login
// takes it (name "@" one of the domain's names); any other text unchanged.
str account_login_name(int domain, const str& user);
// The extension of the domain that the request's Basic credentials log in
// (its web password, no pending second factor, not locked), as
// check_account_access would let it act for itself; 0 without Basic
// credentials or when they prove no extension of the domain. A wrong
// password is not counted here.
int basic_extension_account(tcp_connection& connection, int domain);
// check_account_access for the account, in the ACD's domain, and the
// account is an agent of the ACD or has the usage permission "acd"
// towards it.
bool check_acd_access(tcp_connection& connection, int account, int acd);
// Whether the value may be stored in that column of the account: only
// "ani" is restricted, by the domain's "anipolicy".
bool check_ani_allowed(int domain, int account, const str& column, const str& value);

// Whether the connection's client may come in under the address list: an
// empty list, the address 127.0.0.1 or a match of one of its entries.
bool client_address_allowed(const tcp_connection& connection, const str& list);
// 127.0.0.1 or ::1: this machine's own client.
bool is_loopback_client(const tcp_connection& connection);
// Whether the user and password hash (MD5 hex, "" for an empty password)
// are the main administrator's: "pw_user", "pw_pass" and an address that
// "pw_adr" allows. While "pw_pass" is empty only the empty password from
// this machine matches.
bool main_admin_credentials(const tcp_connection& connection, const str& user, const str& hash);

// An administrator's session remembers whose login it is: the "admins"
// row ("admin_row") with its name ("admin_name") and domain
// ("admin_domain", empty for the system), so that it ends when that
// administrator is removed.
void bind_admin_session(web_session& session, int admin_row);
// Whether the session's login still stands: the row of the login is there
// (for a system administrator also under a new name), or a row of the same
// name and domain (a list saved again, a restore). Sessions of the main
// administrator, of users and those bound to no row always stand here.
bool admin_session_holds(const web_session& session);
