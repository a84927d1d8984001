#pragma once
// Searches of the LDAP directory: the extensions of the requester's
// domain, its personal and its domain's shared address book and its
// synchronised contacts, filtered, merged by display name (names that
// differ only in case become one entry) and sent sorted by display name.
//
// Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "services/ldap/ldap_controls.h"

class tcp_connection;

// SearchRequest content; sends the entries and the SearchResultDone. An
// unbound connection gets SearchResultDone 50 (insufficientAccessRights,
// RFC 4511 4.2.1) and nothing else, except for the root DSE (base "" in
// base scope, RFC 4512 5.1), which any connection reads.
//
// Entries are named "cn=<display name>," followed by the domain's suffix
// (ldap_domain_suffix), and each such name works as a base again. A search
// whose answer is cut by a size limit (the client's, which counts the
// entries sent, or ldap_size_limit) ends with sizeLimitExceeded, one cut by
// the time budget with timeLimitExceeded. With paging asked (RFC 2696) the
// entries are sent a page at a time, each SearchResultDone carrying the
// cookie of the next page.
void ldap_search(tcp_connection& connection, const str& message_id, const str& request,
                 const ldap_paging& paging);
// The bytes ldap_search sends: the entries and the SearchResultDone, as one
// buffer.
str ldap_search_answer(tcp_connection& connection, const str& message_id, const str& request,
                       const ldap_paging& paging = ldap_paging());
// The DN of the domain's directory: one "dc" component per label of its
// name ("dc=alpha,dc=test").
str ldap_domain_suffix(int domain);
// Counts a candidate; true unless the counter is a multiple of 100 and 100
// ms have passed since start.
bool ldap_search_budget(int64_t& counter, time_ns start);
// A readable text of the filter, for the log.
str ldap_filter_text(unsigned char tag, const str& content, int depth = 0);
// A DN attribute value escaped (RFC 4514, without hexadecimal pairs), and
// the escapes removed again.
str dn_escape_value(const str& text);
str dn_unescape(const str& text);
