#pragma once
// The LDAP directory server (LDAPv3, RFC 4511) of the connection server's
// LDAP and LDAPS connections: message framing, bind, unbind and StartTLS.
// Searches are answered by ldap_search (ldap_search.h).
//
// A connection's bound account and domain are its account_id and domain_id
// (0 while nothing is bound); a successful bind sets both, a failed one
// leaves them as they were.
//
// Concurrency: main thread, ctrl_run_mutex held, one connection at a time.
#include "core/str.h"

class tcp_connection;

// Consumes every complete message of the connection's input and answers
// it; incomplete bytes stay buffered. A length that cannot be framed (see
// ber_take) closes the connection with a log line.
void ldap_handle_request(tcp_connection& connection);
// BindRequest content p; sends the BindResponse (0 success, 1 failure).
void ldap_bind(tcp_connection& connection, const str& message_id, const str& request);
// Whether the password admits a bind of the account: its "ldap_pass" or
// SIP password, or its web password when the second factor passes without
// a code. Empty passwords never match; comparisons take constant time.
bool ldap_check_password(int account, const str& password);
// Drops pending output and input and closes the connection; no answer.
void ldap_unbind(tcp_connection& connection, const str& message_id);
// ExtendedRequest content; sends the ExtendedResponse. A StartTLS on a
// plain connection switches it to TLS after the answer, which leaves in
// plain text; true when it did.
bool ldap_extended(tcp_connection& connection, const str& message_id, const str& request);

// An LDAPResult (code, empty matchedDN, diagnostic text) under the response
// tag, wrapped in an LDAPMessage with the request's message-ID bytes.
str ldap_response(const str& message_id, unsigned char tag, int code, const str& text);
