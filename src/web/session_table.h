#pragma once
// Reading table cells on behalf of a web session.
//
// Placeholder until the web interface back end exists (SEAMS.md).
#include "core/str.h"

struct web_session;

// The cell that a reference "table:column[:key]" names for the session's
// account or key; "" for encrypted columns.
str get_session_table_value(web_session& session, const str& reference);
