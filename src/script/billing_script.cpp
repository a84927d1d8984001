// js_bill_account is a placeholder (SEAMS.md); the callback is real.
#include "script/billing_script.h"

#include "web/connection/tcp_connection.h"
#include "web/http/http_response.h"

billing_script_record billing_script_seam;

void js_bill_account(int64_t connection_id, int, const str& action, const str& json)
{
    billing_script_seam.calls++;
    billing_script_seam.last_action = action;
    billing_script_seam.last_json = json;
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
