#pragma once
// The NTP server: answers time requests on the port of the setting
// ip_ntp_port, on IPv4 and IPv6.
#include "core/str.h"
#include "net/ip_address.h"
#include "net/udp_socket.h"

extern udp_socket ntp_socket4;
extern udp_socket ntp_socket6;

// Opens the two sockets when ip_ntp_port holds an integer (by the address
// families in use).
void open_ntp_sockets();
// One request received on the socket.
void ntp_handle_request(udp_socket& socket, const str& data, const ip_address& source);
