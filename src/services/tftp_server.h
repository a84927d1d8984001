#pragma once
// The TFTP server of phone provisioning.
#include <list>

#include "core/str.h"
#include "net/ip_address.h"
#include "net/udp_socket.h"

// One socket per running transfer, in a fixed order.
extern std::list<udp_socket>& tftp_transfer_sockets;

// A new request on a TFTP listener socket.
void tftp_handle_request(udp_socket& socket, const str& data, const ip_address& source);
// A datagram of a running transfer.
void tftp_handle_transfer(udp_socket& socket, const str& data, const ip_address& source);
