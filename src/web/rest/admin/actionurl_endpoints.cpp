// rest/domain/<D>/actionurl_settings: the addresses to which the domain's
// call and hotel events are reported; and the room parameters of a hotel
// check-in. A domain administrator may write only the action-URL columns:
// the other columns of "domains" (limits, credit, "visible", names) belong
// to the system administrators, who may write any column here. Main
// thread, ctrl_run_mutex held.
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/billing/amounts.h"
#include "pbx/domain/change_log.h"
#include "pbx/account/setting_values.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin/room_parameters.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/rest_access.h"

namespace {

const char* const actionurl_columns[] = {
    "acturl_call",       "acturl_wakeupcall", "acturl_clearwakeup", "acturl_missedwakeup",
    "acturl_dnd",        "acturl_cleardnd",   "acturl_roomcleaned", "acturl_emergency",
    "acturl_newcall",    "acturl_connect",    "acturl_mailbox",     "notification_url",
};

bool is_actionurl_column(const str& name)
{
    for (const char* column : actionurl_columns)
        if (name.equals(column))
            return true;
    return false;
}

str actionurl_object(int domain)
{
    str settings;
    for (const char* column : actionurl_columns) {
        if (!settings.is_empty())
            settings.append_char(',');
        settings.append(format("{\"name\":\"%s\",\"value\":%j}", format_arg_cstr(column),
                               format_arg_str(tbl_domains.get(domain, str(column)))));
    }
    return format("{\"table\":\"domains\",\"settings\":[%s]}", format_arg_str(settings));
}

void write_actionurl_settings(int domain, const json_value& request, bool system_admin)
{
    if (!json_has_string(request, str("table")) || !json_has_array(request, str("settings")))
        return;
    const bool domains_table = json_get_string(request, str("table")).equals("domains");
    for (const json_value& item : json_get_array(request, str("settings")).array()) {
        const str name = json_get_string(item, str("name"));
        const str value = json_get_string(item, str("value"));
        if (name.is_empty() || !domains_table || !tbl_domains.row_exists(domain) ||
            tbl_domains.column_index(name) < 0)
            continue;
        if (!system_admin && !is_actionurl_column(name)) {
            PBX_LOG_DOMAIN(fac_webserver, 4, domain, "REST: Domain administrator may not set %s",
                           format_arg_str(name));
            continue;
        }
        if (!setting_text_fits(name, value))
            continue;
        const str fault = setting_value_fault(setting_scope::domain, name, value);
        if (!fault.is_empty()) {
            log_rest_refusal(domain, format("%j not changed: %s", format_arg_str(name), format_arg_str(fault)));
            continue;
        }
        tbl_domains.set(domain, name, value, save::now);
    }
}

} // namespace

void rest_domain_actionurl_settings(tcp_connection& c, int domain, const str& method, const str& body)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, actionurl_object(domain));
        return;
    }
    if (method.equals("POST") || method.equals("PUT")) {
        // Asked without a second check: check_domain_admin has admitted
        // the caller, this only tells which kind it is.
        write_actionurl_settings(domain, json_request_body(body), is_system_administrator(c));
        answer_json(c, str("{}"));
        return;
    }
    answer_unsupported(c, "REST: Unsupported call for domain admins", domain);
}

void apply_room_parameters(int account, const std::map<str, str>& session, const json_value& request, str& reasons)
{
    if (!json_has_array(request, str("parameters")) || account <= 0 || !tbl_users.row_exists(account))
        return;
    for (const json_value& item : json_get_array(request, str("parameters")).array()) {
        const str name = json_get_string(item, str("name"));
        const str value = json_get_string(item, str("value"));
        if (name.is_empty() || value.is_empty())
            continue;
        if (name.equals("name")) {
            log_account_change(account, session, str("Setting name from ActionURL"));
            set_account_setting(account, str("display_name"), value.field(0, ','));
            set_account_setting(account, str("first_name"), value.field(1, ','));
        } else if (name.equals("email")) {
            log_account_change(account, session, str("Setting email from ActionURL"));
            set_account_setting(account, str("email_address"), value);
        } else if (name.equals("dialplan")) {
            const int domain = get_account_domain(account);
            const int plan =
                tbl_dial_plan.find_first_2col(col::dial_plan::name, value, col::dial_plan::domain, str(domain, 0));
            if (plan != 0) {
                log_account_change(account, session, str("Setting dialplan from ActionURL"));
                tbl_users.set(account, col::users::dial_plan, str(plan, 0), save::now);
            } else {
                PBX_LOG(fac_soap, 4, "Command checkin: Dial plan %s not found in domain %s", format_arg_str(value),
                        format_arg_str(get_domain_name(domain)));
                if (!reasons.is_empty())
                    reasons.append_char(',');
                reasons.append(str("{\"reason\":\"Requested dial plan not found.\"}"));
            }
        } else if (name.equals("credit")) {
            // A credit that is no amount (or a stored one that is none)
            // must not turn into a zero balance, nor be answered as added.
            amount added;
            str credit;
            const bool readable = parse_amount(value, added);
            if (!readable || !add_to_stored_amount(tbl_users.get(account, col::users::credit), added, credit)) {
                PBX_LOG(fac_soap, 4, "Command checkin: Credit %s is no amount", format_arg_str(value));
                if (!reasons.is_empty())
                    reasons.append_char(',');
                reasons.append(str(readable ? "{\"reason\":\"Stored credit is no amount.\"}"
                                            : "{\"reason\":\"Requested credit is no amount.\"}"));
                continue;
            }
            log_account_change(account, session, str("Add credit from ActionURL"));
            tbl_users.set(account, col::users::credit, credit, save::now);
        } else if (name.left(10).equals("check-sync")) {
            PBX_LOG(fac_general, 1, "Anybody still set check-sync here?");
        }
    }
}
