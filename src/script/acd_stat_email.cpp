// The ACD statistics mail of "emails.js"; see acd_stat_email.h.
#include "script/acd_stat_email.h"

#include "pbx/account/account_names.h"
#include "script/script_calls.h"

void js_send_acd_stat_email(int acd, const str& addresses, int days, const str& period)
{
    run_script_entry(entry_acd_stat_email,
                     {script_value::text(get_domain_name(get_account_domain(acd))),
                      script_value::text(get_account_name(acd)), script_value::text(addresses),
                      script_value::number(days), script_value::text(period)});
}
