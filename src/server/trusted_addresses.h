#pragma once
// Event 3: the server half asks the control half to white-list an address
// that belongs to a trunk, so that the address filter lets the trunk's
// traffic in. Built in the SIP timer thread (srv_run_mutex); handled in the
// job thread (ctrl_run_mutex), where the access lists live.
#include "core/str.h"
#include "net/ip_address.h"

// port 0 in the address: every port of it. list: 1 UDP, 2 TCP. seconds 0:
// the entry never expires.
void out_trusted_address(const ip_address& address, int list, int seconds, const str& comment);
// A white entry of the access list for the address (with its port when one
// was given). An address that is not 4 or 16 bytes, a port past 65535 or a
// list outside 1..3 is logged and dropped.
void handle_trusted_address(const str& value);
