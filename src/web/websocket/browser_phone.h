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

struct webrtc_call;

// The SIP the browser sends, written for it (webrtc_sip.cpp). user is the
// user part of the connection account's URI; line the connection's line id
// or the call button's.
void webrtc_send_180(webrtc_call& call, const str& user, tcp_connection& connection);
void webrtc_send_200_invite(webrtc_call& call, const str& user, const str& sdp, tcp_connection& connection);
void webrtc_send_cancel(webrtc_call& call, tcp_connection& connection);
void webrtc_send_cancel_responses(webrtc_call& call, tcp_connection& connection);
void webrtc_send_486(webrtc_call& call, tcp_connection& connection);
void webrtc_send_info(webrtc_call& call, const str& line, const str& signal, tcp_connection& connection);
void webrtc_send_200_bye(webrtc_call& call, tcp_connection& connection);
void webrtc_send_bye(webrtc_call& call, const str& line, tcp_connection& connection);
void webrtc_send_ack(webrtc_call& call, tcp_connection& connection);
// The INVITE; a direction (hold or resume) rewrites the SDP's direction
// lines; an empty line gives no line parameter.
void webrtc_send_invite(webrtc_call& call, const str& sdp, const str& from, const str& request_uri, const str& to,
                        const str& call_id, tcp_connection& connection, const str& direction, const str& line);
bool has_webrtc_call(const tcp_connection& connection, const str& call_id);
// Hands one SIP text to the server half as received on the connection.
void webrtc_hand_over(tcp_connection& connection, const str& text);

// The actions of one browser-phone call.
void action_sdp_packet(tcp_connection& connection, const json_value& params);
void action_sip_ringing(tcp_connection& connection, const json_value& params);
void action_sdp_200ok(tcp_connection& connection, const json_value& params);
void action_sip_ack(tcp_connection& connection, const json_value& params);
void action_sip_bye(tcp_connection& connection, const json_value& params);
void action_sip_info(tcp_connection& connection, const json_value& params);
void action_ice_candidate(tcp_connection& connection, const json_value& params);
void action_bye_response(tcp_connection& connection, const json_value& params);
void action_cancel_response(tcp_connection& connection, const json_value& params);
void action_sip_busy(tcp_connection& connection, const json_value& params);
void action_wrtc_hold(tcp_connection& connection, const json_value& params);
