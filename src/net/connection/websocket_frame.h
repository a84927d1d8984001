#pragma once
// The WebSocket framing of the browser clients' connections (RFC 6455
// section 5): the frames a client sends are cut from the connection's
// input, unmasked, reassembled from their fragments, inflated when
// permessage-deflate was negotiated (RFC 7692) and handed to the command
// processor; pings and pongs keep the channel alive. The server's own
// frames are single, unmasked and never compressed.
//
// Keep-alive: the upgrade arms a ping in 10 seconds and the removal in 15;
// every ping or pong the client sends moves them to 20 and 60 seconds. A
// client that stops answering is removed by its idle timer.
//
// Bounds: a message (the sum of its fragments, and what it inflates to) may
// not pass the setting max_tcp_length; a longer one closes the channel with
// the close code 1009 (message too big), as does a length that does not fit
// in 63 bits. Nothing is read before its bytes are there.
//
// Control half (main thread or job thread), ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

class tcp_connection;

// The close codes the server sends (RFC 6455 section 7.4.1).
constexpr int websocket_close_normal = 1000;
constexpr int websocket_close_protocol_error = 1002;
constexpr int websocket_close_too_big = 1009;

// The value of "Sec-WebSocket-Accept" for a "Sec-WebSocket-Key": SHA-1 of
// the key (trimmed of blanks, tabs, CR and LF) followed by the protocol's
// GUID, in Base64.
str websocket_accept_key(const str& key);
// Byte i of data XOR byte i mod 4 of the 4-byte key.
str websocket_unmask(const unsigned char key[4], const str& data);

// FIN, the opcode (1 text, 2 binary, 8 close, 9 ping, 10 pong), the length
// in its shortest form and the payload.
str websocket_frame(int opcode, const str& payload);
// Logs and writes one frame on the connection.
void websocket_send(tcp_connection& connection, int opcode, const str& payload);
// Sends a close frame with the code and closes the connection once it is
// out; later input is discarded.
void websocket_close(tcp_connection& connection, int code);

// Decodes every complete frame of the connection's input; an incomplete one
// waits for the rest of its bytes.
void websocket_receive(tcp_connection& connection);
// The ping of the refresh timer, for the connection id as text; nothing
// when the connection is gone.
void websocket_refresh(const str& connection_id);
// Arms the connection's ping in ping_seconds and its removal in
// remove_seconds.
void websocket_arm_timers(tcp_connection& connection, int ping_seconds, int remove_seconds);
