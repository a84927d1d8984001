// The OAuth code events; see oauth_events.h.
#include "script/oauth_events.h"

#include "pbx/account/account_names.h"
#include "script/script_calls.h"

void js_emit_oauth_code(const char* event, int account, int domain, const str& code)
{
    script_value data = script_value::object();
    data.set("user", get_account_name(account)).set("domain", get_domain_name(domain)).set("authdata", code);
    run_script_entry(entry_oauth_code, {script_value::text(str(event)), data});
}
