#pragma once
// The route handlers of the REST API for users and agents, each called by the REST
// router (rest_router.h) with the connection first and then the values its
// route passes, in that order.
//
// Placeholders until those endpoints exist (SEAMS.md): each answers
// "404 Not Found" with an empty body, as a path without route does.
#include <vector>

#include "core/str.h"

class tcp_connection;

void rest_account_list(tcp_connection& connection, int domain, int account, const str& method, const str& body, const str& x);
void rest_account_update_cdrs(tcp_connection& connection, int domain, int account, const str& method, const str& body);
void rest_domain_wave(tcp_connection& connection, int domain, const str& method, const str& x, const str& y, const str& body);
void rest_domain_status(tcp_connection& connection, int domain, const str& method, const str& body, const str& x);
void rest_domain_userlist(tcp_connection& connection, int domain, const str& method, const str& body, const str& x);
void rest_domain_system_setting(tcp_connection& connection, int domain, const str& method, const str& body, const str& x);
void rest_domain_domain_action(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_domain_users(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_groups(tcp_connection& connection, int domain, int account, const str& method, const str& body, const str& query);
void rest_domain_room(tcp_connection& connection, int domain, const str& method, const str& body, const str& x, const str& y, const str& z);
void rest_system_wave(tcp_connection& connection, const str& method, const str& x, const str& y, const str& body);
void rest_system_dict(tcp_connection& connection, const str& method, const str& body, const str& x, const str& y, const str& z);
void rest_system_help(tcp_connection& connection, const str& method, const str& body, const str& x, const std::vector<str>& list);
void rest_user_greetings(tcp_connection& connection, int account, const str& method, const str& x, const str& body);
void rest_user_wallboard(tcp_connection& connection, int account, const str& method, const str& x, const str& body);
void rest_user_acdcalls(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
void rest_user_acdcdr(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
void rest_user_acdinfo(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
void rest_user_log(tcp_connection& connection, int account, const str& method);
void rest_user_generated(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
void rest_user_pnp(tcp_connection& connection, int account, const str& method, const str& body);
void rest_user_buttons(tcp_connection& connection, int account, const str& method, const str& body);
void rest_user_pwhist(tcp_connection& connection, int account, const str& method, const str& query);
void rest_account_alias(tcp_connection& connection, int account, const str& method, const str& body, const str& media_type, const str& x);
void rest_attendant_settings(tcp_connection& connection, int account, const str& method, const str& body);
void rest_attendant_wave(tcp_connection& connection, int account, const str& x, const str& method, const str& body);
void rest_ivrnode_settings(tcp_connection& connection, int account, const str& method, const str& body);
void rest_ivrnode_dial(tcp_connection& connection, int account, const str& method, const str& x, const str& query);
void rest_ivrnode_wave(tcp_connection& connection, int account, const str& method, const str& body);
void rest_page_playback(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
void rest_page_wave(tcp_connection& connection, int account, const str& method, const str& body);
void rest_conference_list(tcp_connection& connection, int account, const str& method, const str& body);
void rest_acd_wallboard(tcp_connection& connection, int account, const str& method);
void rest_acd_cdr(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
void rest_acd_stat(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
void rest_acd_outbound(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
void rest_acd_wave(tcp_connection& connection, int account, const str& x, const str& method, const str& body);
void rest_hunt_dial(tcp_connection& connection, int account, const str& method, const str& x);

// The calls the placeholders answered.
extern int user_endpoints_seam_calls;
