#pragma once
// The tunnel client: one outbound connection to a tunnel server (setting
// tunnel_server) that carries connections remote clients opened at that
// server. Each carried connection becomes a connection of the connection
// server whose socket is carried by the tunnel; what the system writes on it
// comes back here and is framed for the tunnel server.
//
// Wire format, both directions: elements of a tag byte, a 3-byte big-endian
// length and the value. Control half only (ctrl_run_mutex).
#include <cstdint>
#include <map>

#include "core/str.h"
#include "core/ip_address.h"

class plain_client;

// Frames bytes of a socket carried by the tunnel with that key (host and
// port of the tunnel server) for the tunnel server; empty bytes tell it that
// the carried connection ended.
void tunnel_client_forward(const str& tunnel_key, const ip_address& peer, const str& bytes);

// Opens (or reopens) the tunnel toward the tunnel server at host and port,
// which must be where the setting tunnel_server points. Tunnels toward any
// other server are dropped.
void tunnel_client_start(const str& host, int port);

// The request sent first on every new tunnel connection.
str tunnel_request_text();
// The refresh timer's callback: keep-alive while connected, else reconnect.
void tunnel_refresh(const str& key);
// Arms the client's refresh timer 30 seconds from now.
void tunnel_arm_refresh(plain_client& client);
// Bytes received on the tunnel connection.
void tunnel_client_on_input(plain_client& client, const str& bytes);

// One element: the tag's low byte, the length in 3 bytes, the value.
str tunnel_element(int tag, const str& value);
// Takes the first complete element off the buffer; false (buffer unchanged)
// while it is incomplete.
bool tunnel_take_element(str& buffer, int& tag, str& value);
// 18 bytes: IPv6 and port; anything else: IPv4 from the first 4 bytes and
// the port from the 2 after them (missing bytes read as 0).
ip_address packed_to_ip_address(const str& packed);

// Remote address -> connection id of the carried connections.
extern std::map<ip_address, int64_t>& tunnelled_connections;
