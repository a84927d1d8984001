#pragma once
// The browser clients' WebSocket connections as the call core reaches them.
//
// Placeholder until the connection server keeps its logged-in clients
// (SEAMS.md): no connection is known, so nothing is sent; the frames are
// kept for tests. Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// Sends the text frame to every browser-client connection logged in as the
// account; true when there was one.
bool websocket_send_to_account(int account, const str& text);

struct browser_client_frame {
    int account = 0;
    str text;
};
extern std::vector<browser_client_frame> browser_clients_seam;
