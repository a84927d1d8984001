// rest/system/prov_phones: the phones seen on the network that the system
// recognised by vendor, and the assignment of a phone, by its MAC address,
// to an extension (its "macs" row, a plug-and-play window, the redirection
// service and a check-sync NOTIFY when it is registered already).
//
// The phone's own password ("pass") is drawn here and never logged.
#include <vector>

#include "core/codec.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/ip_address.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/account/devices.h"
#include "pbx/provisioning/plug_and_play.h"
#include "system/discovered_phones.h"
#include "system/registry.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/redirection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/rest_access.h"

namespace {

str member(const json_value& body, const char* name)
{
    if (body.kind != json_object)
        return str();
    auto it = body.members.find(str(name));
    return it != body.members.end() && it->second.kind == json_string ? it->second.text : str();
}

str assigned_addresses(const str& mac)
{
    const int row = tbl_macs.find_first(col::macs::adr, mac);
    if (row <= 0)
        return str();
    str out;
    for (const str& id : str_words(tbl_macs.get(row, col::macs::user), str(" "))) {
        if (!out.is_empty())
            out.append_char(',');
        out.append(format("%j", format_arg_str(get_account_address(id.to_int()))));
    }
    return out;
}

void list_phones(tcp_connection& c)
{
    str out("[");
    bool first = true;
    // Every phone seen is listed, also one whose vendor no model script
    // has named yet: the administrator assigns it all the same. The texts
    // come from the phone and from scripts, so they are JSON-escaped.
    for (const auto& [raw_mac, e] : mac_leases) {
        const str mac = hex_encode(raw_mac, true);
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"vendor\":%j,\"model\":%j,\"version\":%j,\"mac\":%j,\"ip\":%j,"
                          "\"hostname\":%j,\"vci\":%j,\"assigned\":[%s],\"provisional\":%s}",
                          format_arg_str(e.vendor), format_arg_str(e.model), format_arg_str(e.version),
                          format_arg_str(mac), format_arg_str(ip_to_string(e.ip, true)),
                          format_arg_str(e.hostname), format_arg_str(e.vci), format_arg_str(assigned_addresses(mac)),
                          format_arg_cstr(is_mac_registered(mac) ? "true" : "false")));
    }
    out.append_char(']');
    answer_json(c, out);
}

void assign_phone(tcp_connection& c, const str& text)
{
    const json_value body = json_request_body(text);
    const str vendor = member(body, "vendor"), model = member(body, "model"), version = member(body, "version");
    const str mac = member(body, "mac"), pin = member(body, "pin");
    const int domain = find_domain(member(body, "domain"));
    const int account = domain > 0 ? find_account(domain, member(body, "extension")) : 0;
    if (mac.is_empty() || account == 0) {
        answer_json(c, str("true"));
        return;
    }
    const str domain_text(domain, 0), account_text(account, 0);
    std::vector<int> rows;
    for (int row : tbl_macs.find_all(col::macs::adr, mac))
        rows.push_back(row);
    for (int row : rows) {
        if (tbl_macs.get(row, col::macs::domain) != domain_text) {
            PBX_LOG(fac_webserver, 4, "MAC %s is already used in domain %s", format_arg_str(mac),
                    format_arg_str(get_domain_name(tbl_macs.get(row, col::macs::domain).to_int())));
            answer_json(c, str("false"));
            return;
        }
    }
    if (rows.size() == 1) {
        const int row = rows[0];
        const str old_users = tbl_macs.get(row, col::macs::user);
        str_set users;
        for (const str& id : str_words(old_users, str(" ")))
            users.insert(id);
        users.insert(account_text);
        const str new_users = str_join_set(users, ' ');
        tbl_macs.set(row, col::macs::user, new_users, save::later);
        tbl_macs.set(row, col::macs::vendor, vendor, save::later);
        tbl_macs.set(row, col::macs::model, model, save::later);
        tbl_macs.set(row, col::macs::version, version, save::now);
        update_user2mac(row, old_users, new_users);
    } else {
        for (int row : rows) {
            update_user2mac(row, tbl_macs.get(row, col::macs::user), str());
            tbl_macs.delete_row(row);
        }
        const int row = tbl_macs.new_row(false);
        tbl_macs.set(row, col::macs::adr, mac, save::later);
        tbl_macs.set(row, col::macs::pass, random_id(16), save::later);
        tbl_macs.set(row, col::macs::macpin, pin, save::later);
        tbl_macs.set(row, col::macs::user, account_text, save::later);
        tbl_macs.set(row, col::macs::domain, domain_text, save::later);
        tbl_macs.set(row, col::macs::vendor, vendor, save::later);
        tbl_macs.set(row, col::macs::model, model, save::later);
        tbl_macs.set(row, col::macs::version, version, save::now);
        update_user2mac(row, str(), account_text);
    }
    int minutes = ctrl_read_registry(setting::pnp_duration).to_int();
    if (minutes < 1)
        minutes = 10;
    open_plug_and_play(account, minutes, find_web_session(c).values);
    rps_sync(domain, mac, true);
    if (is_mac_registered(mac))
        resync_phone_by_mac(mac);
    answer_json(c, str("true"));
}

} // namespace

void rest_system_prov_phones(tcp_connection& c, const str& method, const str& body)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method == "GET") {
        list_phones(c);
        return;
    }
    if (method == "POST" || method == "PUT") {
        assign_phone(c, body);
        return;
    }
    answer_unsupported_here(c, "REST: Unsupported call for domain admins");
}
