#pragma once
// The IP access lists: white and black entries per transport list (1 SIP
// over UDP, 2 SIP over TCP and TLS, 3 HTTP and every other TCP service, also
// TFTP), manual and automatic.
#include "net/ip_address.h"

// +1 white, -1 black, 0 not listed.
int check_address_lists(const ip_address& address, int list);
// True unless the address is black-listed on that list.
bool address_allowed(const ip_address& address, int list);
