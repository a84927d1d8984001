#pragma once
// rest/system/session: the login door of the browser front end and of the
// apps. GET tells a login page or a logged-in page what it needs; POST and
// PUT carry one action chosen by the JSON member "name" (password and app
// login, login tokens, identity-provider sign-in, second-factor codes,
// password recovery, switching the viewed domain or account, the session
// language, logout); DELETE logs out.
//
// Clients never send a password itself: "auth" carries the login name and
// the MD5 hex of the password (only an app password may come in plain).
// Every failed password, app-password, token or code counts toward the
// black-listing of the client's address.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;
struct web_session;

void rest_system_session(tcp_connection& connection, const str& method, const str& body, const str& host);

// "true" (a session exists and the connection carries it), "false", or the
// blank-separated second-factor methods when the password was right but a
// code is needed. A non-empty nonce selects the stored-login form: the hash
// is the MD5 hex of login, web password, nonce, start and lifetime.
str login_with_password(tcp_connection& connection, const str& login, const str& hash, const str& secret,
                        const str& host, bool stored_login, const str& nonce, const str& start,
                        const str& lifetime);

// The cookie text that carries a session id: HttpOnly, SameSite=Lax, and
// Secure over HTTPS; a login from a page of another site (its Origin names
// another host) over HTTPS gets SameSite=None, which it needs to send the
// cookie along.
str session_cookie(const tcp_connection& connection, const str& id);
// Draws a session id, stores the session under it (with its expiry timer
// and "ipadr"), attaches it to the connection and queues its cookie;
// returns the id.
str start_web_session(tcp_connection& connection, web_session& session);
// The client's address with port, "%s:%d" or "[%s]:%d".
str peer_text(const tcp_connection& connection);
// Puts the client's exact address on the automatic HTTP white list for
// "session_timeout" seconds, with the comment "REST <name>".
void trust_rest_peer(tcp_connection& connection, const str& name);
// Fills a level-3 session for the extension: the account, its domain, its
// address as "login_name", "ip" and its web language.
void fill_user_session(tcp_connection& connection, web_session& session, int account);
// A language code: letters, digits, "-" and "_", 1 to 16 of them.
bool is_language_code(const str& text);
