#include "pbx/account/phone_sessions.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

web_session make_leg_session(int leg)
{
    web_session session;
    session.value(str("ipadr")) = tbl_legs.get(leg, col::legs::source);
    return session;
}

web_session make_registration_session(int registration)
{
    web_session session;
    session.value(str("ipadr")) = tbl_registrations.get(registration, col::registrations::adr);
    return session;
}

str get_adrbook_display_name(int row)
{
    const str first = tbl_adrbook.get(row, col::adrbook::first);
    const str name = tbl_adrbook.get(row, col::adrbook::name);
    if (!first.is_empty() && !name.is_empty())
        return first + " " + name;
    if (!first.is_empty())
        return first;
    if (!name.is_empty())
        return name;
    return tbl_adrbook.get(row, col::adrbook::company);
}
