// rest/domain/<D>/config and rest/domain/<D>/admin: a domain's names, its
// administrators and 34 of its settings for system administrators, and the
// administrators' own contact data and passwords for the domain's
// administrators. Passwords go in, never out. Main thread, ctrl_run_mutex
// held.
#include <set>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_names.h"
#include "pbx/domain/domains.h"
#include "pbx/number/renormalize_numbers.h"
#include "pbx/account/setting_values.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin/unsaved_change.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/rest_access.h"
#include "web/websocket/admin_channels.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for domain admins";

// The settings the configuration shows and takes, in the order of the
// answer and of the writes.
const char* const config_columns[] = {
    "country_code", "display", "max_extensions", "max_attendants", "max_callingcards", "max_hunts", "max_hoots",
    "max_srvflags", "max_ivrnodes", "max_alerts", "max_acds", "max_conferences", "max_colines", "max_calls",
    "max_trunk_calls", "max_trunk_notify", "max_call_duration", "max_regs", "parm1", "parm2", "parm3",
    "billing_start", "bill_customer", "bill_admin", "bill_data", "bill_plan", "voice2text", "spamreject",
    "sms_enabled", "rec_enabled", "lastdigits", "cdr_keep", "rec_keep", "visible",
};

str admin_object(int row)
{
    return format("{\"name\":%j,\"email\":%j,\"phone\":%j,\"adr\":%j}",
                  format_arg_str(tbl_admins.get(row, col::admins::name)),
                  format_arg_str(tbl_admins.get(row, col::admins::email)),
                  format_arg_str(tbl_admins.get(row, col::admins::phone)),
                  format_arg_str(tbl_admins.get(row, col::admins::adr)));
}

str shown_value(int domain, const str& column)
{
    const str value = tbl_domains.get(domain, column);
    if (!column.equals("voice2text"))
        return value;
    if (ctrl_read_registry(setting::google_voice2text_key).is_empty())
        return str("false");
    return value.is_empty() ? ctrl_read_registry(setting::google_voice2text_default) : value;
}

str config_object(int domain)
{
    const str id(domain, 0);
    str aliases;
    for (int row : tbl_domain_alias.find_all(col::domain_alias::domain, id)) {
        if (!aliases.is_empty())
            aliases.append_char(',');
        aliases.append(format("%j", format_arg_str(tbl_domain_alias.get(row, col::domain_alias::name))));
    }
    str admins;
    for (int row : tbl_admins.find_all(col::admins::domain, id)) {
        if (!admins.is_empty())
            admins.append_char(',');
        admins.append(admin_object(row));
    }
    str columns;
    for (const char* name : config_columns) {
        if (!columns.is_empty())
            columns.append_char(',');
        columns.append(format("\"%s\":%j", format_arg_cstr(name), format_arg_str(shown_value(domain, str(name)))));
    }
    return format("{\"primary\":%j,\"alias\":[%s],\"admins\":[%s],%s}", format_arg_str(get_domain_name(domain)),
                  format_arg_str(aliases), format_arg_str(admins), format_arg_str(columns));
}

