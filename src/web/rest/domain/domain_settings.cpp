// A domain's settings (the columns of its "domains" row) read and changed
// by its administrators, with the side effects some columns carry, and the
// star codes of an account's domain.
//
// What a domain administrator may not do here: read encrypted or billing
// columns, write the limits and other columns reserved to the system's
// administrators, or point the domain at a dial plan of another domain.
// Nobody gives the domain a name outside its own alias list.
#include "web/rest/domain/domain_settings.h"

#include <map>
#include <string>

#include "core/hooks.h"
#include "core/format.h"
#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/domain/domain_log_settings.h"
#include "pbx/presence/pickup_groups.h"
#include "pbx/number/renormalize_numbers.h"
#include "pbx/account/setting_values.h"
#include "pbx/outside/pms_links.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain/domain_lists.h"
#include "web/rest/domain_objects.h"
#include "web/rest/rest_access.h"

namespace {

namespace dom = col::domains;

const char* const reserved_columns[] = {
    "max_extensions", "max_attendants", "max_callingcards", "max_hunts", "max_hoots", "max_srvflags",
    "max_ivrnodes",   "max_alerts",     "max_acds",         "max_conferences", "max_colines", "max_calls",
    "max_trunk_calls", "max_trunk_notify", "max_call_duration", "max_regs", "parm1", "parm2", "parm3",
    "billing_start",  "bill_admin",     "bill_data",        "bill_plan", "voice2text", "spamreject",
    "sms_enabled",    "rec_enabled",    "cdr_keep",         "rec_keep",  "visible",
    // Money, as on the credit route: a domain administrator is refused it.
    "credit"};

const char* const star_code_columns[] = {
    "code_park",     "code_retrieve",     "code_pickup",     "code_connect",      "code_return",
    "code_redial",   "code_cfr",          "code_cfaa",       "code_cfae",         "code_cfad",
    "code_cfat",     "code_cfbe",         "code_cfbd",       "code_cfne",         "code_cfnd",
    "code_bcide",    "code_bcidd",        "code_banoe",      "code_banod",        "code_dnde",
    "code_dndd",     "code_dndt",         "code_roomcleaned", "code_agent_login", "code_agent_logout",
    "code_agent_toggle", "code_play_recs", "code_clrvm",     "code_intercom",     "code_govm",
    "code_rec",      "code_transfer",     "code_conf",       "code_trace",        "code_vme",
    "code_vmd",      "code_barge",        "code_listen",     "code_teach",        "code_mixin",
    "code_white",    "code_black",        "code_dnc",        "code_page",         "code_seize",
    "code_unseize",  "code_readvm",       "code_callcell",   "code_wakeup",       "code_credit",
    "code_cleanup",  "code_c1",           "code_c2",         "code_c3",           "code_cm",
    "code_sa",       "record_start",      "record_end",      "park_call",         "end_call",
    "code_ob",       "code_echo"};
static_assert(sizeof(star_code_columns) / sizeof(star_code_columns[0]) == 62);

} // namespace

std::span<const char* const> reserved_domain_settings()
{
    return reserved_columns;
}

