#pragma once
// rest/domain/D/addacc and rest/domain/D/addacc/X: accounts of domain D
// created from a JSON body (one extension, several accounts of a type, or
// CSV text) and deleted by name, for a system administrator or, unless
// "ac_dom_admin" is "false", D's administrator. Main thread, ctrl_run_mutex
// held.
#include "core/str.h"

class tcp_connection;

// Answers once: GET "{}"; POST or PUT "{}" once something was created, 400
// when nothing was (a taken or invalid name, no name, a type that is no
// account type, a MAC that is not 12 hex digits, a "colines" trunk not of
// D), 403 past a "max_" limit; DELETE "true" or "false".
void rest_domain_addacc(tcp_connection& connection, int domain, const str& method, const str& body, const str& x);

// The accounts of the type that the request would add: the extension, each
// "account" item, or each CSV line of that type (the CSV's "type" column).
int accounts_requested(const str& request_type, const str& account_ext, const str& account, const str& csv,
                       const str& type);
// Whether each blank-separated MAC is 12 hex digits (colons aside).
bool macs_well_formed(const str& macs);
