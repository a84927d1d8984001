#pragma once
// rest/domain/D/addacc and rest/domain/D/addacc/X: accounts of domain D
// created from a JSON body (one extension, several accounts of a type, or
// CSV text) and deleted by name, for a system administrator or, unless
// "ac_dom_admin" is "false", D's administrator. Main thread, ctrl_run_mutex
// held.
#include "core/str.h"

class tcp_connection;

// The accounts are made by the account logic (add_accounts_from_form),
// which also says why it refused.
// Answers once: GET "{}"; POST or PUT "{}" once something was created, 400
// when nothing was (a taken or invalid name, no name, a type that is no
// account type, a MAC that is not 12 hex digits, a "colines" trunk not of
// D), 403 past a "max_" limit, 507 or 500 when the rows did not reach the
// disk; DELETE "true" or "false".
void rest_domain_addacc(tcp_connection& connection, int domain, const str& method, const str& body, const str& x);
