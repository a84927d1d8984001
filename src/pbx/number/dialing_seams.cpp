#include "pbx/number/dialing_seams.h"

#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"

int get_acd_dial_plan(int agent, int acd, int domain)
{
    if (acd == 0)
        return 0;
    const str own = tbl_users.get(acd, col::users::dial_plan);
    if (!own.is_empty()) {
        PBX_LOG_DOMAIN(fac_app, 5, domain, "Agent %s using ACD %s dialplan", format_arg_str(get_account_name(agent)),
                       format_arg_str(get_account_name(acd)));
        return own.to_int();
    }
    PBX_LOG_DOMAIN(fac_app, 5, domain, "Agent %s on ACD %s trying to use domain default dialplan",
                   format_arg_str(get_account_name(agent)), format_arg_str(get_account_name(acd)));
    const int fallback = tbl_domains.get(domain, col::domains::default_dialplan).to_int();
    if (fallback == 0)
        PBX_LOG_DOMAIN(fac_app, 5, domain, "Domain %s does not have dialplan set",
                       format_arg_str(get_domain_name(domain)));
    return fallback;
}
