#pragma once
// The checks of a login that every route shares (the web interface, REST,
// CSTA, LDAP, provisioning): the second factor, the address lists of
// accounts and administrators, and the administrator's login that clears the
// failed connections of its address. Main thread of the control half,
// ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// Whether the account passes the second factor: always when "two_step_auth"
// is off or the account's web password is strong (16 bytes of letters,
// digits and "!$+#*_-" with more than 8 distinct bytes); otherwise only a
// code that matches a fresh "2nd" recovery entry (more than 5 and less than
// 600 seconds old), which is then used up. A pending code dies after five
// wrong entries.
bool check_second_factor(int account, const str& code);
// Whether a client of that address (its bytes) may come in under the
// address list: an empty list, the address 127.0.0.1 or a match of one of
// its entries.
bool list_allows_address(const str& list, const str& address);
// Once per connection: forgets the failed HTTP connections counted for the
// client's address.
void note_admin_login(tcp_connection& connection);
