// The domain administrators' lists and bulk actions; see domain_lists.h.
#include "web/rest_users/domain_lists.h"

#include <map>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domain_lists.h"
#include "pbx/leg/leg_helpers.h"
#include "system/registry.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/rest_access.h"
#include "web/ui/account_actions.h"
#include "web/ui/list_actions.h"
#include "net/http_headers.h"

namespace {

const char* const unsupported_userlist = "REST: Unsupported call for domain userlist";

// The limit columns a bare type selector may name; "extensions" has its
// limit only through "extensions-full".
const char* const limited_types[] = {"attendants", "hunts",    "hoots", "srvflags",    "ivrnodes",
                                     "alerts",     "acds", "conferences", "colines", "callingcards"};

bool has_limit_column(const str& selector)
{
    for (const char* name : limited_types)
        if (selector.equals(name))
            return true;
    return false;
}

// The part before the first line break.
str first_line(const str& text)
{
    const int cr = text.find_char('\r'), lf = text.find_char('\n');
    int end = text.length();
    if (cr >= 0 && cr < end)
        end = cr;
    if (lf >= 0 && lf < end)
        end = lf;
    return text.left(end);
}

str status_json(int domain, const str& selector)
{
    // std::string orders its keys by unsigned bytes, a prefix first.
    std::map<std::string, int> departments;
    const str domain_text(domain, 0);
    str limit;
    auto count = [&](int account) {
        const str department = tbl_users.get(account, col::users::department);
        departments[std::string(department.data(), size_t(department.length()))]++;
    };
    if (selector.equals("registrations"))
        return format("{\"registrations\":%d,\"limit\":false}", format_arg_int(count_domain_contacts(domain)));
    if (selector.equals("total")) {
        for (int account : find_enabled_accounts(col::users::domain, domain_text))
            count(account);
    } else {
        const int dash = selector.find_char('-');
        str type = first_line(dash < 0 ? selector : selector.left(dash));
        str euse;
        if (dash >= 0) {
            int at = dash;
            while (selector.at(at) == '-')
                at++;
            euse = first_line(selector.substr_from(at));
        }
        if (euse.equals("full")) {
            limit = tbl_domains.get(domain, str("max_extensions"));
            euse = str();
            for (int account : find_enabled_accounts_2col(col::users::domain, domain_text, col::users::type, type))
                if (tbl_extensions.get(tbl_users.get(account, col::users::id).to_int(), col::extensions::euse)
                        .equals(euse))
                    count(account);
        } else if (!euse.is_empty()) {
            for (int account : find_enabled_accounts_2col(col::users::domain, domain_text, col::users::type, type))
                if (tbl_extensions.get(tbl_users.get(account, col::users::id).to_int(), col::extensions::euse)
                        .equals(euse))
                    count(account);
        } else {
            if (has_limit_column(selector))
                limit = tbl_domains.get(domain, str("max_") + selector);
            for (int account : find_enabled_accounts_2col(col::users::domain, domain_text, col::users::type, type))
                count(account);
        }
    }
    int without = 0;
    str pairs;
    for (const auto& [name, n] : departments) {
        if (name.empty()) {
            without = n;
            continue;
        }
        if (!pairs.is_empty())
            pairs.append_char(',');
        pairs.append(format("%j:%j", format_arg_str(str(name.data(), int(name.size()))), format_arg_int(n)));
    }
    return format("{%j:%j,\"limit\":%s,\"department\":{%s}}", format_arg_str(selector), format_arg_int(without),
                  format_arg_str(limit.is_empty() ? str("false") : limit), format_arg_str(pairs));
}

// Caller numbers of an "ani"-like cell: items cut at ":", in the domain's form.
str number_list(int domain, const str& cell)
{
    std::vector<str> items;
    for (int i = 0;; i++) {
        const str item = cell.word(i, str(" "));
        if (item.is_empty())
            break;
        const int colon = item.find_char(':');
        items.push_back(format("%j", format_arg_str(normalize_dialed_number(domain, colon < 0 ? item : item.left(colon)))));
    }
    return format("%j", format_arg_json_list(items));
}

str users_json(int domain)
{
    str out("[");
    bool first = true;
    for (int account : tbl_users.find_all(col::users::domain, str(domain, 0))) {
        const str type = tbl_users.get(account, col::users::type);
        const bool extension = type.equals("extensions");
        std::vector<str> aliases;
        for (int alias : tbl_user_alias.find_all(col::user_alias::user, str(account, 0)))
            aliases.push_back(format("%j", format_arg_str(tbl_user_alias.get(alias, col::user_alias::name))));
        bool icon = false;
        for (int image : tbl_images.find_all_2col(col::images::domain, str(domain, 0), col::images::user, str(account, 0)))
            icon = icon || (tbl_images.get(image, col::images::category).equals("picture") &&
                            tbl_images.get(image, col::images::resolution).equals("150x150"));
        str item = format("{\"id\":%j,\"name\":%j,\"alias\":%j,\"ani\":%s,\"eani\":%s,\"displayname\":%j,"
                          "\"disabled\":%s,\"visible\":%s,\"usertype\":%j,\"icon\":%s,\"department\":%j,"
                          "\"building\":%j",
                          format_arg_str(str(account, 0)), format_arg_str(get_account_name(account)),
                          format_arg_json_list(aliases),
                          format_arg_str(number_list(domain, tbl_users.get(account, col::users::ani))),
                          format_arg_str(extension ? number_list(domain, get_account_setting(account, "eani"))
                                                   : str("[]")),
                          format_arg_str(format_display_name(account)),
                          format_arg_str(str(tbl_users.get(account, col::users::disabled).equals("true") ? "true" : "false")),
                          format_arg_str(str(tbl_users.get(account, col::users::visible).equals("false") ? "false" : "true")),
                          format_arg_str(type), format_arg_str(str(icon ? "true" : "false")),
                          format_arg_str(tbl_users.get(account, col::users::department)),
                          format_arg_str(tbl_users.get(account, col::users::building)));
        if (extension)
            item.append(format(",\"euse\":%j", format_arg_str(tbl_extensions.get(
                                                  tbl_users.get(account, col::users::id).to_int(), col::extensions::euse))));
        item.append_char('}');
        if (!first)
            out.append_char(',');
        first = false;
        out.append(item);
    }
    out.append_char(']');
    return out;
}

// "set_dialplan" may name only a plan of the domain or a global one.
bool dial_plan_allowed(int domain, const str& plan)
{
    if (!plan.is_digits() || plan.is_empty())
        return false;
    const int row = plan.to_int();
    if (row <= 0 || !tbl_dial_plan.row_exists(row))
        return false;
    const int owner = tbl_dial_plan.get(row, col::dial_plan::domain).to_int();
    return owner == domain || tbl_dial_plan.get(row, col::dial_plan::global).equals("true");
}

void domain_action(tcp_connection& c, int domain, const str& body)
{
    const json_value request = json_request_body(body);
    const str type = json_get_string(request, str("type"));
    const str action = json_get_string(request, str("action"));
    const str selected = json_get_string(request, str("selected"));
    if (action.is_empty()) {
        PBX_LOG_DOMAIN(fac_webserver, 4, c.domain_id, "%s", format_arg_str(str("REST: domain action. No action found.")));
        return;
    }
    std::map<str, str> selection;
    if (type.equals("accounts"))
        selection[str("accounts")] = selected;
    else if (type.equals("trunks"))
        selection[str("trunk")] = selected;
    else if (type.equals("adrbooks"))
        selection[str("adrbook")] = selected;
    else if (type.equals("dialplans"))
        for (int i = 0;; i++) {
            const str item = selected.word(i, str(" "));
            if (item.is_empty())
                break;
            selection[str("dialplan_") + item] = str("dialplan_") + item;
        }
    if (action.equals("delete_selected") || action.equals("enable_selected") || action.equals("disable_selected")) {
        run_list_action(domain, type, action, selection);
        return;
    }
    if (!type.equals("accounts"))
        return;
    c.params[str("accounts")] = selected;
    if (action.equals("set_dialplan")) {
        const str plan = json_get_string(request, str("set_dialplan"));
        if (!dial_plan_allowed(domain, plan))
            return;
        c.params[str("set_dialplan")] = plan;
    }
    run_account_action(c, domain, action);
}

// The account the request is logged in as: the session's, else the
// domain's account that Basic credentials name (their password is checked
// by the caller).
int logged_in_account(const tcp_connection& c, int domain)
{
    if (c.account_id > 0)
        return c.account_id;
    const str value = c.headers.get_header(str("Authorization"), ':', str(" \t\r\n"));
    const http_basic_credentials b = http_read_basic(value, {.scheme = basic_scheme::any_case});
    return !b.has_colon || b.user.is_empty() ? 0 : find_account(domain, b.user);
}

} // namespace

