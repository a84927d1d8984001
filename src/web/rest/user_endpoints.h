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

void rest_user_settings(tcp_connection& connection, int domain, int account, const str& method, const str& body, const str& query);
void rest_account_login_cred(tcp_connection& connection, int domain, int account, const str& method, const str& query);
void rest_account_msgtempl(tcp_connection& connection, int domain, int account, const str& method, const str& body);
void rest_system_token(tcp_connection& connection, const str& method, const str& body, const str& query);
void rest_user_history(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
void rest_user_chat(tcp_connection& connection, int account, const str& method, const str& body, const str& content_type, const str& query);
void rest_user_chat_history(tcp_connection& connection, int account, const str& method, const str& query);
void rest_user_im(tcp_connection& connection, int account, const str& method, const str& query, const str& body);
void rest_user_ani(tcp_connection& connection, int account, const str& method, const str& body);
void rest_user_fax(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
void rest_user_dnd(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
void rest_user_accounts(tcp_connection& connection, int domain, int account, const str& method, const str& body, const str& query);

// The calls the placeholders answered.
extern int user_endpoints_seam_calls;
