#pragma once
// An account's registrations and call legs: removing a registration with its
// bookkeeping, the registered time of an extension, and leg counts. Control
// half, ctrl_run_mutex held.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"

// Removes the registration (or subscription) row with its index rows; a
// registration also gets its log line, history entry, counters and
// registered time. A missing row does nothing.
void delete_registration(int row);
// delete_registration on every row whose column holds the value.
void delete_registrations_where(const str& column, const str& value);
// A registration or subscription that the system ends before the phone
// asks (its account deleted or switched off, its domain deleted, an
// administrator clearing it): the server half would go on answering the
// phone's plain refreshes with 200 by itself, for a binding that is no
// more. It is told to authenticate the dialog's next request again, so that
// the refresh reaches the registrar: while the dialog's own account stays,
// against that account's credentials (the phone binds again at once, a
// watcher learns that its target is gone); when that account goes (it is
// the leaving account, deleted or switched off), against a password nobody
// knows (the phone is refused and starts over, and a phone of a deleted
// account never binds to a new account of the same name). Then
// delete_registration. leaving_account 0: no account goes.
void end_registration(int row, int leaving_account);
// end_registration on every row whose column holds the value.
void end_registrations_where(const str& column, const str& value, int leaving_account);
// Adds the not yet counted seconds of the extension's registrations to
// "total_reg" and returns the total; 0 for an account that is no extension.
// A start time after now adds nothing; no registration ever lowers the total.
int64_t update_registered_time(int account);
int64_t update_registered_time_at(int account, time_ns now);
int count_account_legs(int account);
// Legs that came in, or are connected or on hold.
int count_busy_legs(int account);

// Sends every registered phone of an extension the reboot (or
// configuration) event the check-sync script picks for it; other accounts
// are left alone. A resync also marks the account's MAC rows that no
// registered phone answered for "check-sync" = "false", so the registrar
// asks them when they next register.
void reboot_account_phones(int account);
void resync_account_phones(int account);
// Posts the account's current credentials for each of its live
// registrations and subscriptions (built in pbx/account/devices.cpp).
void send_account_credentials(int account);

// Calls counted for tests of the callers.
struct account_phones_record {
    int64_t resyncs = 0;
    int64_t credentials_sent = 0;
    int last_account = 0;
};
extern account_phones_record account_phones_seen;
