#pragma once
// RTCP of a call port (RFC 3550, SRTCP of RFC 3711): the reports the peer
// sends, the compound report (SR, SDES, XR) the port sends every 5 seconds
// while it sends media, and one BYE when the call ends.
//
// Threads: on_rtcp, send_rtcp_update and send_rtcp_sr run in the RTP thread,
// send_rtcp_bye in the SIP timer thread; all of them with srv_run_mutex
// held. Everything lives in the call port; there is no state here apart from
// the clock source that tests replace.
//
// Acceptance of received RTCP: a datagram from any address other than the
// latched rtcp_source is only captured. The first datagram latches the
// source only once it is valid: its sender SSRC is the SSRC the receive path
// follows and, with SRTP, its SRTCP tag is right. Invalid datagrams neither
// latch nor refresh the port's receive time.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "core/ip_address.h"

struct call_port;

// Receive loss of the followed RTP stream as RFC 3550 appendix A.3 counts
// it: expected = highest extended sequence - base + 1, lost = expected -
// received (duplicates count as received, so it can be negative).
struct rtcp_reception {
    str ssrc;                     // the stream these counts belong to
    int32_t base_seq = 0;         // extended sequence number of its first packet
    int32_t max_seq = 0;          // highest extended sequence number seen
    int32_t received = 0;         // its packets, duplicates included
    int32_t seen_received = 0;    // the port's packets_received when last counted
    int32_t expected_prior = 0;   // expected and received at the last report
    int32_t received_prior = 0;

    void clear() { *this = rtcp_reception(); }
};

// A datagram of the port's RTCP sockets, or an SR, RR or SDES multiplexed
// on its RTP socket; time is its receive time (monotonic).
void on_rtcp(call_port& port, const str& packet, const ip_address& source, time_ns time);
// One sender report of the followed stream, at the wall-clock time now_ms
// (ms since 1970). A report shorter than its 28-byte sender part is logged
// and ignored.
void process_rtcp_sr(call_port& port, const str& sr, uint64_t now_ms);
// The compound report SR + SDES (+ XR); nothing during T.38 or pass-through
// streams, or before the first RTP packet was received.
void send_rtcp_sr(call_port& port);
// The RTCP timer's work for the port of that index: the report, the
// keep-alive of a relayed stream gone silent, and the timer again 5 s later.
void send_rtcp_update(int index);
// The port's CNAME as its reports carry it: the text start_sending left
// owed is made on first use from the local party ("user@host", the host
// alone, or "PBX"), and kept in cname.
const str& rtcp_cname(call_port& port);
// Media began on the port: its first report is due 100 ms from now. The
// timer is armed only once the report or the keep-alive has something to
// do (arm_owed_rtcp); until then a timer would only wake the RTP thread.
void owe_rtcp_reports(call_port& port);
// Arms the owed report timer once the port has heard RTP or relays a
// stream, at the first time of the grid the timer would have kept from the
// start (100 ms after media began, then every 5 s), so reports go out as
// if it had run all along. Nothing when no reports are owed.
void arm_owed_rtcp(call_port& port);
// One BYE with the reason text ("Call Disconnected", "Disconnect Call"),
// only while media_started is set, which it clears, and only when the port
// has sent RTP or RTCP. Stops the report timer (and drops reports still
// owed): after its BYE a source sends no further RTCP (RFC 3550 section
// 6.3.7).
void send_rtcp_bye(call_port& port, const str& reason);
// Protects (SRTCP) and sends one compound packet to rtcp_destination, then
// captures its plain form. Nothing leaves without a 4- or 16-byte
// destination.
void send_rtcp_packet(call_port& port, const str& packet);
// The packet with its length field set and, when its length is not a
// multiple of 4, the padding bit and RFC 3550 padding added; empty for an
// empty input.
str get_rtcp_packet(const str& packet);

// The receive path calls this for every accepted RTP packet of the
// followed stream (after counting it, with receive_seq set): it keeps the
// base and highest sequence numbers of RFC 3550 appendix A.1. Without it the
// counts start at the first report of a stream.
void rtcp_count_received(call_port& port);

// The wall clock of the reports (ms since 1970); tests may replace it.
using rtcp_wall_clock_fn = uint64_t (*)();
void set_rtcp_wall_clock(rtcp_wall_clock_fn source);

// Current NTP time from a wall-clock time in ms: seconds since 1900 and the
// fraction as the reports carry them (fraction = ms x 4294967).
uint32_t rtcp_ntp_seconds(uint64_t unix_ms);
uint32_t rtcp_ntp_fraction(uint64_t unix_ms);
