// Placeholder; see session_table.h and SEAMS.md.
#include "web/session_table.h"

str get_session_table_value(web_session& session, const str& reference)
{
    (void)session;
    (void)reference;
    return str();
}
