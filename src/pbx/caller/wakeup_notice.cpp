// The failure notice of a wake-up call; see wakeup_notice.h.
#include "pbx/caller/wakeup_notice.h"

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_emails.h"
#include "pbx/outside/action_urls.h"

void send_wakeup_failure_notice(int, int leg, const str& reason)
{
    send_wakeup_failure_notice_for(tbl_legs.get(leg, col::legs::ext).to_int(), reason);
}

void send_wakeup_failure_notice_for(int ext, const str& reason)
{
    if (ext <= 0 || !is_extension(ext))
        return;
    const int domain = get_account_domain(ext);
    const str domain_name = get_domain_name(domain);
    const str name = get_account_name(ext);
    action_url_variables parameters;
    parameters[str("domain")] = domain_name;
    parameters[str("extension")] = name;
    parameters[str("email_vmail")] = get_account_setting(ext, "email_vmail");
    parameters[str("email_address")] = get_account_setting(ext, "email_address");
    parameters[str("parm1")] = tbl_users.get(ext, col::users::param1);
    parameters[str("parm2")] = tbl_users.get(ext, col::users::param2);
    parameters[str("parm3")] = tbl_users.get(ext, col::users::param3);
    send_action_url(domain, tbl_users.get(ext, col::users::acturl_missedwakeup), parameters);
    send_action_url(domain, tbl_domains.get(domain, col::domains::acturl_missedwakeup), parameters);

    str recipient = get_account_setting(ext, "wakeup_fail_email");
    if (recipient.is_empty())
        recipient = tbl_domains.get(domain, col::domains::wakeup_fail_email);
    if (recipient.is_empty())
        return;
    const str address = name + str("@") + domain_name;
    send_text_email(recipient,
                    format("Wakeup service: %s did not answer the wakeup call.", format_arg_str(address)),
                    format("Reason %s\n. Please send someone to the guest room and wake them up!", format_arg_str(reason)),
                    str());
}
