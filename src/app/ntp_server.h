#pragma once
// The NTP server: answers time requests on the port of the setting
// ip_ntp_port, on IPv4 and IPv6. Stateless: every request gets one 48-byte
// reply built from the wall clock; no clock discipline, no peers, no
// authentication.
#include <cstdint>

#include "core/str.h"
#include "core/ip_address.h"
#include "net/udp_socket.h"

extern udp_socket ntp_socket4;
extern udp_socket ntp_socket6;

// Opens the two sockets for ip_ntp_port, read as every port setting is (a
// bare port on each address family in use, or the first address:port of
// each family). Called once when the control main loop starts; a later
// change of the port takes effect at the next start.
void open_ntp_sockets();
// One request received on the socket from source: a client request (mode 3,
// at least 48 bytes) is answered to source through the socket that matches
// the source's family (the one given when that one is closed); anything else
// is dropped without a word.
void ntp_handle_request(udp_socket& socket, const str& data, const ip_address& source);

// The 8-byte NTP timestamp of a wall-clock time in milliseconds.
str ntp_timestamp(uint64_t unix_ms);
// The 48-byte reply to a client request, or "" when the request gets none.
// reference_address: the local address toward the client (its 4 bytes become
// the reference identifier, anything else reads "IPv6").
str ntp_build_reply(const str& request, uint64_t unix_ms, const str& reference_address);
