// Provisioned devices over REST: a domain's device list, one device by its
// address for a system administrator, a new provisioning password, device
// data or removal; and making the phones of a domain or an extension read
// their configuration again, or reboot.
//
// Tenants stay apart: a device or registration named by the request must
// be of the route's domain or account, unless a system administrator asks.
#include <string>

#include "core/hooks.h"
#include "core/json.h"
#include "core/random.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/notify/subscription_delivery.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/redirection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain/domain_lists.h"
#include "web/rest/domain_objects.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

namespace mac = col::macs;

void write_device(json_writer& w, int row, bool with_password)
{
    w.open_object();
    if (with_password)
        w.text("password", tbl_macs.get(row, mac::pass));
    w.text("address", tbl_macs.get(row, mac::adr));
    w.open_array("extensions");
    const str users = tbl_macs.get(row, mac::user);
    int from = 0;
    for (int i = 0; i <= users.length(); i++) {
        if (i < users.length() && users.at(i) != ' ')
            continue;
        if (i > from)
            w.item_text(get_account_name(users.substr(from, i - from).to_int()));
        from = i + 1;
    }
    w.close_array();
    w.text("template", tbl_btmpl.get(tbl_macs.get(row, mac::templ).to_int(), col::btmpl::name));
    w.text("vendor", tbl_macs.get(row, mac::vendor));
    w.text("model", tbl_macs.get(row, mac::model));
    w.text("version", tbl_macs.get(row, mac::version));
    w.text("rps", tbl_macs.get(row, mac::rps));
    w.flag("buttons", !tbl_macs.get(row, mac::buttons).is_empty());
    w.close_object();
}

str new_device_password()
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    str out;
    for (int i = 0; i < 16; i++)
        out.append_char(alphabet[random_below(36)]);
    return out;
}

void list_devices(tcp_connection& c, int domain, const str& query)
{
    str address;
    get_query_param(query, str("adr"), address);
    std::string out;
    json_writer w(out);
    if (!address.is_empty() && is_system_administrator(c)) {
        const int row = tbl_macs.find_first(mac::adr, address);
        if (row == 0) {
            http_send_response_nocache(c, 404, str("Not Found"), str(), str());
            return;
        }
        write_device(w, row, true);
        answer_json(c, json_text_of(out));
        return;
    }
    out += '[';
    for (int row : tbl_macs.find_all(mac::domain, str(domain, 0)))
        write_device(w, row, false);
    out += ']';
    answer_json(c, json_text_of(out));
}

void change_device(tcp_connection& c, int domain, const str& body)
{
    const json_value request = json_request_body(body);
    bool changed = false;
    int row = 0;
    if (json_has_string(request, str("mac"))) {
        row = tbl_macs.find_first(mac::adr, json_get_string(request, str("mac")));
        if (row != 0 && tbl_macs.get(row, mac::domain).to_int() != domain && !is_system_administrator(c))
            row = 0;
    }
    const auto& members = request.object();
    const auto password = members.find(str("password"));
    if (row != 0 && password != members.end() && password->second.kind == json_bool) {
        if (password->second.flag) {
            tbl_macs.set(row, mac::pass, new_device_password(), save::later);
        } else {
            update_user2mac(row, tbl_macs.get(row, mac::user), str());
            const str address = tbl_macs.get(row, mac::adr);
            tbl_macs.delete_row(row);
            rps_sync(domain, address, false);
            row = 0;
        }
        changed = true;
    }
    if (row != 0) {
        for (const char* name : {"vendor", "model", "version", "rps"})
            if (json_has_string(request, str(name))) {
                tbl_macs.set(row, str(name), json_get_string(request, str(name)), save::later);
                changed = true;
            }
        if (changed)
            tbl_macs.save_row(row, true);
    }
    answer_json(c, str(changed ? "true" : "false"));
}

} // namespace

void rest_domain_macs(tcp_connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET"))
        list_devices(c, domain, query);
    else if (method.equals("POST"))
        change_device(c, domain, body);
    else
        answer_unsupported_here(c, "REST: Unsupported call for domain admins");
}

void rest_domain_check_sync(tcp_connection& c, int domain, const str& method, const str& query)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden_plain(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, "REST: Unsupported call");
        return;
    }
    str reboot;
    get_query_param(query, str("reboot"), reboot);
    for (int account : find_enabled_accounts_2col(col::users::domain, str(domain, 0), col::users::type,
                                                  str("extensions"))) {
        if (reboot.equals("true"))
            reboot_account_phones(account);
        else
            resync_account_phones(account);
    }
    answer_json(c, str("true"));
}

void rest_user_check_sync(tcp_connection& c, int account, const str& method, const str& query)
{
    if (!check_account_access(c, account)) {
        answer_forbidden_plain(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported(c, "REST: Unsupported call", get_account_domain(account));
        return;
    }
    str id, reboot;
    get_query_params2(query, str("id"), id, str("reboot"), reboot);
    const int row = id.is_integer() ? id.to_int() : 0;
    const bool rebooting = reboot.equals("true");
    if (row == 0) {
        if (rebooting)
            reboot_account_phones(account);
        else
            resync_account_phones(account);
    } else if (row > 0 && tbl_registrations.row_exists(row)) {
        // Only a phone of this account is told anything.
        const str key(account, 0);
        if (tbl_registrations.get(row, col::registrations::fuser).equals(key) ||
            tbl_registrations.get(row, col::registrations::tuser).equals(key)) {
            const str event = hooks::script_check_sync(tbl_registrations.get(row, col::registrations::user_agent), rebooting);
            send_subscription_notify(get_account_domain(account), row, event, str(), str());
        }
    }
    answer_json(c, str("true"));
}
