#pragma once
// The two entries of the directory that are no rows: the root DSE (RFC
// 4512 5.1), which any connection may read, and the entry of a domain's
// suffix ("dc=example,dc=com"). Each answers a base-scope search with
// itself when the filter matches, then the SearchResultDone; operational
// attributes are sent only when asked for by name or with "+" (RFC 3673).
//
// Control half, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// The root DSE: objectClass top, and as operational attributes the
// supported LDAP version, control (paged results) and extensions (StartTLS,
// who-am-I), and, for a bound connection only, its domain's naming context.
str ldap_root_dse_answer(const tcp_connection& connection, const str& message_id, unsigned char filter_tag,
                         const str& filter, const str& attribute_list);
// The domain's entry: objectClass domain and top, and dc.
str ldap_domain_entry_answer(int domain, const str& message_id, unsigned char filter_tag, const str& filter,
                             const str& attribute_list);
