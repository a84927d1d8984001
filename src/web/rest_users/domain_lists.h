#pragma once
// What a domain's administrators read and trigger over REST: the account
// counts by department with the domain's limits, the account list
// documents, two system-wide password rules, the bulk actions of the list
// pages, and the call-record marks of a user's client.
//
// Control main thread, ctrl_run_mutex held (the REST router's caller).
#include "core/str.h"

class tcp_connection;

void rest_domain_status(tcp_connection& connection, int domain, const str& method, const str& body, const str& selector);
void rest_domain_userlist(tcp_connection& connection, int domain, const str& method, const str& body, const str& type);
void rest_domain_system_setting(tcp_connection& connection, int domain, const str& method, const str& body,
                                const str& name);
void rest_domain_action(tcp_connection& connection, int domain, const str& method, const str& body);
void rest_domain_users(tcp_connection& connection, int domain, const str& method, const str& body);
// Marks "cdr" rows of the account's own domain as called back or viewed.
void rest_update_cdrs(tcp_connection& connection, int domain, int account, const str& method, const str& body);
