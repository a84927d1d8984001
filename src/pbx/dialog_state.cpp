// Placeholders of presence, and the external-call reader; see
// dialog_state.h and SEAMS.md.
#include "pbx/dialog_state.h"

#include "core/clock.h"
#include "core/time_text.h"
#include "pbx/account_settings.h"
#include "pbx/accounts.h"

dialog_state_record dialog_state_seam;

void calculate_dialog_state(int account)
{
    dialog_state_seam.accounts.push_back(account);
}

void schedule_call_state_event(int domain)
{
    dialog_state_seam.domains.push_back(domain);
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