// The administrators the list names keep their rows (contact data and,
// when given, the password); new names with a strong password are added;
// the domain's other administrators are removed. A name that the domain
// already has changes that administrator wherever it stands in the list,
// also a second time (a form that adds "a new one" under a name in use
// sends the list with the name twice): a second row of the same name would
// never log in. "" when every new name was added, else why the last one
// was not.
str replace_domain_admins(int domain, const json_value& list)
{
    const str id(domain, 0);
    std::set<str> remaining;
    for (int row : tbl_admins.find_all(col::admins::domain, id))
        remaining.insert(tbl_admins.get(row, col::admins::name));
    const std::set<str> existing = remaining;
    str refusal;
    for (const json_value& item : list.array()) {
        const str name = json_get_string(item, str("name"));
        if (name.is_empty())
            continue;
        const bool has_password = json_has_string(item, str("password"));
        const str password = json_get_string(item, str("password"));
        int row = 0;
        if (existing.count(name) != 0) {
            row = tbl_admins.find_first_2col(col::admins::name, name, col::admins::domain, id);
            remaining.erase(name);
        } else if (has_password && !check_password_strength(password)) {
            refusal = format("administrator %j not created: the password does not meet the password policy %j",
                             format_arg_str(name), format_arg_str(ctrl_read_registry(setting::password_policy)));
            log_rest_refusal(domain, refusal);
        } else if (has_password) {
            row = tbl_admins.new_row(false);
            if (row == 0)
                continue;
            tbl_admins.set(row, col::admins::domain, id, save::later);
            tbl_admins.set(row, col::admins::name, name, save::later);
        } else {
            refusal = format("administrator %j not created: no \"password\" given", format_arg_str(name));
            log_rest_refusal(domain, refusal);
        }
        if (row == 0)
            continue;
        if (has_password)
            tbl_admins.set(row, col::admins::password, password, save::later);
        tbl_admins.set(row, col::admins::phone, json_get_string(item, str("phone")), save::later);
        tbl_admins.set(row, col::admins::adr, json_get_string(item, str("adr")), save::later);
        tbl_admins.set(row, col::admins::email, json_get_string(item, str("email")), save::later);
        tbl_admins.save_row(row, false);
    }
    for (const str& name : remaining)
        tbl_admins.delete_where_2col(col::admins::domain, id, col::admins::name, name);
    close_channels_of_removed_admins();
    return refusal;
}

bool is_config_column(const str& name)
{
    for (const char* column : config_columns)
        if (name.equals(column))
            return true;
    return false;
}

// A member the configuration does not take: anything but the names it
// shows ("primary" comes back with a GET answer posted again, and is not
// changed here), "alias", "admins" and the 34 columns. Empty when there is
// none, else the refusal's words. A domain setting posted here (such as
// "mb_timeout") would answer "ok" and change nothing: it is refused, with
// the endpoint that takes it named.
str unknown_member(int domain, const json_value& request)
{
    for (const auto& [name, member] : request.object()) {
        if (name.equals("primary") || name.equals("alias") || name.equals("admins") || is_config_column(name))
            continue;
        if (tbl_domains.column_index(name) >= 0)
            return format("%j is a domain setting, not a configuration key: post it to rest/domain/%s/settings",
                          format_arg_str(name), format_arg_str(get_domain_name(domain)));
        return format("%j is no configuration key of a domain", format_arg_str(name));
    }
    return str();
}

// A member whose text its cell cannot hold, or that is no value of a flag
// ("visible", "spamreject", ...); "" when every one may be written.
str refused_member(const json_value& request)
{
    for (const char* name : config_columns) {
        const str column(name);
        if (!json_has_string(request, column))
            continue;
        const str value = json_get_string(request, column);
        if (!setting_text_fits(column, value))
            return format("%j: the value is longer than this setting takes", format_arg_str(column));
        const str fault = setting_value_fault(setting_scope::domain, column, value);
        if (!fault.is_empty())
            return format("%j: %s", format_arg_str(column), format_arg_str(fault));
    }
    return str();
}

struct config_answer {
    int code = 200;
    str text;  // 200: the JSON string's text; else the refusal's words
};

