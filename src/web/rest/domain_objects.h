#pragma once
// The route handlers of the REST domain objects (this subsystem's endpoints for extensions, registrations, service flags, star codes, settings, statistics, trunks, dial plans and address books), each called by the REST
// router (rest_router.h) with the connection first and then the values its
// route passes, in that order.
//
// The handlers live in src/web/rest/domain/, one file per group of routes.
#include <vector>

#include "core/str.h"

class tcp_connection;

void rest_domain_billing(tcp_connection& connection, int domain, const str& method, const str& body, const str& query);
void rest_domain_settings(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_domain_user_settings(tcp_connection& connection, int domain, const str& method, const str& body, const str& x);
void rest_domain_domain_trunks(tcp_connection& connection, int domain, const str& method, const str& body, const str& query);
void rest_domain_edit_trunk(tcp_connection& connection, int domain, const str& method, const str& body, const str& x);
void rest_domain_log(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_domain_audiofiles(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_domain_pnp_dialplans(tcp_connection& connection, int domain, const str& method, const str& x);
void rest_domain_registrations(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_domain_macs(tcp_connection& connection, int domain, const str& method, const str& body, const str& query);
void rest_domain_check_sync(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_domain_extensions(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_domain_dialplans(tcp_connection& connection, int domain, const str& method, const str& body, const str& query);
void rest_domain_button_templates(tcp_connection& connection, int domain, int account, const str& method, const str& body, const str& query);
void rest_domain_edit_dialplan(tcp_connection& connection, int domain, const str& method, const str& body, const str& query);
void rest_domain_adrbook(tcp_connection& connection, int domain, const str& method, const str& body, const str& query);
void rest_domain_edit_adrbook(tcp_connection& connection, int domain, const str& method, const str& body, const str& x);
void rest_domain_srvflags(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_domain_paging(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_domain_callingcards(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_domain_orbits(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_domain_acds(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_domain_hunts(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_domain_conferences(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_domain_attendants(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_domain_ivrnodes(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_domain_colines(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_domain_reghist(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_domain_stats(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_domain_trunk_stats(tcp_connection& connection, int domain, const str& method, const str& query);
void rest_system_audiofiles(tcp_connection& connection, const str& method, const str& body);
void rest_system_stats(tcp_connection& connection, const str& method, const str& query);
void rest_user_stats(tcp_connection& connection, int account, const str& method, const str& query);
void rest_user_starcodes(tcp_connection& connection, int account, const str& method);
void rest_user_orbits(tcp_connection& connection, int account, const str& method, const str& body);
void rest_user_srvflags(tcp_connection& connection, int account, const str& method, const str& query, const str& body);
void rest_user_check_sync(tcp_connection& connection, int account, const str& method, const str& query);
void rest_user_registration(tcp_connection& connection, int account, const str& method, const str& query, const str& body);
void rest_user_reghist(tcp_connection& connection, int account, const str& method, const str& query);
void rest_user_syslog(tcp_connection& connection, int account, const str& method);
void rest_user_acd(tcp_connection& connection, int account, const str& method, const str& body);
