#pragma once
// The route handlers of the REST API for system administration, each called by the REST
// router (rest_router.h) with the connection first and then the values its
// route passes, in that order.
// The handlers are built in src/web/rest/admin/ and its neighbours.
#include <vector>

#include "core/str.h"

class tcp_connection;

void rest_image(tcp_connection& connection, int domain, int account, const str& method, const str& body, const str& query);
void rest_domain_config(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_domain_parameters(tcp_connection& connection, int domain, const str& method, const str& body, const str& query);
void rest_domain_admin(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_domain_webtempl(tcp_connection& connection, int domain, const str& method, const str& body, const str& query);
void rest_cdrs(tcp_connection& connection, int domain, int account, const str& method, const str& body, const str& query);
void rest_domain_did(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_domain_cdr(tcp_connection& connection, int domain, const str& method, const str& body, const str& x, const str& query);
void rest_domain_ringtones(tcp_connection& connection, int domain, const str& method, const str& x);
void rest_domain_calls(tcp_connection& connection, int domain, const str& method, const str& body, const str& query);
void rest_domain_credit(tcp_connection& connection, int domain, const str& method, const str& body, const str& query);
void rest_domain_audio(tcp_connection& connection, int domain, const str& method, const str& body, const str& x);
void rest_domain_sms(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_domain_syncrpc(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_domain_location(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_domain_locations(tcp_connection& connection, int domain, const str& method, const str& body, const str& query);
void rest_domain_moh(tcp_connection& connection, int domain, const str& method, const str& body, const str& query);
void rest_domain_demo(tcp_connection& connection, int domain, const str& method, const str& body, const str& x);
void rest_domain_actionurl_settings(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_domain_email(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_system_config(tcp_connection& connection, const str& method, const str& body);
void rest_system_failover(tcp_connection& connection, const str& method, const str& body);
void rest_system_administrators(tcp_connection& connection, const str& method, const str& body);
void rest_system_certs(tcp_connection& connection, const str& method, const str& body, const str& query);
void rest_system_billing(tcp_connection& connection, const str& method, const str& body, const str& query);
void rest_system_mongodb(tcp_connection& connection, const str& method, const str& body, const str& query);
void rest_system_translation(tcp_connection& connection, const str& method, const str& body, const str& x, const std::vector<str>& list);
void rest_system_log(tcp_connection& connection, const str& method, const str& body);
void rest_system_textedit(tcp_connection& connection, const str& method, const str& body, const str& query);
void rest_system_script(tcp_connection& connection, const str& method, const str& body, const str& query);
void rest_system_sms(tcp_connection& connection, const str& method, const str& body);
void rest_system_dns(tcp_connection& connection, const str& method, const str& body);
void rest_system_audiocache(tcp_connection& connection, const str& method, const str& body);
void rest_system_location(tcp_connection& connection, const str& method, const str& body, const str& query);
void rest_system_pagetemplate(tcp_connection& connection, const str& method, const str& body, const str& x);
void rest_system_pagedefault(tcp_connection& connection, const str& method, const str& body, const str& x);
void rest_system_usage(tcp_connection& connection, const str& method, const str& body);
void rest_system_visibility(tcp_connection& connection, const str& method, const str& query);
void rest_system_css(tcp_connection& connection, const str& method);
void rest_system_domains(tcp_connection& connection, const str& method, const str& body, const str& x);
void rest_system_parameters(tcp_connection& connection, const str& method, const str& body);
void rest_system_ringtones(tcp_connection& connection, const str& method, const str& x);
void rest_system_webtempl(tcp_connection& connection, const str& method, const str& body, const str& query);
void rest_system_swupdate(tcp_connection& connection, const str& method, const str& body);
void rest_system_trunks(tcp_connection& connection, const str& method, const str& body);
void rest_system_cdr(tcp_connection& connection, const str& method, const str& body, const str& x);
void rest_system_csta(tcp_connection& connection, const str& method, const str& body, const str& query);
void rest_system_pcap(tcp_connection& connection, const str& method, const str& body, const str& query);
void rest_system_domaininfo(tcp_connection& connection, const str& method, const str& body);
void rest_system_getip(tcp_connection& connection, const str& method, const str& body, const str& x, const str& y);
void rest_system_prov_phones(tcp_connection& connection, const str& method, const str& body);
void rest_system_http(tcp_connection& connection, const str& method, const str& body);
void rest_system_did(tcp_connection& connection, const str& method, const str& body);
void rest_system_users(tcp_connection& connection, const str& method, const str& body);
void rest_system_localization(tcp_connection& connection, const str& method, const str& body, const str& x);
void rest_system_numbers(tcp_connection& connection, const str& method, const str& body);
void rest_system_moh(tcp_connection& connection, const str& method, const str& body, const str& query);
void rest_system_audio(tcp_connection& connection, const str& method, const str& body, const str& x);
void rest_system_status(tcp_connection& connection, const str& method, const str& body, const str& x);
void rest_system_langedit(tcp_connection& connection, const str& method, const str& body, const str& x);
void rest_system_syncrpc(tcp_connection& connection, const str& method, const str& body);
void rest_system_testemail(tcp_connection& connection, const str& method, const str& body);
void rest_system_access(tcp_connection& connection, const str& method, const str& body, const str& query);
void rest_user_parameters(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
void rest_user_syncrpc(tcp_connection& connection, int account, const str& method, const str& body);
void rest_user_webtempl(tcp_connection& connection, int account, const str& method, const str& body, const str& query);
void rest_user_ringtones(tcp_connection& connection, int account, const str& method, const str& x);
