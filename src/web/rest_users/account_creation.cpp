#include "web/rest_users/account_creation.h"

#include "core/format.h"
#include "core/json.h"
#include "pbx/account/account_import.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/accounts.h"
#include "system/random_ids.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin/unsaved_change.h"
#include "web/rest/rest_access.h"

namespace {

// Nothing was created: the reason goes to the log and, in the same words,
// into the body, for a page whose user may not read the log.
void refuse(tcp_connection& c, int domain, const str& reason, int code = 400)
{
    const str why = reason + "; nothing created";
    log_rest_refusal(domain, why);
    http_send_response_nocache(c, code, str(code == 403 ? "Permission Denied" : "Bad Request"),
                               str("text/plain; charset=utf-8"), why);
}

// Answers what the account logic found: "{}" when it took the request.
void answer_result(tcp_connection& c, int domain, const write_result& result)
{
    switch (result.outcome) {
    case write_outcome::taken:
        answer_json(c, str("{}"));
        return;
    case write_outcome::refused:
        refuse(c, domain, result.reason);
        return;
    case write_outcome::limit_reached:
        refuse(c, domain, result.reason, 403);
        return;
    case write_outcome::unsaved:
        answer_unsaved(c, domain, result);
        return;
    }
}

void create_accounts(tcp_connection& c, int domain, const str& body)
{
    const json_value request = json_request_body(body);
    account_form form;
    form.account_ext = json_get_string(request, str("account_ext"));
    form.account = json_get_string(request, str("account"));
    form.type = json_get_string(request, str("type"));
    form.first_name = json_get_string(request, str("first_name"));
    form.last_name = json_get_string(request, str("last_name"));
    form.position = json_get_string(request, str("position"));
    form.department = json_get_string(request, str("department"));
    form.building = json_get_string(request, str("building"));
    form.password = json_get_string(request, str("password"));
    form.web_pass = json_get_string(request, str("web_pass"));
    form.mb_pin = json_get_string(request, str("mb_pin"));
    form.cell = json_get_string(request, str("cell"));
    form.email = json_get_string(request, str("email"));
    form.mac = json_get_string(request, str("mac"));
    form.vendor = json_get_string(request, str("vendor"));
    form.model = json_get_string(request, str("model"));
    form.pnp = json_get_string(request, str("pnp"));
    form.dialplan = json_get_string(request, str("dialplan"));
    form.location = json_get_string(request, str("location"));
    form.csv = json_get_string(request, str("csv"));
    form.csv1 = json_get_string(request, str("csv1"));
    form.trunk = json_get_string(request, str("trunk"));
    const bool sip_given = !form.password.is_empty(), web_given = !form.web_pass.is_empty();
    if (form.password.is_empty())
        form.password = random_token();
    if (form.web_pass.is_empty())
        form.web_pass = random_token();

    if (request.kind != json_object || request.object().empty()) {
        refuse(c, domain, str("the body is no JSON object with the members of a new account"));
        return;
    }
    // Every field but the CSV texts is one cell of the new account.
    bool fits = true;
    for (const auto& [key, member] : request.object())
        if (!key.equals("csv") && !key.equals("csv1") && member.kind == json_string)
            fits = setting_text_fits(key, member.text) && fits;
    if (!fits) {
        refuse(c, domain, str("a member is longer than its field takes"));
        return;
    }
    const write_result checked = check_new_accounts(domain, form, sip_given, web_given);
    if (!checked.taken()) {
        answer_result(c, domain, checked);
        return;
    }
    // A system administrator's Basic credentials act as his session would.
    const int level = has_web_session(c)            ? find_web_session(c).level
                      : is_system_administrator(c) ? int(web_level_administrator)
                                                   : int(web_level_login);
    answer_result(c, domain, add_accounts_from_form(domain, level, form));
}

} // namespace

void rest_domain_addacc(tcp_connection& c, int domain, const str& method, const str& body, const str& x)
{
    if (!check_domain_admin(c, domain)
        || (!is_system_administrator(c) && ctrl_read_registry(setting::ac_dom_admin).equals("false"))) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, str("{}"));
    } else if (method.equals("POST") || method.equals("PUT")) {
        create_accounts(c, domain, body);
    } else if (method.equals("DELETE")) {
        const int account = x.is_empty() ? 0 : find_account(domain, x);
        if (account != 0 && get_account_domain(account) == domain)
            delete_user(account);
        else
            log_rest_refusal(domain, format("no enabled account %j in the domain; nothing deleted",
                                            format_arg_str(x)));
        answer_json(c, str(account != 0 ? "true" : "false"));
    } else {
        answer_unsupported(c, "REST: Unsupported call for domain admins", domain);
    }
}
