#pragma once
// The WebSocket branch of the request routing.
#include "core/str.h"
#include "web/rest/rest_router.h"

class tcp_connection;

// The WebSocket upgrade (web/websocket/websocket_upgrade.cpp); true when
// it answered the request, false when "Upgrade" names no WebSocket.
bool websocket_upgrade(tcp_connection& connection, const str& request);
