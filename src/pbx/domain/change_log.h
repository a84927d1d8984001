#pragma once
// The account change log (large table "extlog"): who changed which account,
// when and from where, kept seven days per account and purged on every
// write; and securing an extension, which replaces weak credentials by
// random ones and logs that it did. ctrl_run_mutex is held by the caller.
//
// The session is handed on as its value map: "ipadr" (the client's address)
// and "login_name" (who made the change) are read, a missing key is "".
#include <map>

#include "core/clock.h"
#include "core/str.h"

constexpr uint64_t account_change_keep_seconds = 604800;

// Purges the account's old entries, then adds one with the text.
void log_account_change(int account, const std::map<str, str>& session, const str& text);
// Deletes the account's entries older than seven days before now, oldest
// first, stopping at the first one that is younger. An entry whose time
// cannot be read counts as time 0.
void purge_account_change_log(int account, time_ms now);
// Gives each of the SIP password, web password and mailbox PIN that fails
// the password policy a fresh random value, after logging which ones.
void secure_extension(int account, const std::map<str, str>& session);
// The password or PIN test on the account's setting of that column; false
// for account 0.
bool account_password_is_strong(int account, const str& column);
bool account_pin_is_strong(int account, const str& column);