void rest_domain_status(tcp_connection& c, int domain, const str& method, const str&, const str& selector)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET"))
        answer_json(c, status_json(domain, selector));
    else if (method.equals("POST") || method.equals("PUT"))
        answer_json(c, str("{}"));
    else
        answer_unsupported_here(c, unsupported_userlist);
}

void rest_domain_userlist(tcp_connection& c, int domain, const str& method, const str&, const str& type)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET"))
        answer_json(c, write_domain_list_json(domain, type));
    else if (method.equals("POST") || method.equals("PUT"))
        answer_json(c, str("{}"));
    else
        answer_unsupported_here(c, unsupported_userlist);
}

void rest_domain_system_setting(tcp_connection& c, int domain, const str& method, const str&, const str& name)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        if (name.equals("password_policy") || name.equals("allow_empty_passwords"))
            answer_json(c, format("{\"%s\":%j}", format_arg_str(name),
                                  format_arg_str(ctrl_read_registry(registry_index_of(name)))));
        else
            answer_json(c, str("{}"));
    } else if (method.equals("POST") || method.equals("PUT")) {
        answer_json(c, str("{}"));
    } else {
        answer_unsupported_here(c, unsupported_userlist);
    }
}

void rest_domain_action(tcp_connection& c, int domain, const str& method, const str& body)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, str("{}"));
    } else if (method.equals("POST") || method.equals("PUT")) {
        domain_action(c, domain, body);
        answer_json(c, str("{}"));
    } else {
        answer_unsupported_here(c, "REST: Unsupported call for domain action");
    }
}

