#include "web/rest_users/do_not_disturb.h"

#include <string>

#include "core/clock.h"
#include "core/format.h"
#include "core/json.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/large_table.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for user DND";

} // namespace

str dnd_state_json(int account, int domain)
{
    const bool on = get_account_setting(account, "dnd").equals("true");
    str duration = get_account_setting(account, "dnd_duration");
    if (duration.is_empty())
        duration = tbl_domains.get(domain, col::domains::dnd_duration);
    if (duration.is_empty())
        duration = str("eot");
    str expires;
    const str expiry = get_account_setting(account, "dnd_expiry");
    if (on && !expiry.is_empty()) {
        const int64_t left = int64_t(parse_seconds_ms(expiry).value / 1000) - int64_t(time_ms::now().value / 1000);
        const std::string text = std::to_string(left);
        expires = str(text.data(), int(text.size()));
    }
    return format("{\"state\":%s,\"reason\":%j,\"default\":%j,\"expires\":%j}",
                  format_arg_cstr(on ? "true" : "false"), format_arg_str(get_account_setting(account, "dnd_reason")),
                  format_arg_str(duration), format_arg_str(expires));
}

void rest_user_dnd(tcp_connection& c, int account, const str& method, const str& body, const str&)
{
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    const int domain = get_account_domain(account);
    if (method.equals("GET")) {
        answer_json(c, dnd_state_json(account, domain));
    } else if (method.equals("POST")) {
        const json_value request = json_request_body(body);
        const bool on = json_get_bool(request, str("state"));
        const str expires = json_get_string(request, str("expires"));
        const str reason = json_get_string(request, str("reason"));
        // A duration whose end the expiry cannot hold, or a reason longer
        // than an account's cell takes, changes nothing, and the caller
        // learns why instead of "true".
        str fault = on ? dnd_duration_fault(expires, int64_t(time_ms::now().seconds())) : str();
        if (fault.is_empty() && !setting_text_fits(str("dnd_reason"), reason))
            fault = format("the reason is longer than the %d bytes it may hold", format_arg_int(max_setting_text));
        if (!fault.is_empty()) {
            log_rest_refusal(domain, format("DND not set: %s", format_arg_str(fault)));
            http_send_response_nocache(c, 400, str("Bad Request"), str("text/plain; charset=utf-8"), fault);
            return;
        }
        set_dnd(account, str(on ? "true" : "false"), reason, expires);
        answer_json(c, str("true"));
    } else {
        answer_unsupported(c, unsupported_line, domain);
    }
}
