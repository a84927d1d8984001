#pragma once
// The outgoing half of a call port's media: one media clock for all ports
// and the packet senders it drives.
//
// The clock is one timer in rtp_timer_queue whose callback, next_rtp_batch,
// ticks every 10 ms; each sending port advances its own phase and sends one
// packet interval when the phase reaches its ptime, so ports started at
// different ticks spread their work. The clock runs only while some port
// has work for it: sending, not forwarded outside the clock, and with a
// known media destination or a running T.38 fax (a port whose offer is not
// answered yet has nowhere to send, and a tick would do nothing for it).
// It stops itself at the first tick that finds no such port, or as soon as
// the last one is erased or forwarded outside the clock
// (stop_idle_media_clock), and is started again by start_sending,
// media_clock_port_ready or restart_rtp_clock.
//
// Locking: everything runs with srv_run_mutex owned, in the RTP thread
// (ticks, receive path) or the SIP timer thread (commands). Arming the
// clock from the SIP timer thread relies on timer_mutex.
//
// A failed socket send is neither retried nor reported; the packet still
// counts in packets_sent and octets_sent.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"

struct call_port;

// Nominal time of the next tick; zero while the clock is stopped.
extern time_ns media_clock_due;
extern timeout media_clock_timer;
// The clock's time source (monotonic); tests may replace it.
using media_clock_fn = time_ns (*)();
void set_media_clock_source(media_clock_fn source);

// One tick: every sending port outside pass-through advances by 10 ms, then
// the timer is re-armed (a tick late by up to 40 ms runs at once; later
// than that the backlog is dropped).
void next_rtp_batch();
// Starts the port's sending (nothing at status 300 or above), and the clock
// when the port has work for it.
void start_sending(call_port& port);
// The port may have work for the clock now (its media destination became
// known, a T.38 fax began): its next tick sends the port's first interval,
// and a stopped clock is armed for it, 10 ms on.
void media_clock_port_ready(call_port& port);
// The port left pass-through: starts the clock when it is stopped and some
// port (this one, as a rule) has work for it.
void restart_rtp_clock(call_port& port);
// Stops the clock when no port has work for it any more. A call that ends,
// or whose legs are forwarded outside the clock, before the clock's next
// tick (a call answered at once) would otherwise wake the RTP thread 10 ms
// later for a tick that finds nothing to send; the clock then starts afresh
// with the next port that has work, as it does after any stop.
void stop_idle_media_clock();
// The ports that have work for the clock now (tests). The clock keeps a
// list of the ports that may have it, filled where a port gains it and
// taken off where a look finds it gone, so stopping and starting the clock
// looks at those rather than at every call port.
int media_clock_port_count();

// One packet interval of the port: T.38, hold, relayed event or audio.
void send_rtp(call_port& port);
void send_rtp_inband(call_port& port);
void send_rtp_event(call_port& port);
void send_dtmf_tone(call_port& port, int code);
// A telephone-event packet (RFC 4733) under event_timestamp; plain receives
// the unprotected copy (the same bytes without SRTP).
str make_event_packet(call_port& port, int code, int duration, bool end, str& plain);
// Header, SRTP and the enabled paths for one payload; nothing for an empty
// payload or while ICE holds the media back.
void send_rtp_inband_payload(call_port& port, const str& payload, int payload_type);
// One comfort-noise packet (payload 0x28, type 13); this packet and the
// next audio packet carry the marker bit.
void send_comfort_noise(call_port& port);
// Forwarding outside the clock: a received packet unchanged, or a received
// payload under the port's own header.
void send_rtp_passthrough(call_port& port, const str& packet, time_ns received);
void send_rtp_passthrough(call_port& port, const str& payload, int marker_bits, int payload_type, time_ns received);
// The send context follows the port's key and SSRC; it is keyed again only
// when either changed since it was keyed last. Nothing without a send key.
void key_send_context(call_port& port);
// An ICE port sends no audio until both SRTP keys are set and the peer's
// first packet has arrived.
bool media_held_back(const call_port& port);
