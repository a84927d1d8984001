// The ACD questions of "stats.js"; see acd_info_script.h.
#include "script/acd_info_script.h"

#include "pbx/account/account_names.h"
#include "script/script_calls.h"
#include "script/script_natives.h"

bool js_get_acd_info(int64_t connection_id, int account, int domain, const str& query)
{
    script_value request = script_value::object();
    request.set("id", script_value::number(double(connection_id)))
        .set("user", get_account_name(account))
        .set("domain", get_domain_name(domain))
        .set("data", query);
    return run_script_entry(entry_acd_info, {request, reply_function()}).ok();
}
