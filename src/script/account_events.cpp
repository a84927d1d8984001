// The account events; see account_events.h.
#include "script/account_events.h"

#include "pbx/account/account_names.h"
#include "script/script_calls.h"

void js_emit_event(int account, int domain, const str& name, const str& value)
{
    script_value data = script_value::object();
    data.set("user", get_account_name(account)).set("domain", get_domain_name(domain)).set("data", value);
    run_script_entry(entry_account_event, {script_value::text(name), data});
}
