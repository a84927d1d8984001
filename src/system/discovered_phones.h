#pragma once
// Phones discovered on the local network from their DHCP requests.
#include "core/str.h"

// One datagram of the DHCP monitor socket.
void dhcp_handle_packet(const str& data);
