// The wake-up time by code: the dialog of state "wkw" and the storing of
// the time with its action URLs; see starcode_wakeup.h.
#include "pbx/starcode/starcode_wakeup.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/srvflag/srvflag_call.h"
#include "pbx/starcode/starcode_call.h"
#include "pbx/outside/action_urls.h"

str set_wakeup_time(int account, const str& digits)
{
    const str time = digits.is_empty() ? str()
                                       : digits.left(digits.length() - 2) + str(":") + digits.right(2);
    set_account_setting(account, str("wakeup"), time);
    const int domain = get_account_domain(account);
    action_url_variables parameters;
    parameters[str("domain")] = get_domain_name(domain);
    parameters[str("extension")] = get_account_name(account);
    parameters[str("email_vmail")] = get_account_setting(account, "email_vmail");
    parameters[str("email_address")] = get_account_setting(account, "email_address");
    parameters[str("parm1")] = tbl_users.get(account, col::users::param1);
    parameters[str("parm2")] = tbl_users.get(account, col::users::param2);
    parameters[str("parm3")] = tbl_users.get(account, col::users::param3);
    if (time.is_empty()) {
        send_action_url(domain, tbl_users.get(account, col::users::acturl_clearwakeup), parameters);
        send_action_url(domain, tbl_domains.get(domain, col::domains::acturl_clearwakeup), parameters);
    } else {
        parameters[str("wakeuptime")] = time;
        send_action_url(domain, tbl_users.get(account, col::users::acturl_wakeupcall), parameters);
        send_action_url(domain, tbl_domains.get(domain, col::domains::acturl_wakeupcall), parameters);
    }
    return time;
}

void wakeup_digit(starcode_call& o)
{
    if (o.input.length() == 1)
        o.answer();
    if (is_complete_time_entry(o.input, false)) {
        o.input = set_wakeup_time(o.user, o.input);
        o.set_state(str("wkc"));
        return;
    }
    if (o.input.length() >= 4) {
        o.input = str();
        o.set_state(str("wkw"));
    }
}

void wakeup_ended(starcode_call& o)
{
    if (is_complete_time_entry(o.input, true)) {
        o.input = set_wakeup_time(o.user, o.input);
        o.set_state(str("wkc"));
        return;
    }
    o.input = str();
    o.set_state(str("wkw"));
}

void wakeup_cleared(starcode_call& o)
{
    o.input = str();
    set_wakeup_time(o.user, str());
    o.set_state(str("wko"));
}
