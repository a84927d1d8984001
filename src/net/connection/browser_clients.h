#pragma once
// The browser clients' WebSocket connections as the call core reaches them:
// a text frame for every open channel of an account. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// Sends the text frame to every WebSocket connection logged in as the
// account; true when there was one.
bool websocket_send_to_account(int account, const str& text);
// Sends the text frame to every WebSocket connection, logged in or not.
void websocket_send_to_all(const str& text);
// Whether a WebSocket connection is logged in as the account.
bool has_websocket_for_account(int account);
