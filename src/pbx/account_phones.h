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
// Adds the not yet counted seconds of the extension's registrations to
// "total_reg" and returns the total; 0 for an account that is no extension.
// A start time after now adds nothing; no registration ever lowers the total.
int64_t update_registered_time(int account);
int64_t update_registered_time_at(int account, time_ns now);
int count_account_legs(int account);
// Legs that came in, or are connected or on hold.
int count_busy_legs(int account);

// Asks the account's phones to fetch their configuration again; posts the
// account's current credentials for each live registration. Placeholders
// until the registrar and provisioning exist (SEAMS.md): each counts its
// calls and sends nothing.
void resync_account_phones(int account);
void send_account_credentials(int account);

struct account_phones_seam_record {
    int64_t resyncs = 0;
    int64_t credentials_sent = 0;
    int last_account = 0;
};
extern account_phones_seam_record account_phones_seam;
