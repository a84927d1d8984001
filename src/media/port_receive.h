#pragma once
// What the RTP thread hands a call port's datagrams to: the receive path,
// RTCP, T.38, and the source checks of the pass-through streams.
//
// on_rtp sorts each datagram of the port's RTP sockets (STUN, DTLS, RTCP
// multiplexed on the RTP port, ZRTP, RTP), follows the sender's SSRC and
// address, checks and decrypts SRTP, counts, decodes for the local
// consumers that need audio and hands the packet to the relay
// (media/port_relay.h).
//
// Latching: only a validated packet re-aims the port's sending at its
// source and refreshes last_rtp_time: a negotiated payload type, the
// current SSRC (or a new one taken by the rules below), and a verified tag
// when SRTP is on. A second sender is shut out until the first has been
// silent for 100 ms. Everything else is dropped, counted or relayed as the
// steps in port_receive.cpp say, but never moves the media.
//
// RTP thread, srv_run_mutex held.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "media/rtp_destinations.h"  // learn_source
#include "core/ip_address.h"

struct call_port;
struct passthrough_stream;

void on_rtp(call_port& port, const str& packet, const ip_address& source, time_ns time);
// A datagram of the port's T.38 sockets: counted and handed to the fax
// session (media/fax/t38_packets.h).
void on_t38(call_port& port, const str& packet, const ip_address& source, time_ns time);
// A packet received on a pass-through stream: the stream follows a new
// source after 100 ms of silence (learn_passthrough_*_destination).
void passthrough_rtp_source(passthrough_stream& stream, int index, const ip_address& source);
void passthrough_rtcp_source(passthrough_stream& stream, int index, const ip_address& source);

// Datagrams handed to each handler (diagnostics and the RTP thread's
// tests), with the last one kept.
struct port_receive_counts {
    int64_t rtp = 0;
    int64_t rtcp = 0;
    int64_t t38 = 0;
    str last_packet;
    ip_address last_source;
    int last_port = -1;
};
extern port_receive_counts port_received;
// Keeps a datagram in port_received.
void keep_received(call_port& port, const str& packet, const ip_address& source);

// RTCP and STUN on the media sockets have their own files.
#include "media/port_rtcp.h"
#include "media/port_stun.h"
