// One account's settings over REST, whatever its type: the columns of its
// "users" row and of its per-type row, its aliases, and by type its phones
// or the local time. Changes go column by column; an extension's changes
// are written to the account change log.
//
// What keeps a domain administrator inside the domain: the account is looked
// up among the domain's aliases only, a new "+" alias must be free in every
// domain, and "dial_plan" names only the domain's own or a global plan.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_aliases.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/setting_values.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/domain/change_log.h"
#include "pbx/mailbox/sms_intake.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/domain/domains.h"
#include "pbx/account/permissions.h"
#include "pbx/srvflag/service_flags.h"
#include "pbx/locale/timezones.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin/unsaved_change.h"
#include "web/rest/domain/domain_lists.h"
#include "web/rest/domain_objects.h"
#include "web/rest/rest_access.h"

namespace {

namespace usr = col::users;
namespace ua = col::user_alias;

const char* const unsupported_line = "REST: Unsupported call for domain settings";

bool never_written(const str& column)
{
    return column.equals("domain") || column.equals("type") || column.equals("id") || column.equals("disabled") ||
           column.equals("user");
}

std::string std_of(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

void read_settings(tcp_connection& c, int account, table* per_type, int row)
{
    const bool show_secrets = is_system_administrator(c) && ctrl_read_registry(setting::rest_show_passwords).equals("true");
    std::string out = "{";
    json_writer w(out);
    std::map<str, str> cells;
    if (per_type != nullptr) {
        per_type->get_row_map(row, cells);
        for (const auto& [column, value] : cells)
            if (show_secrets || !per_type->is_encrypted(column))
                w.text(std_of(column).c_str(), value);
    }
    tbl_users.get_row_map(account, cells);
    for (const auto& [column, value] : cells) {
        if (column.equals("alias") || column.equals("domain") || column.equals("type") || column.equals("id"))
            continue;
        if (!show_secrets && tbl_users.is_encrypted(column))
            continue;
        w.text(std_of(column).c_str(), value);
    }
    const str key(account, 0);
    const int primary = tbl_users.get(account, usr::alias).to_int();
    w.open_array("alias");
    w.item_text(tbl_user_alias.get(primary, ua::name));
    for (int a : tbl_user_alias.find_all(ua::user, key))
        if (a != primary)
            w.item_text(tbl_user_alias.get(a, ua::name));
    w.close_array();
    const str type = tbl_users.get(account, usr::type);
    if (type.equals("extensions")) {
        resultset macs;
        get_account_macs(account, macs);
        str joined;
        for (int m : macs) {
            if (!joined.is_empty())
                joined.append_char(' ');
            joined.append(tbl_macs.get(m, col::macs::adr));
        }
        w.text("mac", joined);
    } else if (type.equals("srvflags")) {
        w.text("time", format_local_time(time_ms::now().value / 1000, get_user_timezone(account)));
    }
    out += '}';
    answer_json(c, json_text_of(out));
}

void change_agents(int account, int domain, int row, const str& value)
{
    resultset old_agents = acd_resolve_agent_list(domain, tbl_acds.get(row, col::acds::all_agents));
    int from = 0;
    for (int i = 0; i <= value.length(); i++) {
        if (i < value.length() && value.at(i) != ' ')
            continue;
        const str name = value.substr(from, i - from);
        from = i + 1;
        if (name.is_empty())
            continue;
        const int agent = find_account(domain, name);
        if (agent == 0)
            continue;
        if (is_extension(agent) && !old_agents.contains(agent))
            acd_agent_login(agent, account, false);
        else
            old_agents.erase(agent);
    }
    for (int agent : resultset(old_agents))
        acd_agent_logout(agent, account, false);
    tbl_acds.set(row, col::acds::all_agents, value, save::now);
}

void change_settings(tcp_connection& c, int account, int domain, table* per_type, int row, const str& body)
{
    const unsaved_change_watch watch;
    const bool system_admin = is_system_administrator(c);
    const str type = tbl_users.get(account, usr::type);
    const bool extension = type.equals("extensions");
    const bool srvflag = type.equals("srvflags");
    setting_scope scope = setting_scope::account;
    const bool fixed_sets = account_setting_scope(type, scope);
    std::map<str, str> no_session;
    const std::map<str, str>& session = has_web_session(c) ? find_web_session(c).values : no_session;
    auto log_change = [&](const str& text) {
        if (extension)
            log_account_change(account, session, text);
    };
    const json_value request = json_request_body(body);
    str dnd, dnd_reason;
    bool state_posted = false;
    for (const auto& [key, member] : request.object()) {
        const str value = json_get_string(request, key);
        if (!setting_text_fits(key, value))
            continue;
        if (fixed_sets || (srvflag && key.equals("tz"))) {
            const str fault = fixed_sets ? setting_value_fault(scope, key, value) : time_zone_value_fault(value);
            if (!fault.is_empty()) {
                log_rest_refusal(domain, format("%j not changed: %s", format_arg_str(key), format_arg_str(fault)));
                continue;
            }
        }
        if (key.equals("alias")) {
            str text;
            std::vector<str> names;
            for (const json_value& item : json_get_array(request, key).array())
                names.push_back(item.kind == json_string ? item.text : str());
            set_account_aliases(account, domain, names, text);
            if (!text.is_empty())
                log_account_change(account, session, text);
        } else if (key.equals("mac") && extension) {
            std::set<str> addresses;
            int from = 0;
            for (int i = 0; i <= value.length(); i++) {
                if (i < value.length() && value.at(i) != ' ')
                    continue;
                if (i > from)
                    addresses.insert(value.substr(from, i - from));
                from = i + 1;
            }
            if (set_account_macs(account, get_account_domain(account), addresses)) {
                str joined;
                for (const str& a : addresses) {
                    if (!joined.is_empty())
                        joined.append_char(' ');
                    joined.append(a);
                }
                log_account_change(account, session, str("Change MAC: ") + joined);
            }
        } else if (key.equals("dnd") && extension) {
            dnd = value;
        } else if (key.equals("dnd_reason") && extension) {
            dnd_reason = value;
        } else if (key.equals("state") && srvflag) {
            state_posted = true;
            if (!value.equals(tbl_srvflags.get(row, col::srvflags::state)) &&
                !tbl_srvflags.get(row, col::srvflags::mode).equals("clock")) {
                tbl_srvflags.set(row, col::srvflags::state, value, save::now);
                service_flag_changed(account, value);
            }
        } else if (key.equals("all_agents") && type.equals("acds")) {
            change_agents(account, domain, row, value);
        } else if (per_type != nullptr && per_type->column_index(key) >= 0 && !(extension && key.equals("dial_plan"))) {
            if (extension) {
                if (!get_account_setting(account, key).equals(value))
                    log_change(str("Change ") + key + str(": ") +
                               (tbl_extensions.is_encrypted(key) ? str("********") : value));
                set_account_setting(account, key, value);
                if (key.equals("counterpath") || key.equals("zoiper"))
                    hooks::script_account_event(account, domain, key, value);
            } else {
                per_type->set(row, key, value, save::later);
            }
        } else if (tbl_users.column_index(key) >= 0 && !never_written(key)) {
            // Credit is money: as on the credit route, only a system
            // administrator gives it.
            if (key.equals("credit") && !system_admin) {
                log_rest_refusal(domain, str("\"credit\" not changed: only a system administrator sets the credit"));
                continue;
            }
            // A dial plan of another domain stays out of reach.
            if (key.equals("dial_plan") && !system_admin && !value.is_empty() && !value.equals("0")) {
                const int plan = value.is_integer() ? value.to_int() : 0;
                const int owner = plan > 0 ? tbl_dial_plan.get(plan, col::dial_plan::domain).to_int() : -1;
                if (plan <= 0 || !tbl_dial_plan.row_exists(plan) ||
                    (owner != domain && owner != 0 && !tbl_dial_plan.get(plan, col::dial_plan::global).equals("true")))
                    continue;
            }
            if (extension && !tbl_users.get(account, key).equals(value))
                log_change(str("Change ") + key + str(": ") + value);
            const bool sms_number_changed = key.equals("sani") && !tbl_users.get(account, key).equals(value);
            tbl_users.set(account, key, value, save::later);
            if (extension && key.equals("ani"))
                hooks::script_emergency_caller_id(domain, account, value, false);
            // Received text messages find their account by this number.
            if (sms_number_changed)
                rebuild_sms_number_index();
        }
    }
    tbl_users.save_row(account, true);
    if (per_type != nullptr && row > 0 && per_type->row_exists(row))
        per_type->save_row(row, true);
    if (srvflag)
        refresh_service_flag(time_ms::now(), account);
    if (srvflag && state_posted)
        calculate_dialog_state(account);
    if (!dnd.is_empty())
        set_dnd(account, dnd, dnd_reason, str());
    if (watch.answer_if_unsaved(c, domain))
        return;
    answer_json(c, str("{}"));
}

} // namespace

void rest_domain_user_settings(tcp_connection& c, int domain, const str& method, const str& body, const str& x)
{
    const int alias = tbl_user_alias.find_first_2col(ua::domain, str(domain, 0), ua::name, x.to_lower());
    const int account = alias != 0 ? tbl_user_alias.get(alias, ua::user).to_int() : 0;
    if (!check_domain_admin(c, domain)) {
        const bool supervisor = account != 0 && is_acd(account) && c.account_id != 0 &&
                                check_usage_permission(c.account_id, account, str("acd")) &&
                                get_account_domain(c.account_id) == get_account_domain(account);
        if (!supervisor) {
            answer_forbidden(c);
            return;
        }
    }
    if (account == 0 || !(method.equals("GET") || method.equals("POST") || method.equals("PUT"))) {
        answer_unsupported_here(c, unsupported_line);
        return;
    }
    table* per_type = table_by_name(tbl_users.get(account, usr::type));
    const int row = tbl_users.get(account, usr::id).to_int();
    if (method.equals("GET"))
        read_settings(c, account, per_type, row);
    else
        change_settings(c, account, domain, per_type, row, body);
}
