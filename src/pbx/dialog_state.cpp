// Placeholders of presence, and the external-call reader; see
// dialog_state.h and SEAMS.md.
#include "pbx/dialog_state.h"

#include "core/clock.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_phones.h"
#include "pbx/account_settings.h"
#include "pbx/account_types.h"
#include "pbx/accounts.h"
#include "pbx/attendant/camp_on.h"

dialog_state_record dialog_state_seam;

void calculate_dialog_state(int account)
{
    dialog_state_seam.accounts.push_back(account);
    // The one part of the calculation that is here already: an extension
    // whose last call ended may be what a camp-on request waits for. Its
    // "active_calls" remembers the count of the previous calculation.
    if (!is_extension(account))
        return;
    const int calls = count_account_legs(account);
    const int before = tbl_extensions.get(account, col::extensions::active_calls).to_int();
    if (calls != before)
        tbl_extensions.set(account, col::extensions::active_calls, str(calls, 0), false, false);
    if (calls == 0 && before != 0)
        check_camp_on(account);
}

void schedule_call_state_event(int domain)
{
    dialog_state_seam.domains.push_back(domain);
}

void post_dnd_state_event(int, int account)
{
    dialog_state_seam.dnd_states.push_back(account);
}

void send_user_change_event(int domain, int account)
{
    (void)domain;
    dialog_state_seam.user_changes.push_back(account);
}

str get_external_call(int account)
{
    const str stamp = get_account_setting(account, str("extts"));
    if (stamp.is_empty())
        return str();
    if (time_from_hex(stamp) > monotonic_now())
        return get_account_setting(account, str("extcall"));
    set_account_setting(account, str("extts"), str());
    return str();
}
