#include "web/rest_users/user_buttons.h"

#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/accounts.h"
#include "pbx/buttons/button_profiles.h"
#include "pbx/buttons/phone_buttons.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/rest_access.h"

namespace {

str id_text(int id) { return str(id, 0); }

bool lists_account(const str& users, int account)
{
    const str id = id_text(account);
    int from = 0;
    for (int i = 0; i <= users.length(); i++) {
        if (i < users.length() && users.at(i) != ' ')
            continue;
        if (i > from && users.substr(from, i - from) == id)
            return true;
        from = i + 1;
    }
    return false;
}

// A template of another tenant is never applied, named by MAC or not.
bool template_of_domain(int templ, int domain)
{
    return tbl_btmpl.get(templ, col::btmpl::domain).to_int() == domain;
}

// A strict reading of one JSON value, so that a cut or garbled list is
// refused rather than stored half-read; nesting is bounded.
class json_syntax {
public:
    explicit json_syntax(const str& text) : t(text) {}
    bool whole()
    {
        return value(0) && (skip_blanks(), at == t.length());
    }

private:
    const str& t;
    int at = 0;

    void skip_blanks()
    {
        while (at < t.length() && (t.at(at) == ' ' || t.at(at) == '\t' || t.at(at) == '\r' || t.at(at) == '\n'))
            at++;
    }
    bool take(char c)
    {
        skip_blanks();
        if (at < t.length() && t.at(at) == c) {
            at++;
            return true;
        }
        return false;
    }
    bool word(const char* w)
    {
        const int n = int(str(w).length());
        if (t.length() - at < n || t.substr(at, n) != w)
            return false;
        at += n;
        return true;
    }
    bool digits()
    {
        const int from = at;
        while (at < t.length() && t.at(at) >= '0' && t.at(at) <= '9')
            at++;
        return at > from;
    }
    bool number()
    {
        if (at < t.length() && t.at(at) == '-')
            at++;
        if (!digits())
            return false;
        if (at < t.length() && t.at(at) == '.') {
            at++;
            if (!digits())
                return false;
        }
        if (at < t.length() && (t.at(at) == 'e' || t.at(at) == 'E')) {
            at++;
            if (at < t.length() && (t.at(at) == '+' || t.at(at) == '-'))
                at++;
            if (!digits())
                return false;
        }
        return true;
    }
    bool text()
    {
        at++;  // the opening quote
        while (at < t.length()) {
            const unsigned char c = t.at(at++);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (at >= t.length())
                    return false;
                const char e = char(t.at(at++));
                if (e == 'u') {
                    for (int i = 0; i < 4; i++, at++) {
                        if (at >= t.length())
                            return false;
                        const char h = char(t.at(at));
                        if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F')))
                            return false;
                    }
                } else if (str("\"\\/bfnrt").find_char(e) < 0) {
                    return false;
                }
            }
        }
        return false;
    }
    bool value(int depth)
    {
        if (depth > 64)
            return false;
        skip_blanks();
        if (at >= t.length())
            return false;
        switch (t.at(at)) {
        case '{':
            at++;
            if (take('}'))
                return true;
            do {
                skip_blanks();
                if (at >= t.length() || t.at(at) != '"' || !text() || !take(':') || !value(depth + 1))
                    return false;
            } while (take(','));
            return take('}');
        case '[':
            at++;
            if (take(']'))
                return true;
            do {
                if (!value(depth + 1))
                    return false;
            } while (take(','));
            return take(']');
        case '"':
            return text();
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }
};

// A button list the phone writers can read: a JSON array or object, or
// empty to remove the phone's list.
bool is_button_document(const str& buttons)
{
    if (buttons.is_empty())
        return true;
    for (int i = 0; i < buttons.length(); i++) {
        const char c = char(buttons.at(i));
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c != '[' && c != '{')
            return false;
        break;
    }
    return json_syntax(buttons).whole();
}

str phones_json(int account, int domain)
{
    resultset macs;
    get_account_macs(account, macs);
    const bool migrate = ctrl_read_registry(setting::migrate_buttons).equals("true");
    std::vector<str> items;
    for (int row : macs) {
        const str vendor = tbl_macs.get(row, col::macs::vendor), model = tbl_macs.get(row, col::macs::model);
        const str templ = tbl_macs.get(row, col::macs::templ);
        str buttons = tbl_macs.get(row, col::macs::buttons);
        if (buttons.is_empty() && templ.is_empty() && migrate)
            buttons = migrate_old_buttons(domain, account, vendor, model);
        items.push_back(format("{\"mac\":%j,\"buttons\":%j,\"template\":%j,\"vendor\":%j,\"model\":%j,"
                               "\"version\":%j}",
                               format_arg_str(tbl_macs.get(row, col::macs::adr)), format_arg_str(buttons),
                               format_arg_str(templ), format_arg_str(vendor), format_arg_str(model),
                               format_arg_str(tbl_macs.get(row, col::macs::version))));
    }
    return format("%j", format_arg_json_list(items));
}

bool change_phone(int account, int domain, const json_value& request)
{
    const str mac = json_get_string(request, str("mac"));
    const str buttons = json_get_string(request, str("buttons"));
    const int templ = json_get_string(request, str("template")).to_int();
    const bool named_template = templ > 0 && tbl_btmpl.row_exists(templ);
    const int row = mac.is_empty() ? 0 : tbl_macs.find_first(col::macs::adr, mac);
    if (row > 0) {
        const bool allowed = lists_account(tbl_macs.get(row, col::macs::user), account) &&
                             (!named_template || template_of_domain(templ, domain)) && is_button_document(buttons);
        if (allowed) {
            tbl_macs.set(row, col::macs::buttons, buttons, save::later);
            tbl_macs.set(row, col::macs::templ, id_text(templ), save::now_and_notify);
            set_phone_buttons(row, buttons, templ);
            resync_account_phones(account);
        }
        return true;
    }
    if (!named_template || !template_of_domain(templ, domain))
        return false;
    const json_value models(tbl_btmpl.get(templ, col::btmpl::models));
    if (models.kind != json_array)
        return false;
    resultset macs;
    get_account_macs(account, macs);
    bool changed = false;
    for (int phone : macs) {
        const str vendor = tbl_macs.get(phone, col::macs::vendor), model = tbl_macs.get(phone, col::macs::model);
        for (const json_value& fit : models.array()) {
            if (fit.kind != json_object || json_get_string(fit, str("vendor")) != vendor ||
                json_get_string(fit, str("model")) != model)
                continue;
            tbl_macs.set(phone, col::macs::templ, id_text(templ), save::now_and_notify);
            set_phone_buttons(phone, tbl_macs.get(phone, col::macs::buttons), templ);
            changed = true;
            break;
        }
    }
    if (changed)
        resync_account_phones(account);
    return false;
}

} // namespace

void rest_user_buttons(tcp_connection& c, int account, const str& method, const str& body)
{
    if (!check_account_access(c, account)) {
        http_send_response(c, 403, str("Permission Denied"), str(), str());
        return;
    }
    const int domain = get_account_domain(account);
    if (method.equals("GET"))
        answer_json(c, phones_json(account, domain));
    else if (method.equals("POST"))
        answer_json(c, str(change_phone(account, domain, json_request_body(body)) ? "true" : "false"));
    else
        answer_unsupported(c, "REST: Unsupported call for domain admins", domain);
}
