#pragma once
// The T.38 receive path of a call port: every datagram read from the
// port's T.38 sockets. The packet building and parsing are methods of
// fax_session (fax.h).
//
// RTP thread, srv_run_mutex held.
#include "core/clock.h"
#include "core/str.h"
#include "media/fax/fax.h"
#include "core/ip_address.h"

struct call_port;

// Adds the datagram to the port's packet capture, hands it to the fax
// session, and follows a new source: the source of T.38 becomes the
// port's T.38 destination. A datagram that is RTP (early in the fax) is
// dropped after the capture.
void t38_receive(call_port& port, const str& datagram, const ip_address& source, time_ns time);
