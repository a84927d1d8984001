// A domain's phone button templates over REST, for its administrators and,
// read only, for its users: resolved buttons of a phone, the accounts that
// use a template, model layouts, and creating, changing or deleting a
// template.
//
// Tenants stay apart: a phone named by its address must be of the domain
// (unless a system administrator asks), and a template of another domain is
// never shown or changed.
#include <set>
#include <string>

#include "core/hooks.h"
#include "core/json.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/buttons/button_profiles.h"
#include "pbx/buttons/phone_buttons.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain/domain_lists.h"
#include "web/rest/domain_objects.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

namespace bt = col::btmpl;

bool of_domain(int id, int domain)
{
    return id > 0 && tbl_btmpl.row_exists(id) && tbl_btmpl.get(id, bt::domain).to_int() == domain;
}

str template_users_json(const str& id)
{
    std::set<int> accounts;
    for (int device : tbl_macs.find_all(col::macs::templ, id)) {
        const str users = tbl_macs.get(device, col::macs::user);
        for (int i = 0;; i++) {
            const str piece = users.word(i, str(" "));
            if (piece.is_empty())
                break;
            const int account = piece.to_int();
            if (account > 0 && is_extension(account))
                accounts.insert(account);
        }
    }
    // Names as JSON strings: a name need not be a number.
    std::string out = "[";
    json_writer w(out);
    for (int account : accounts)
        w.item_text(get_account_name(account));
    out += ']';
    return json_text_of(out);
}

str template_list_json(int domain, bool names_only)
{
    std::string out = "[";
    json_writer w(out);
    for (int id : tbl_btmpl.find_all(bt::domain, str(domain, 0))) {
        w.open_object();
        w.number("id", id);
        w.text("name", tbl_btmpl.get(id, bt::name));
        if (!names_only) {
            w.text("models", tbl_btmpl.get(id, bt::models));
            w.text("defaults", tbl_btmpl.get(id, bt::defaults));
            w.text("buttons", tbl_btmpl.get(id, bt::buttons));
        }
        w.close_object();
    }
    out += ']';
    return json_text_of(out);
}

void read_templates(tcp_connection& c, int domain, bool admin, const str& query)
{
    str id, mac, user, vendor, model;
    get_query_params5(query, str("id"), id, str("mac"), mac, str("user"), user, str("vendor"), vendor, str("model"),
                      model);
    const int t = id.is_integer() ? id.to_int() : 0;
    if (!mac.is_empty() && !id.is_empty() && admin) {
        const int device = tbl_macs.find_first(col::macs::adr, mac);
        if (device != 0 && tbl_macs.get(device, col::macs::domain).to_int() != domain && !is_system_administrator(c)) {
            answer_json(c, str("false"));
            return;
        }
        answer_json(c, get_phone_buttons_json(domain, find_account(domain, user), t, mac));
        return;
    }
    if (user.equals("all") && of_domain(t, domain) && admin) {
        answer_json(c, template_users_json(id));
        return;
    }
    if (!vendor.is_empty() && !model.is_empty()) {
        answer_json(c, hooks::script_model_buttons(vendor, model, 1));
        return;
    }
    if (id.equals("all")) {
        answer_json(c, hooks::script_vendors_and_models());
        return;
    }
    if (id.equals("names")) {
        answer_json(c, template_list_json(domain, true));
        return;
    }
    if (of_domain(t, domain)) {
        std::string out;
        json_writer w(out);
        w.open_object();
        w.number("id", t);
        w.text("name", tbl_btmpl.get(t, bt::name));
        w.text("buttons", tbl_btmpl.get(t, bt::buttons));
        w.close_object();
        answer_json(c, json_text_of(out));
        return;
    }
    answer_json(c, template_list_json(domain, false));
}

void change_template(tcp_connection& c, int domain, const str& body, const str& query)
{
    str id;
    get_query_param(query, str("id"), id);
    int t = id.is_integer() ? id.to_int() : 0;
    const json_value request = json_request_body(body);
    const str name = json_get_string(request, str("name"));
    const str models = json_get_string(request, str("models"));
    const str buttons = json_get_string(request, str("buttons"));
    const str defaults = json_get_string(request, str("defaults"));
    const bool complete = !name.is_empty() && !buttons.is_empty();
    if (of_domain(t, domain)) {
        if (complete) {
            tbl_btmpl.set(t, bt::name, name, save::later);
            tbl_btmpl.set(t, bt::models, models, save::later);
            tbl_btmpl.set(t, bt::defaults, defaults, save::later);
            tbl_btmpl.set(t, bt::buttons, buttons, save::now);
            set_template_buttons(t, buttons);
            set_template_defaults(domain, t, defaults);
        } else {
            tbl_btmpl.delete_row(t);
            set_template_buttons(t, str());
            set_template_defaults(domain, t, str());
        }
    } else if (complete) {
        const int row = tbl_btmpl.new_row(false);
        if (row != 0) {
            tbl_btmpl.set(row, bt::name, name, save::later);
            tbl_btmpl.set(row, bt::models, models, save::later);
            tbl_btmpl.set(row, bt::defaults, defaults, save::later);
            tbl_btmpl.set(row, bt::domain, str(domain, 0), save::later);
            tbl_btmpl.set(row, bt::buttons, buttons, save::now);
            set_template_buttons(row, buttons);
            set_template_defaults(domain, row, defaults);
            t = row;
        }
    }
    answer_json(c, str(t, 0));
}

} // namespace

void rest_domain_button_templates(tcp_connection& c, int domain, int account, const str& method, const str& body,
                                  const str& query)
{
    const bool admin = check_domain_admin(c, domain);
    if (!admin && !(account != 0 && check_account_access(c, account))) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET"))
        read_templates(c, domain, admin, query);
    else if (method.equals("POST") && admin)
        change_template(c, domain, body, query);
    else
        answer_unsupported_here(c, "REST: Unsupported call for domain button templates");
}