namespace {

bool is_reserved(const str& column)
{
    for (const char* name : reserved_columns)
        if (column.equals(name))
            return true;
    return false;
}

bool is_billing(const str& column)
{
    return column.equals("bill_admin") || column.equals("bill_data") || column.equals("bill_plan") ||
           column.equals("billing_start");
}

// The requester's own administrator row: only a web session names it.
int own_admin_row(tcp_connection& c, int domain)
{
    if (!has_web_session(c))
        return 0;
    const str name = find_web_session(c).value(str("login_admin"));
    if (name.is_empty())
        return 0;
    return tbl_admins.find_first_2col(col::admins::domain, str(domain, 0), col::admins::name, name);
}

void read_settings(tcp_connection& c, int domain)
{
    const bool system_admin = is_system_administrator(c);
    const bool show_secrets = system_admin && ctrl_read_registry(setting::rest_show_passwords).equals("true");
    std::map<str, str> cells;
    tbl_domains.get_row_map(domain, cells);
    std::string out = "{";
    json_writer w(out);
    for (const auto& [column, value] : cells) {
        const std::string key(column.data(), size_t(column.length()));
        if (column.equals("prov_pass") || column.equals("prov_pin")) {
            // A generated credential is shown without its origin mark; one an
            // administrator set is never shown again.
            if (value.length() > 2 && !value.left(2).equals("m:"))
                w.text(key.c_str(), value.substr_from(2));
            continue;
        }
        if (tbl_domains.is_encrypted(column) && !show_secrets)
            continue;
        if (is_billing(column) && !system_admin)
            continue;
        w.text(key.c_str(), value);
    }
    const int admin = own_admin_row(c, domain);
    if (admin != 0) {
        w.text("email", tbl_admins.get(admin, col::admins::email));
        w.text("phone", tbl_admins.get(admin, col::admins::phone));
        w.text("adr", tbl_admins.get(admin, col::admins::adr));
    }
    w.text("email_global", ctrl_read_registry(setting::email_global));
    w.text("spam_provider", ctrl_read_registry(setting::spam_provider));
    out += '}';
    answer_json(c, json_text_of(out));
}

// A dial plan the domain may use: none, its own, or a global one.
bool plan_of_domain(const str& value, int domain)
{
    if (value.is_empty() || value.equals("0"))
        return true;
    const int plan = value.is_integer() ? value.to_int() : 0;
    if (plan <= 0 || !tbl_dial_plan.row_exists(plan))
        return false;
    const int owner = tbl_dial_plan.get(plan, col::dial_plan::domain).to_int();
    return owner == domain || owner == 0 || tbl_dial_plan.get(plan, col::dial_plan::global).equals("true");
}

// Whether a domain administrator's value for the column stays inside the
// domain: no other domain's dial plan.
bool stays_in_domain(const str& column, const str& value, int domain)
{
    if (column.equals("default_dialplan"))
        return plan_of_domain(value, domain);
    return true;
}

// The domain's name is one of its own names (its alias list), whoever
// asks: the accounts' addresses are built from it, so a name outside the
// list left them reachable by no name, or by another domain's once that
// domain took the name.
bool is_own_name(const str& column, const str& value, int domain)
{
    return !column.equals("name") || find_domain_alias(value) == domain;
}

void change_settings(tcp_connection& c, int domain, const str& body)
{
    const bool system_admin = is_system_administrator(c);
    const json_value request = json_request_body(body);
    bool renormalize = false, pickups = false;
    // The answer is the settings change's "{}" whatever is skipped; the
    // log line says what was and why.
    if (request.kind != json_object || request.object().empty())
        log_rest_refusal(domain, str("the body is no JSON object of domain settings; nothing changed"));
    for (const auto& [key, member] : request.object()) {
        const str value = json_get_string(request, key);
        if (!setting_text_fits(key, value)) {
            log_rest_refusal(domain, format("%j: the value is longer than this setting takes; ignored",
                                            format_arg_str(key)));
            continue;
        }
        const bool column = tbl_domains.column_index(key) >= 0;
        const str fault = column ? setting_value_fault(setting_scope::domain, key, value) : str();
        if (!fault.is_empty()) {
            log_rest_refusal(domain, format("%j: %s; ignored", format_arg_str(key), format_arg_str(fault)));
            continue;
        }
        if (!column && !key.equals("email") && !key.equals("phone") && !key.equals("adr") &&
            !key.equals("password"))
            log_rest_refusal(domain, format("%j is no domain setting; ignored", format_arg_str(key)));
        else if (column && !system_admin && is_reserved(key))
            log_rest_refusal(domain, format("%j is changed by system administrators only; ignored",
                                            format_arg_str(key)));
        else if (column && !is_own_name(key, value, domain))
            log_rest_refusal(domain, format("\"name\": %j is none of the domain's names (its alias list); ignored",
                                            format_arg_str(value)));
        else if (column && !system_admin && !stays_in_domain(key, value, domain))
            log_rest_refusal(domain, format("%j: %j names another domain's dial plan; ignored",
                                            format_arg_str(key), format_arg_str(value)));
        if (column && (system_admin || !is_reserved(key)) && is_own_name(key, value, domain) &&
            (system_admin || stays_in_domain(key, value, domain))) {
            const bool credential = key.equals("prov_pass") || key.equals("prov_pin");
            const str stored = credential ? str("m:") + value : value;
            tbl_domains.set(domain, key, stored, save::later);
            if (key.equals("country_code") || key.equals("area_code"))
                renormalize = true;
            else if (key.equals("pickups"))
                pickups = true;
            else if (key.equals("e911_ani") || key.equals("ani"))
                hooks::script_emergency_caller_id(domain, 0, stored, key.equals("e911_ani"));
        }
        if (key.equals("uhll_adr")) {
            const str adr = tbl_domains.get(domain, dom::uhll_adr);
            if (!adr.is_empty())
                pms_connect_domain(domain, adr, tbl_domains.get(domain, dom::uhll_dmm),
                                   tbl_domains.get(domain, dom::uhll_type));
            else
                pms_disconnect_domain(domain);
        } else if (key.equals("log_level")) {
            set_domain_log_settings(domain, tbl_domains.get(domain, dom::log_level), false);
        } else if (key.equals("email") || key.equals("phone") || key.equals("adr") || key.equals("password")) {
            const int admin = own_admin_row(c, domain);
            if (admin != 0) {
                tbl_admins.set(admin, key, value, save::later);
                tbl_admins.save_row(admin, true);
            } else {
                log_rest_refusal(domain, format("%j changes the profile of a domain administrator logged in with "
                                                "a session; none is; ignored",
                                                format_arg_str(key)));
            }
        } else if (key.equals("include_local")) {
            invalidate_domain_adrbook_cache(domain);
        }
    }
    tbl_domains.save_row(domain, true);
    if (renormalize)
        renormalize_domain_numbers(domain, true);
    if (pickups)
        update_domain_pickup_groups(domain);
    answer_json(c, str("{}"));
}

} // namespace

void rest_domain_settings(tcp_connection& c, int domain, const str& method, const str& body)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET"))
        read_settings(c, domain);
    else if (method.equals("POST") || method.equals("PUT"))
        change_settings(c, domain, body);
    else
        answer_unsupported_here(c, "REST: Unsupported call for domain settings");
}

void rest_user_starcodes(tcp_connection& c, int account, const str& method)
{
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, "REST: Unsupported call for star codes");
        return;
    }
    const int domain = get_account_domain(account);
    std::string out = "{";
    json_writer w(out);
    for (const char* column : star_code_columns)
        w.text(column, tbl_domains.get(domain, str(column)));
    out += '}';
    answer_json(c, json_text_of(out));
}
