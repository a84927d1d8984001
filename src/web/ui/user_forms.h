#pragma once
// The form kinds a user or a domain administrator posts about an account's
// own data: the address-book import, voicemail deletes, the location and
// static registrations. The session's account is the session value "id".
//
// Control main thread, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

class tcp_connection;
struct web_session;

// Imports CSV lines (first name, last name, number, speed code, cost
// centre[, mobile, fax]) into the domain's book (mode "domain", a domain
// administrator only) or the session's account's; an entry is found again
// by its number, so an import twice adds no row.
void import_adrbook_csv(tcp_connection& connection, web_session& session, const std::map<str, str>& fields);
// A static registration (or an HTTP dialog subscription) for the session's
// own account.
void add_registration(web_session& session, const str& contact, const str& event);
