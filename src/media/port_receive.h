#pragma once
// What the RTP thread hands a call port's datagrams to: the receive path,
// RTCP, T.38, and the source learning and pass-through source checks.
//
// Placeholders until the receive path, RTCP and fax exist (SEAMS.md): each
// counts what it was given and keeps the last datagram for tests. RTP
// thread, srv_run_mutex held.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "media/rtp_destinations.h"  // learn_source
#include "net/ip_address.h"

struct call_port;
struct passthrough_stream;

void on_rtp(call_port& port, const str& packet, const ip_address& source, time_ns time);
void on_t38(call_port& port, const str& packet, const ip_address& source, time_ns time);
// Check a pass-through packet's source against the stream's peer
// (placeholder: nothing re-aimed).
void passthrough_rtp_source(passthrough_stream& stream, int index, const ip_address& source);
void passthrough_rtcp_source(passthrough_stream& stream, int index, const ip_address& source);

struct port_receive_counts {
    int64_t rtp = 0;
    int64_t rtcp = 0;
    int64_t t38 = 0;
    str last_packet;
    ip_address last_source;
    int last_port = -1;
};
extern port_receive_counts port_received;
// Counts a datagram in port_received and keeps it (placeholders only).
void keep_received(call_port& port, const str& packet, const ip_address& source);

// RTCP and STUN on the media sockets have their own files.
#include "media/port_rtcp.h"
#include "media/port_stun.h"
