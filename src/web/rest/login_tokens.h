#pragma once
// One-time login tokens: a system administrator has a token issued for an
// administrator, a domain or an extension and hands it to a browser, which
// redeems it within 30 seconds for a web session and its cookie.
//
// Main thread (requests) and job thread (expiry), ctrl_run_mutex held.
#include <map>

#include "core/json.h"
#include "core/str.h"
#include "core/timer.h"

class tcp_connection;

struct login_token {
    str kind;           // "admin", "domain" or "user"
    str account;        // the session's "id"
    str domain;         // the session's "domain"
    str login_account;  // the session's "login_id"
    str login_domain;   // the session's "login_domain"
    timeout expiry;
};

extern std::map<str, login_token>& authorized_tokens;
constexpr int login_token_seconds = 30;

// The "3rd" action: the token as a JSON string, "false" for a caller that
// is not a system administrator (or asks for an "admin" token without
// being the main administrator), or 404 when no kind applies.
void issue_login_token(tcp_connection& connection, const json_value& request);
// The "session" action: "true" with a new session and its cookie, or
// "false" for an unknown (used or expired) token.
void redeem_login_token(tcp_connection& connection, const str& token);
// The expiry timer's job: the token is gone.
void expire_login_token(const str& token);
