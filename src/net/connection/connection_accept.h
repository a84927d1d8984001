#pragma once
// The accept of connections on the listeners, and look-ups of the system's
// own HTTP and LDAP ports among them.
//
// Runs in the main thread under ctrl_run_mutex.
#include <cstdint>

#include "core/str.h"

class listen_port;

// Accepts the listener's pending connection: refuses it when the
// connections map is full (http_threads), holds a black-listed peer for a
// time that shrinks as the map fills, counts unlisted peers toward
// black-listing and files the connection under the next connection id.
// An FTP data connection goes on to the FTP server (hook ftp_data_accepted).
void accept_connection(listen_port& listener);

// The port of the first HTTP listener (kind 0 or 1) of the address family
// of address_bytes with that secure flag; 0 when none.
int get_http_port(bool secure, const str& address_bytes);
// The same for LDAP listeners (kind 5), as decimal text; "" when none.
str get_ldap_port(bool secure, const str& address_bytes);
