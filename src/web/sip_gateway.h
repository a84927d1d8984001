#pragma once
// What the connection server does with SIP the control half sends toward a
// browser phone: the browser side turns it into JSON messages on the
// WebSocket (web/websocket/webrtc_json.cpp).
#include <cstdint>

#include "core/str.h"
#include "core/ip_address.h"

class tcp_connection;

// A SIP request or response (the assembled text) for the browser on a
// WebSocket connection; local_address is the announced address as text
// (IPv6 in brackets).
void webrtc_client_request(tcp_connection& connection, const str& text, const str& local_address,
                           const str& rtp_port);
void webrtc_client_response(tcp_connection& connection, const str& text, const str& local_address,
                            const str& rtp_port);

// Messages handed to the browser side.
extern int64_t webrtc_requests_sent;
extern int64_t webrtc_responses_sent;
