#pragma once
// The audio sections a call port announces in its own session description.
//
// The SIP user agent rebuilds them right before an offer, an answer or a
// re-offer of the port leaves; the SIP printer turns local_sdp into the body
// and the sending layer fills in "{x-pre-adrs}", "{x-pre-lport}" and
// "{x-pre-cport}". Video, image and other sections are never touched here.
//
// Caller holds srv_run_mutex (SIP timer thread).
#include <cstdint>

#include "core/str.h"

struct call_port;

// Rebuilds every audio section of local_sdp: crypto line, rtpmap and fmtp
// lines in offer_codecs order, ptime, rtcp-xr, direction, ICE lines.
void write_port_sdp(call_port& port);
// Replaces the first crypto line of each audio section by the port's
// current one; sections without a crypto line stay as they are.
void write_crypto_lines(call_port& port);
// "a=crypto:<tag> <suite> inline:<base64 key>" of the port.
str port_crypto_line(const call_port& port);
// Forgets the port's ICE credentials, so that the next description draws
// new ones (an ICE restart, RFC 8445 section 9). Until then every
// description of the port repeats the same pair.
void restart_port_ice(call_port& port);

// Host candidate priority (RFC 8445 section 5.1.2.1) with type preference
// 126 and local preference 65535.
constexpr uint32_t host_candidate_priority(int component)
{
    return (uint32_t(126) << 24) + (uint32_t(65535) << 8) + uint32_t(256 - component);
}
