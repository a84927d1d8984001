#pragma once
// What the connection server does with SIP the control half sends toward a
// browser phone or through a tunnel.
//
// The browser side turns the SIP into JSON messages on the WebSocket
// (web/websocket/webrtc_json.cpp). The tunnel side is a placeholder until
// the tunnels exist (SEAMS.md): nothing is sent; the calls are counted.
#include <cstdint>

#include "core/str.h"
#include "net/ip_address.h"

class tcp_connection;

// A SIP request or response (the assembled text) for the browser on a
// WebSocket connection; local_address is the announced address as text
// (IPv6 in brackets).
void webrtc_client_request(tcp_connection& connection, const str& text, const str& local_address,
                           const str& rtp_port);
void webrtc_client_response(tcp_connection& connection, const str& text, const str& local_address,
                            const str& rtp_port);
// A packet (tagged pieces) for a peer behind the UDP tunnel tunnel_id.
void send_tunnel_sip_packet(int domain, int call_port, uint32_t tunnel_id, const ip_address& peer,
                            const ip_address& destination, const str& pieces, const str& rtp_port);

// Messages handed to the browser side.
extern int64_t webrtc_requests_sent;
extern int64_t webrtc_responses_sent;
extern int64_t tunnel_sip_packets_sent;