config_answer change_config(int domain, const json_value& request)
{
    // A body that does not parse reads as the empty object: either way
    // nothing could be taken from it, which the caller is told rather
    // than "ok".
    if (request.kind != json_object || request.object().empty())
        return {400, str("the body is no JSON object of configuration keys; nothing changed")};
    const str unknown = unknown_member(domain, request);
    if (!unknown.is_empty()) {
        log_rest_refusal(domain, unknown + "; nothing changed");
        return {200, str("invalid")};
    }
    const str refused = refused_member(request);
    if (!refused.is_empty())
        return {400, refused + "; nothing changed"};
    str result("ok");
    if (json_has_array(request, str("alias"))) {
        std::vector<str> names;
        for (const json_value& item : json_get_array(request, str("alias")).array())
            if (item.kind == json_string)
                names.push_back(item.text);
        result = set_domain_aliases(domain, names);
    }
    if (!result.equals("ok")) {
        log_rest_refusal(domain, result.equals("empty")
                                     ? str("\"empty\": the alias list names no domain name; nothing changed")
                                     : str("\"invalid\": an alias is no valid domain name or is a name of "
                                           "another domain; nothing changed"));
        return {200, result};
    }
    bool country_changed = false;
    for (const char* name : config_columns) {
        const str column(name);
        if (!json_has_string(request, column))
            continue;
        tbl_domains.set(domain, column, json_get_string(request, column), save::later);
        if (column.equals("country_code"))
            country_changed = true;
    }
    if (country_changed)
        renormalize_domain_numbers(domain, true);
    // The rest of the request has taken; an administrator that could not be
    // added is named in the answer instead of "ok".
    if (json_has_array(request, str("admins"))) {
        const str refusal = replace_domain_admins(domain, json_get_array(request, str("admins")));
        if (!refusal.is_empty())
            result = refusal;
    }
    tbl_domains.save_row(domain, false);
    return {200, result};
}

// The name of the domain administrator logged in through the session:
// "[name@domain]" gives "name".
str session_admin_name(tcp_connection& c)
{
    auto it = web_sessions.find(c.session_id);
    if (it == web_sessions.end())
        return str();
    auto name = it->second.values.find(str("login_name"));
    if (name == it->second.values.end())
        return str();
    const int at = name->second.find_char('@');
    const str before = at >= 0 ? name->second.left(at) : name->second;
    return before.is_empty() ? str() : before.substr_from(1);
}

} // namespace

void rest_domain_config(tcp_connection& c, int domain, const str& method, const str& body)
{
    if (!check_system_admin(c) ||
        (!is_main_administrator(c) && tbl_domains.get(domain, col::domains::visible).equals("false"))) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, config_object(domain));
        return;
    }
    if (method.equals("POST") || method.equals("PUT")) {
        const unsaved_change_watch watch;
        const config_answer answer = change_config(domain, json_request_body(body));
        if (answer.code != 200) {
            log_rest_refusal(domain, answer.text);
            http_send_response_nocache(c, answer.code, str("Bad Request"), str("text/plain; charset=utf-8"),
                                       answer.text);
            return;
        }
        if (!watch.answer_if_unsaved(c, domain))
            answer_json(c, format("%j", format_arg_str(answer.text)));
        return;
    }
    answer_unsupported_here(c, unsupported_line);
}

void rest_domain_admin(tcp_connection& c, int domain, const str& method, const str& body)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    const str id(domain, 0);
    if (method.equals("GET")) {
        const str name = session_admin_name(c);
        str object("{}");
        if (!name.is_empty())
            for (int row : tbl_admins.find_all(col::admins::domain, id))
                if (tbl_admins.get(row, col::admins::name).equals(name))
                    object = admin_object(row);
        answer_json(c, format("{\"admin\":%s}", format_arg_str(object)));
        return;
    }
    if (method.equals("POST") || method.equals("PUT")) {
        const json_value request = json_request_body(body);
        if (!json_has_object(request, str("admin"))) {
            answer_json(c, str("\"\""));
            return;
        }
        const json_value& admin = json_get_object(request, str("admin"));
        const str name = json_get_string(admin, str("name"));
        const int row =
            name.is_empty() ? 0 : tbl_admins.find_first_2col(col::admins::name, name, col::admins::domain, id);
        if (row == 0) {
            answer_json(c, str("\"\""));
            return;
        }
        if (json_has_string(admin, str("password")))
            tbl_admins.set(row, col::admins::password, json_get_string(admin, str("password")), save::later);
        tbl_admins.set(row, col::admins::phone, json_get_string(admin, str("phone")), save::later);
        tbl_admins.set(row, col::admins::adr, json_get_string(admin, str("adr")), save::later);
        tbl_admins.set(row, col::admins::email, json_get_string(admin, str("email")), save::later);
        tbl_admins.save_row(row, false);
        answer_json(c, str("\"ok\""));
        return;
    }
    answer_unsupported_here(c, unsupported_line);
}
