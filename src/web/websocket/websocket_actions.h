#pragma once
// The action families of the WebSocket command channel, each carried out on
// the connection with the command's parsed object as its parameters. The
// dispatch (websocket_commands.cpp) calls them; nothing else does.
//
// Main thread, ctrl_run_mutex held.
#include "core/json.h"

class tcp_connection;

// Call control (websocket_call_control.cpp).
void action_make_call(tcp_connection& connection, const json_value& params);
void action_blind_transfer(tcp_connection& connection, const json_value& params);
void action_blind_transfer2(tcp_connection& connection, const json_value& params);
void action_hold_call(tcp_connection& connection, const json_value& params);
void action_att_transfer(tcp_connection& connection, const json_value& params);
void action_accept_call(tcp_connection& connection, const json_value& params);
void action_clear_call(tcp_connection& connection, const json_value& params);
void action_rec_call(tcp_connection& connection, const json_value& params);
void action_mute(tcp_connection& connection, const json_value& params);
// Conference (websocket_conference.cpp).
void action_conference(tcp_connection& connection, const json_value& params);
void action_add_to_crm(tcp_connection& connection, const json_value& params);

// Presence and call lists (websocket_presence_actions.cpp).
void action_get_users(tcp_connection& connection, const json_value& params);
void action_blf(tcp_connection& connection, const json_value& params);
void action_user_calls(tcp_connection& connection, const json_value& params);
void action_own_calls(tcp_connection& connection, const json_value& params);
void action_orbit_calls(tcp_connection& connection, const json_value& params);
void action_domain_calls(tcp_connection& connection, const json_value& params);
void action_system_calls(tcp_connection& connection, const json_value& params);
void action_ringtones(tcp_connection& connection, const json_value& params);

// The call button (call_button.cpp).
// Whether the line token is that of the trunk, and the trunk one of the
// domain's (row numbers as text).
bool check_web_call_line(const str& domain, const str& trunk, const str& line);
void action_web_sdp_packet(tcp_connection& connection, const json_value& params);
void action_web_endcall(tcp_connection& connection, const json_value& params);
void action_web_bye_response(tcp_connection& connection, const json_value& params);
void action_web_info(tcp_connection& connection, const json_value& params);

// The account has a leg in the call, which is in the domain; false when
// either id is 0.
bool user_has_leg_in_call(int call, int account, int domain);
// The flag holds and the call is in the domain.
bool call_in_domain(bool flag, int call, int domain);
