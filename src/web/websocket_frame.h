#pragma once
// Frames the server writes on a WebSocket connection (RFC 6455 section
// 5.2): one final frame, unmasked as a server's frames are. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// FIN, the opcode (1 text, 2 binary, 8 close, 9 ping, 10 pong), the length
// in its shortest form and the payload.
str websocket_frame(int opcode, const str& payload);
// Writes one frame on the connection.
void websocket_send(tcp_connection& connection, int opcode, const str& payload);

// The frames received on a WebSocket connection (its input).
// Placeholder until the WebSocket channel exists (SEAMS.md): the input is
// dropped.
void websocket_receive(tcp_connection& connection);
