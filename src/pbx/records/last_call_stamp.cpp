// Music-on-hold sources from account rows, and the last-call stamp.
#include "pbx/records/last_call_stamp.h"

#include "core/clock.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/audio_languages.h"

bool account_moh_source(int account, int domain, hold_music& music)
{
    if (account <= 0)
        return false;
    const str type = tbl_users.get(account, col::users::type);
    const int id = tbl_users.cell(account, col::users::id).to_int();
    str cell;
    if (type == "extensions")
        cell = tbl_extensions.get(id, col::extensions::moh);
    else if (type == "orbits")
        cell = tbl_orbits.get(id, col::orbits::moh);
    else
        return false;
    const int row = cell.to_int();
    if (row <= 0 || !tbl_mohs.row_exists(row))
        return false;
    const str row_domain = tbl_mohs.get(row, col::mohs::domain);
    if (!row_domain.is_empty() && row_domain != str(domain, 0))
        return false;
    music.file = format_moh_source(tbl_mohs.get(row, col::mohs::type), tbl_mohs.get(row, col::mohs::file));
    music.extra = tbl_mohs.get(row, col::mohs::seek);
    const str volume = tbl_mohs.get(row, col::mohs::volume);
    if (!volume.is_empty())
        music.volume = volume.to_int();
    music.index = row;
    return true;
}

static bool is_extension_account(int account)
{
    return account > 0 && tbl_users.cell(account, col::users::type) == "extensions";
}

void get_hold_moh_source(int holding_leg, int domain, hold_music& music)
{
    const int call = tbl_legs.cell(holding_leg, col::legs::ref).to_int();
    const int owner = tbl_cobjs.cell(call, col::cobjs::iu).to_int();
    if (is_extension_account(owner) && account_moh_source(owner, domain, music))
        return;
    const int own = tbl_legs.cell(holding_leg, col::legs::ext).to_int();
    if (is_extension_account(own) && account_moh_source(own, domain, music))
        return;
    music.file = moh_source(domain, music.extra, music.volume, music.index);
}

void update_last_call_time(int account)
{
    if (!is_extension_account(account))
        return;
    const int row = tbl_users.cell(account, col::users::id).to_int();
    const str stored = tbl_extensions.get(row, col::extensions::lastcall);
    const time_ms now = time_ms::now();
    // The value in memory is always current; the file is rewritten at most
    // about once an hour per extension.
    const bool save = stored.is_empty() || ms_diff_seconds(now, parse_seconds_ms(stored)) > 3600;
    if (save)
        tbl_extensions.set(row, col::extensions::lastcall, format_seconds_ms(now), save::now_and_notify);
    else  // current in memory, but no cause for another save of the row
        tbl_extensions.set_unsaved(row, col::extensions::lastcall, format_seconds_ms(now));
}
