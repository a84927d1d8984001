#pragma once
// Small operations that the request handling and the web back end share:
// completing a login name, If-Modified-Since, a large file streamed as a
// download, an administrator's session, one translation saved, trusted
// SOAP and JSON clients, and the domain of an object a parameter names.
//
// Main thread, ctrl_run_mutex held.
#include <map>

#include "core/json.h"
#include "core/str.h"
#include "core/ip_address.h"

class tcp_connection;
struct web_session;

// The name as "name@domain": unchanged with an "@"; a long number that a
// domain knows in its global form gives that account's address; else
// "name@host".
str normalize_login_name(const str& name, const str& host);
// The value of "If-Modified-Since"; "" when absent.
str get_if_modified_since(const str& headers);
// Starts a "200 Ok" answer whose body is the file, streamed by the
// connection; false (nothing sent) when the file cannot be opened.
bool send_large_file(tcp_connection& connection, const str& file_name, const str& content_type);
// Makes the session an administrator's (row of "admins", 0 for the system
// administrator), trusts the client's address for the session time-out,
// and gives the page asked for at the login ("reg_link").
str setup_admin_session(tcp_connection& connection, web_session& session, const str& language, int admin_row);
// The JSON action "dict-save": one translation from the web interface.
void dict_save(tcp_connection& connection, const json_value& request, int& status, str& body);
// Whether a SOAP or JSON client is trusted by soap_trusted_ip: an entry
// that is an address or prefix ("localhost": loopback) trusts by address
// only; an entry "user:password" trusts Basic credentials that equal it.
bool is_trusted_client(const ip_address& peer, const str& authorization);
// Whether the Authorization value is Basic credentials that an entry of
// soap_trusted_ip names (compared in constant time).
bool is_trusted_soap_credential(const str& authorization);
// Whether the object that the parameter names ("id" an account, "trunk",
// "dialplan") belongs to the session's domain (administrators: always).
bool check_parameter_domain_access(const web_session& session, const std::map<str, str>& params, const str& name);
