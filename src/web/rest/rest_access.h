#pragma once
// Access checks of the REST API that the connection server shares: the
// second login factor, the address list of a client, and the forgiving of
// an address's failed connections once an administrator logged in from it.
#include "core/str.h"

class tcp_connection;

// Whether the account passes the second factor: always when "two_step_auth"
// is off or the account's web password is strong (16 bytes of letters,
// digits and "!$+#*_-" with more than 8 distinct bytes); otherwise only a
// code that matches a fresh "2nd" recovery entry (5 to 600 seconds old),
// which is then used up.
bool check_second_factor(int account, const str& code);
// Whether the connection's client may come in under the address list: an
// empty list, the address 127.0.0.1 or a match of one of its entries.
bool client_address_allowed(const tcp_connection& connection, const str& list);
// Once per connection: forgets the failed HTTP connections counted for the
// client's address.
void note_admin_login(tcp_connection& connection);
// The decoded values of two named parameters of a query string ("" for a
// missing one).
void get_query_params2(const str& query, const str& name1, str& value1, const str& name2, str& value2);
