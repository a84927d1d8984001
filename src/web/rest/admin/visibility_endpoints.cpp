// rest/system/visibility and rest/system/css: what the web interface may
// show the caller. Neither needs a login; what they tell depends on the
// access checks of this one request. Main thread, ctrl_run_mutex held.
#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/locale/locale.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "system/startup_state.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/rest_access.h"

namespace {

bool setting_is(int setting, const char* value)
{
    return ctrl_read_registry(setting).equals(value);
}

str setting_text(int setting)
{
    return format("%j", format_arg_str(ctrl_read_registry(setting)));
}

const char* flag_of(const str& cell)
{
    return cell.equals("true") ? "true" : "false";
}

// The members about the named domain (and account) for visibility.
str domain_members(tcp_connection& c, const str& domain_name, const str& user)
{
    const int domain = find_domain(domain_name.to_lower());
    const int account = domain != 0 && !user.is_empty() ? find_account(domain, user) : 0;
    const bool may_account = account != 0 && check_account_access(c, account);
    const bool may_domain = domain != 0 && check_domain_admin(c, domain);
    str out = format(",\"pinlength\":%d",
                     format_arg_int(domain != 0 ? tbl_domains.get(domain, col::domains::mb_pinsize).to_int() : 0));
    if (may_account || may_domain)
        out.append(format(",\"country\":%j,\"area\":%j,\"spamreject\":%s,\"lastdigits\":%s",
                          format_arg_str(tbl_domains.get(domain, col::domains::country_code)),
                          format_arg_str(tbl_domains.get(domain, col::domains::area_code)),
                          format_arg_cstr(flag_of(tbl_domains.get(domain, col::domains::spamreject))),
                          format_arg_cstr(flag_of(tbl_domains.get(domain, col::domains::lastdigits)))));
    if (may_domain)
        out.append(format(",\"ani_dom_admin\":%s,\"trunk_dom_admin\":%s,\"dp_dom_admin\":%s,\"ac_dom_admin\":%s",
                          format_arg_str(setting_text(setting::ani_dom_admin)),
                          format_arg_str(setting_text(setting::trunk_dom_admin)),
                          format_arg_str(setting_text(setting::dp_dom_admin)),
                          format_arg_str(setting_text(setting::ac_dom_admin))));
    if (may_account && is_extension(account))
        out.append(format(",\"lang\":%j", format_arg_str(get_web_language(account))));
    else if (may_domain || may_account)
        out.append(format(",\"lang\":%j", format_arg_str(get_domain_web_language(domain))));
    return out;
}

// The style-sheet rules that hide one class, each with when it applies.
struct hidden_class {
    const char* name;
    bool hide;
};

// The SMS mode of the connection's domain: its "sms_enabled", else the
// system default.
str sms_mode(const tcp_connection& c)
{
    str mode;
    if (c.domain_id > 0 && tbl_domains.row_exists(c.domain_id))
        mode = tbl_domains.get(c.domain_id, col::domains::sms_enabled);
    return mode.is_empty() ? ctrl_read_registry(setting::sms_default_enabled) : mode;
}

} // namespace

void rest_system_visibility(tcp_connection& c, const str& method, const str& query)
{
    if (method != "GET") {
        answer_unsupported(c, "REST: Unsupported call", 0);
        return;
    }
    str domain_name, user;
    get_query_params2(query, str("domain"), domain_name, str("user"), user);
    str out = format("{\"version\":%j,\"password_policy\":%s", format_arg_str(str(pbx_version)),
                     format_arg_str(setting_text(setting::password_policy)));
    if (!domain_name.is_empty())
        out.append(domain_members(c, domain_name, user));
    else if (check_system_admin(c))
        out.append(format(",\"lang\":%j,\"ani_dom_admin\":true,\"trunk_dom_admin\":true,\"dp_dom_admin\":true,"
                          "\"ac_dom_admin\":true",
                          format_arg_str(get_system_web_language())));
    out.append_char('}');
    answer_json(c, out);
}

void rest_system_css(tcp_connection& c, const str& method)
{
    if (method != "GET") {
        answer_unsupported(c, "REST: Unsupported call", 0);
        return;
    }
    // One check per request: each failed check of Basic credentials would
    // count toward black-listing the client.
    const bool system_admin = check_system_admin(c);
    const bool main_admin = system_admin && is_main_administrator(c);
    const bool single_tenant = tbl_domains.size() <= 1 &&
                               tbl_domain_alias.find_first(col::domain_alias::name, str("localhost")) != 0;
    const str sms = sms_mode(c);
    const hidden_class rules[] = {
        {"pbx-router", true},
        {"pbx-iop", true},
        {"pbx-email-local", setting_is(setting::email_global, "true")},
        {"pbx-cdr-url-global", setting_is(setting::cdr_url_global, "false")},
        {"pbx-change-watch", setting_is(setting::usr_change_watch, "false")},
        {"pbx-change-sippass", setting_is(setting::usr_change_sippass, "false")},
        {"pbx-change-webpass", setting_is(setting::usr_change_webpass, "false")},
        {"pbx-change-iac", setting_is(setting::usr_change_iac, "false")},
        {"pbx-change-cfnat", setting_is(setting::usr_change_cfnat, "false")},
        {"pbx-change-mbe", setting_is(setting::usr_change_mbe, "false")},
        {"pbx-change-tumpu", setting_is(setting::usr_change_tumpu, "false")},
        {"pbx-change-mnom", setting_is(setting::usr_change_mnom, "false")},
        {"pbx-change-mea", setting_is(setting::usr_change_mea, "false")},
        {"pbx-change-sammbe", setting_is(setting::usr_change_sammbe, "false")},
        {"pbx-change-asam", setting_is(setting::usr_change_asam, "false")},
        {"pbx-change-adrbook", setting_is(setting::usr_change_adrbook, "false")},
        {"pbx-del-recs", setting_is(setting::usr_del_recs, "false")},
        {"pbx-perm-sip-pass", setting_is(setting::perm_sip_pass, "false")},
        {"pbx-sys-admin", !system_admin},
        {"pbx-ani-dom-admin", !system_admin && setting_is(setting::ani_dom_admin, "false")},
        {"pbx-trunk-dom-admin", !system_admin && setting_is(setting::trunk_dom_admin, "false")},
        {"pbx-dp-dom-admin", !system_admin && setting_is(setting::dp_dom_admin, "false")},
        {"pbx-ac-dom-admin", !system_admin && setting_is(setting::ac_dom_admin, "false")},
        {"pbx-super-admin", !main_admin},
        {"pbx-billing", ctrl_read_registry(setting::billing_setup).is_empty()},
        {"pbx-counterpath", ctrl_read_registry(setting::provuser7).is_empty()},
        {"pbx-zoiper", !setting_is(setting::provenabled8, "true")},
        {"pbx-cpe", !single_tenant},
        {"pbx-sms", sms.equals("false")},
        {"pbx-sms-local", !sms.equals("domain")},
    };
    str sheet;
    for (const hidden_class& rule : rules)
        if (rule.hide)
            sheet.append(format(".%s{display:none !important}\n", format_arg_cstr(rule.name)));
    http_send_response_nocache(c, 200, str("Ok"), str("text/css"), sheet);
}
