#pragma once
// The one write path of an account's settings, with the follow-up work of
// the extension columns that other parts of the system mirror (cell-phone
// numbers, password histories, wake-up calls, agent log-in, capture).
// Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

enum class setting_write : int {
    written,        // the cell changed (or, for "agent_login", the agent state)
    unchanged,      // the value was already stored; before-write steps ran
    not_written,    // no table of the account declares the column, or no row
    reused,         // a password from the history: nothing written
    invalid,        // a value the column cannot hold (a wake-up time past 23:59)
};

setting_write set_account_setting(int account, const str& column, const str& value);
// What a write of a cell of the account's "users" row changes elsewhere:
// the domain's address books list an extension while it is enabled, and
// find it by its department.
void after_users_write(int account, const str& column);

// Account and domain cells that a request writes hold at most
// max_setting_text bytes (a name, a number, an address, a flag); the few
// that hold documents (a picture, a token or calendar list, a client's own
// data) at most max_long_setting_text. A longer value is refused with a log
// line naming the column (GENERAL, level 4): nothing of it is stored.
constexpr int max_setting_text = 4096;
constexpr int max_long_setting_text = 1048576;
bool setting_text_fits(const str& column, const str& value);

// Password histories ("sip_hist" for "password", "web_hist" for
// "web_pass"): blank-separated entries, newest first. New entries are salted
// ("<salt hex>:<HMAC-SHA-256 hex>", the MAC taken over the password's
// lower-case SHA-256 hex, so that a client holding only that digest can ask
// whether it is in the history); entries of the older forms (SHA-256 hex,
// or a MAC over the password itself) still match passwords. Any may end in
// "/<expiry>".
bool password_was_used(int extension_row, const str& history_column, const str& password);
void add_password_history(int extension_row, const str& history_column, const str& password);
// One entry without its "/<expiry>" against a lower-case SHA-256 hex digest,
// in constant time.
bool password_history_entry_matches_digest(const str& entry, const str& digest);

// "0730", "730" and "7:30" give "7:30"; "7:5" gives "7:05"; "" when the
// hour is outside 0..23 or the minutes outside 0..59.
str normalize_wakeup_time(const str& value);
// The account's wake-up call follows its time: an earlier time's call goes,
// and a time that is set (normalized) is called next at that time of day.
// Runs once the cell holds the new time: a wake-up that is due at once
// calls at once and empties the cell.
void reschedule_wakeup(int account, const str& old, const str& value);
