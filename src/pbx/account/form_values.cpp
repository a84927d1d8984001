#include "pbx/account/form_values.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/connection/web_sessions.h"

namespace {

// What the user typed is kept as the display form; the stored number is
// normalised and only shown when nothing was typed.
str shown_number(int row, const str& display_column, const str& number_column)
{
    str shown = tbl_adrbook.get(row, display_column);
    return shown.is_empty() ? tbl_adrbook.get(row, number_column) : shown;
}

}  // namespace

void load_moh_form_values(web_session& session, int id)
{
    namespace c = col::mohs;
    if (id == 0) {
        for (const char* key : {"moh_id", "moh_name", "moh_type", "moh_file", "moh_domain"})
            session.value(str(key)) = str();
        return;
    }
    session.value(str("moh_id")) = str(id, 0);
    session.value(str("moh_name")) = tbl_mohs.get(id, c::name);
    session.value(str("moh_type")) = tbl_mohs.get(id, c::type);
    session.value(str("moh_file")) = tbl_mohs.get(id, c::file);
    session.value(str("moh_domain")) = tbl_mohs.get(id, c::domain);
}

void adrbook_form_values(web_session& session, const str& id)
{
    namespace c = col::adrbook;
    const int row = id.to_int();
    session.value(str("adrbook")) = id;
    session.value(str("first")) = tbl_adrbook.get(row, c::first);
    session.value(str("last")) = tbl_adrbook.get(row, c::name);
    session.value(str("number")) = shown_number(row, c::display_number, c::number);
    session.value(str("mobile")) = shown_number(row, c::display_mobile, c::mobile);
    session.value(str("fax")) = shown_number(row, c::display_fax, c::fax);
    session.value(str("speed")) = tbl_adrbook.get(row, c::speed);
    session.value(str("type")) = tbl_adrbook.get(row, c::type);
    session.value(str("cmc")) = tbl_adrbook.get(row, c::cmc);
    session.value(str("comment")) = tbl_adrbook.get(row, c::comment);
}
