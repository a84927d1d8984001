#pragma once
// Reading table cells on behalf of a web session (net/connection/session_table.cpp).
#include "core/str.h"

struct web_session;

// The cell that a reference "table:column[:key]" names: with a key, row
// number <session value of the key> of the table; without one, the
// session's account row of the account's own per-type table (the named
// table is not used then). Empty for tables closed to generic access,
// missing rows and columns, encrypted columns and columns that hold
// tokens in clear ("users" "oauth_list"). Below the administrator levels a
// keyed row must be the reader's: a domain administrator's a row of its
// domain, a user's its domain row, its "users" row or its per-type row.
str get_session_table_value(web_session& session, const str& reference);
