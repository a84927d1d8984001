#pragma once
// The record of web logins in the large table "weblogin": who, from where,
// with which browser, to which URL, when and how often. Successful logins
// of one user, browser and URL within a day fold into one record with a
// count; repeated failures fold into the last failure record. Records
// older than "login_storage_duration" seconds go as new ones of their
// domain arrive. Administrators read them through rest/system/weblogin
// (system-level records) and rest/domain/{d}/weblogin.
//
// Main thread, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

class tcp_connection;
struct web_session;

// Records the login of the session (its "login_name", "login_domain",
// "ip" and "filename"); nothing while "login_storage_duration" is 0.
void record_web_login(tcp_connection& connection, web_session& session, bool success);
// Deletes the records of the domain text older than max_age seconds, the
// oldest first, up to the first younger one.
void prune_web_logins(const str& domain, int64_t max_age, int64_t now_ms);
// The listings (GET; a system administrator, or the domain's
// administrator): the count without "page" and "size", else a page of
// records, the newest first.
void rest_system_weblogin(tcp_connection& connection, const str& method, const str& query);
void rest_domain_weblogin(tcp_connection& connection, int domain, const str& method, const str& query);
