#pragma once
// The browser phone's registration: the PBX writes, in the browser's name,
// the REGISTER that makes the connection's account reachable on this
// WebSocket, and hands it to the SIP intake of the server half as if it had
// come over the connection (transport "ws", trusted as authenticated).
//
// Main thread, ctrl_run_mutex held.
#include "core/json.h"
#include "core/str.h"

class tcp_connection;

// The User-Agent of the texts written for browsers: the setting app_ua (or
// "Tarvu-WebRTC") and the program's version.
str get_wrtc_user_agent();
// Writes and hands over the REGISTER of the connection's account with a new
// line id; the registration's Call-ID is the push token, or "wrtc-<id>"
// without one. A token keeps the account's "fcmregs" row current.
void webrtc_send_register(tcp_connection& connection, const str& push_token, const str& device,
                          const str& user_agent);
// Whether a text from a browser may go into a SIP message: no CR, LF or
// other control byte.
bool is_sip_safe_text(const str& text);

// The actions "sip-register" and "remove-registration".
void action_sip_register(tcp_connection& connection, const json_value& params);
void action_remove_registration(tcp_connection& connection, const json_value& params);