void rest_domain_users(tcp_connection& c, int domain, const str& method, const str&)
{
    // A user of the domain reads it as the domain's phone book; asking the
    // account check alone keeps one failed login from counting twice.
    const int own = logged_in_account(c, domain);
    const bool allowed = own > 0 && get_account_domain(own) == domain ? check_account_access(c, own)
                                                                     : check_domain_admin(c, domain);
    if (!allowed) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET"))
        answer_json(c, users_json(domain));
    else
        answer_unsupported_here(c, "REST: Unsupported call for domain settings");
}

void rest_update_cdrs(tcp_connection& c, int, int account, const str& method, const str& body)
{
    if (!check_account_access(c, account)) {
        answer_forbidden_plain(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, str("{}"));
        return;
    }
    if (!method.equals("POST")) {
        answer_unsupported_here(c, "REST: Unsupported call");
        return;
    }
    // Only the records of the account's own domain: a client must not mark
    // another tenant's calls.
    const str domain_text(get_account_domain(account), 0);
    const json_value request = json_request_body(body);
    const str from = json_get_string(request, str("from")), to = json_get_string(request, str("to"));
    if (!from.is_empty() || !to.is_empty()) {
        const str mark = json_get_string(request, str("calledback"));
        for (int row : tbl_cdr.find_all_2col(col::cdr::f, from, col::cdr::t, to))
            if (tbl_cdr.get(row, col::cdr::d).equals(domain_text))
                tbl_cdr.set(row, col::cdr::calledback, mark, true);
    }
    if (json_has_array(request, str("viewedcdrs")))
        for (const json_value& item : json_get_array(request, str("viewedcdrs")).array()) {
            if (item.kind != json_string)
                continue;
            const int row = tbl_cdr.find_first_2col(col::cdr::i, item.text, col::cdr::d, domain_text);
            if (row > 0)
                tbl_cdr.set(row, col::cdr::calledback, str("true"), true);
        }
    answer_json(c, str("true"));
}
