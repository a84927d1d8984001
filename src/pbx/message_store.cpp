#include "pbx/message_store.h"

#include "core/format.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_delete.h"
#include "pbx/accounts.h"
#include "sip/name_addr.h"

int64_t mwi_state_updates = 0;

int create_message(int call, int owner, const str& type, const str& file)
{
    namespace c = col::messages;
    const int row = tbl_messages.new_row(false);
    const time_ms now = time_ms::now();
    const str name = file.field(1, '/').is_empty()
                         ? format("%s/%s%d.%s", format_arg_cstr("recordings"), format_arg_cstr("msg"),
                                  format_arg_int(row), format_arg_str(file))
                         : file;
    const str owner_text(owner, 0);
    tbl_messages.set(row, c::user, owner_text, false, false);
    tbl_messages.set(row, c::dest, owner_text, false, false);
    tbl_messages.set(row, c::from, tbl_cobjs.get(call, col::cobjs::from), false, false);
    tbl_messages.set(row, c::to, tbl_cobjs.get(call, col::cobjs::to), false, false);
    tbl_messages.set(row, c::did, name_addr(tbl_cobjs.get(call, col::cobjs::oto)).get_uri().get_user_or_number(),
                     false, false);
    tbl_messages.set(row, c::start, format_seconds_ms(now), false, false);
    tbl_messages.set(row, c::filename, name, false, false);
    tbl_messages.set(row, c::new_, str("true"), false, false);
    tbl_messages.set(row, c::type, type, true, false);
    return row;
}

void delete_message(int message)
{
    namespace c = col::messages;
    if (!tbl_messages.row_exists(message))
        return;
    const int domain = get_account_domain(tbl_messages.get(message, c::user).to_int());
    delete_confined_media_file(domain, tbl_messages.get(message, c::filename));
    const str mp3 = tbl_messages.get(message, c::mp3);
    if (!mp3.is_empty())
        delete_confined_media_file(domain, mp3);
    tbl_messages.delete_row(message);
}

void update_mwi_state(int account)
{
    (void)account;
    mwi_state_updates++;
}
