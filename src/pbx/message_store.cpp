#include "pbx/message_store.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_delete.h"
#include "pbx/accounts.h"

int64_t mwi_state_updates = 0;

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
