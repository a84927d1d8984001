// The billing route's script call; see billing_script.h.
#include "script/billing_script.h"

#include <duktape.h>

#include <vector>

#include "pbx/account/account_names.h"
#include "script/script_calls.h"
#include "script/script_natives.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"

namespace {

// callback(id, status, text) of system.bill; an object or array answers
// as its JSON text, as system.reply does.
int bill_callback(duk_context* ctx)
{
    std::vector<script_value> args;
    if (read_native_arguments(ctx, args) && args.size() >= 3)
        js_bill_callback(int64_t(args[0].as_number()), int(args[1].as_number()), args[2].text_or_json());
    return 0;
}

} // namespace

void js_bill_account(int64_t connection_id, int domain, const str& action, const str& json)
{
    script_value request = script_value::object();
    request.set("id", script_value::number(double(connection_id)))
        .set("domain", get_domain_name(domain))
        .set("action", action);
    if (!json.is_empty())
        request.set("json", json);
    request.set("callback", script_value::native(bill_callback, 3, 0));
    const script_result r = run_script_entry(entry_bill_account, {request});
    if (!r.called)
        js_bill_callback(connection_id, 404, str());
}

void js_bill_callback(int64_t connection_id, int status, const str& text)
{
    const auto found = connection_map.find(connection_id);
    if (found == connection_map.end())
        return;
    tcp_connection& c = found->second;
    if (status == 200)
        http_send_response_nocache(c, 200, str("Ok"), str("application/json"), text);
    else
        http_send_response_nocache(c, 404, str("Not Found"), str(), str());
}
