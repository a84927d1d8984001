#pragma once
// An account's emergency location (table "locations" and the users column
// "location"); the location script hears of each assignment. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// An account's emergency address, the columns of table "locations".
struct location_address {
    str name, comment, street, apartment, city, state, zip, country, latitude, longitude;
    bool is_empty() const;
};
// Makes the address the account's emergency location: when the account's
// location already has that address only its "timestamp" is renewed;
// otherwise the old location is released (its row deleted when no other
// account uses it and it is not the domain's default), a row of the domain
// with the same address is reused or a new one made, and its number goes
// into the account's "users" "location" ("" for an empty address), which
// the location script is told ("assign", through
// hooks::script_location_change).
void set_account_location(int domain, int account, const location_address& address);
