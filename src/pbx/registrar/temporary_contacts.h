#pragma once
// Temporary contacts: callers that a queue keeps in the address book for a
// number of days without anyone typing them in. An entry with an "expires"
// date (eight digits, GMT, "YYYYMMDD") is temporary; an empty "expires"
// marks a permanent one. Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// Clears a few expired entries of the account (user not 0), else of the
// domain, and returns today's date in the same form. Few, so that one
// call never stalls on a large book: the next call clears more.
str delete_expired_adrbook_entries(int user, int domain);
// The caller of the call as an address-book row of the account (user not 0)
// or of the domain: the entry that already knows the number, else a new one
// that expires in days (never when days is 0 or less). 0 when the call has
// no calling number.
int add_expiring_adrbook_entry(int call, int user, int domain, int days);

// The same at a given wall-clock time, seconds since 1970 (tests).
str delete_expired_adrbook_entries_at(int user, int domain, int64_t now);
int add_expiring_adrbook_entry_at(int call, int user, int domain, int days, int64_t now);

// At most this many entries go per clean-up.
constexpr int expired_adrbook_budget = 10;

// "YYYYMMDD" of the GMT day of the time (seconds since 1970).
str gmt_date_text(int64_t seconds);
