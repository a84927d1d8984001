#pragma once
// Addresses, packet logging and the keys of browser calls between the halves:
// the SIP log filter of a domain (command 77), a trunk's address to trust
// (event 3), the DTLS records and SRTP keys of a browser call (command 26)
// and what a browser call's port receives of DTLS (event 25).
//
// Builders of commands run in the control half (ctrl_run_mutex held), their
// handlers in the SIP timer thread (srv_run_mutex held); builders of events
// run in the server threads (srv_run_mutex held), their handlers in the job
// thread (ctrl_run_mutex held). set_sip_filter is declared with the queues
// (srv_bridge.h).
#include <cstdint>

#include "core/str.h"
#include "core/ip_address.h"

// Command 77: [43 domain][159 log settings text].
void soap_sip_filter(const str& value);

// Event 3: [4 address bytes][101 port, when above 0][107 access list: 1
// UDP, 2 TCP, 3 HTTP][48 seconds, when above 0][117 comment, when not empty].
void out_trusted_address(const ip_address& address, int transport, int seconds, const str& comment);
// What a trunk's resolved address makes trusted: a host address (no port
// of its own) for UDP and for TCP, an address with an explicit port for the
// trunk's transport only (udp: 1, else 2), each with "Trunk %s". Addresses
// learnt from DNS keep what their record's time to live allows (ttl in
// seconds; 0 for an address written in the trunk itself, which never
// expires).
void post_trunk_trusted_address(const str& trunk_name, const ip_address& address, bool explicit_port, bool udp,
                                int ttl);
// The handler of event 3: a white-list entry in the automatic list of the
// transport. An address that is not 4 or 16 bytes or a list outside 1..3 is
// refused with a log line.
void handle_trusted_address(const str& value);

// Command 26 "send", posted only for data that is not empty; the caller's
// data is emptied either way.
void send_wrtc_dtls(const str& call_id, str& data);
// Command 26 "keys": the 60 exported bytes, the profile (2 bytes), the MKI
// ("value:length" or empty) and our DTLS role ("server" or "client").
void post_wrtc_dtls_keys(const str& call_id, const str& material, const str& profile, const str& mki,
                         const str& role);
// Command 26 "reset".
void post_wrtc_dtls_reset(const str& call_id);
// Command 26: [19 port | 240 Call-ID][74 action][73 data][104 profile][78 MKI][33 role].
void soap_wrtc_dtls_output(const str& value);

// Event 25: [19 Call-ID][74 "dtlsstart", "dtlsinput" or "dtlsclean"][73 datagram].
void out_webrtc_dtls(const str& data, const str& call_id, const char* kind);
// The handler of event 25 lives with the browser calls' records, in the
// connection server (web/websocket/webrtc_dtls.cpp, handle_webrtc_dtls);
// this hands the event to it through the hook webrtc_dtls.
void forward_webrtc_dtls(const str& value);
