// rest/system/location, rest/domain/<D>/locations and rest/domain/<D>/location:
// the postal addresses where a domain's phones stand, the domain's default
// and each extension's own, passed on to the emergency-location script. A
// domain sees and hands out only its own locations: an id of another
// domain is refused, and an extension whose stored location belongs to
// another domain shows none. Main thread, ctrl_run_mutex held.
#include "core/clock.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/json.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const domain_unsupported = "REST: Unsupported call for domain admins";

// The address columns a POST may write, in the order of the list entry.
const str* const address_columns[] = {&col::locations::name,  &col::locations::comment, &col::locations::street,
                                      &col::locations::apartment, &col::locations::city, &col::locations::state,
                                      &col::locations::zip,   &col::locations::country, &col::locations::latitude,
                                      &col::locations::longitude};

bool is_location_of(int location, int domain)
{
    return location > 0 && tbl_locations.row_exists(location) &&
           tbl_locations.get(location, col::locations::domain).to_int() == domain;
}

str loc(int location, const str& column)
{
    return tbl_locations.get(location, column);
}

uint64_t stamp(int location)
{
    return uint64_t(loc(location, col::locations::timestamp).to_int64());
}

str locations_list(int domain)
{
    const int default_location = tbl_domains.get(domain, col::domains::default_location).to_int();
    str out("[");
    bool first = true;
    for (int id : tbl_locations.find_all(col::locations::domain, str(domain, 0))) {
        // The one account of the domain that stands there, if only one does.
        int holder = 0, holders = 0;
        for (int account : tbl_users.find_all(col::users::location, str(id, 0))) {
            if (get_account_domain(account) != domain)
                continue;
            holder = account;
            holders++;
        }
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"id\":\"%d\",\"name\":%j,\"user\":%j,\"comment\":%j,\"street\":%j,\"apartment\":%j,"
                          "\"city\":%j,\"state\":%j,\"zip\":%j,\"country\":%j,\"latitude\":%j,\"longitude\":%j,"
                          "\"timestamp\":%d,\"active\":%s}",
                          format_arg_int(id), format_arg_str(loc(id, col::locations::name)),
                          format_arg_str(holders == 1 ? get_account_name(holder) : str()),
                          format_arg_str(loc(id, col::locations::comment)),
                          format_arg_str(loc(id, col::locations::street)),
                          format_arg_str(loc(id, col::locations::apartment)),
                          format_arg_str(loc(id, col::locations::city)), format_arg_str(loc(id, col::locations::state)),
                          format_arg_str(loc(id, col::locations::zip)),
                          format_arg_str(loc(id, col::locations::country)),
                          format_arg_str(loc(id, col::locations::latitude)),
                          format_arg_str(loc(id, col::locations::longitude)), format_arg_uint64(stamp(id)),
                          format_arg_cstr(id == default_location ? "true" : "false")));
    }
    out.append_char(']');
    return out;
}

str extension_list(int domain)
{
    const resultset locations = tbl_locations.find_all(col::locations::domain, str(domain, 0));
    str options;
    for (int id : locations) {
        if (!options.is_empty())
            options.append_char(',');
        options.append(format("{\"id\":%j,\"name\":%j}", format_arg_str(str(id, 0)),
                              format_arg_str(loc(id, col::locations::name))));
    }
    const int default_location = tbl_domains.get(domain, col::domains::default_location).to_int();
    str out("[");
    bool first = true;
    for (int account : tbl_users.find_all_2col(col::users::domain, str(domain, 0), col::users::type,
                                               str("extensions"))) {
        int id = tbl_users.get(account, col::users::location).to_int();
        if (id == 0)
            id = default_location;
        // Only the domain's own locations are shown.
        const int shown = is_location_of(id, domain) ? id : 0;
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"user\":%j,\"options\":[%s],\"locid\":%j,\"locname\":%j,\"comment\":%j,\"street\":%j,"
                          "\"apartment\":%j,\"city\":%j,\"state\":%j,\"country\":%j,\"latitude\":%j,"
                          "\"longitude\":%j,\"timestamp\":%d}",
                          format_arg_str(get_account_name(account)), format_arg_str(options),
                          format_arg_str(str(id, 0)), format_arg_str(loc(shown, col::locations::name)),
                          format_arg_str(loc(shown, col::locations::comment)),
                          format_arg_str(loc(shown, col::locations::street)),
                          format_arg_str(loc(shown, col::locations::apartment)),
                          format_arg_str(loc(shown, col::locations::city)),
                          format_arg_str(loc(shown, col::locations::state)),
                          format_arg_str(loc(shown, col::locations::country)),
                          format_arg_str(loc(shown, col::locations::latitude)),
                          format_arg_str(loc(shown, col::locations::longitude)),
                          format_arg_uint64(shown ? stamp(shown) : 0)));
    }
    out.append_char(']');
    return out;
}

// False when the id names no location of the domain (nothing changed).
bool change_location(int domain, const str& id_text, const json_value& request)
{
    int id = 0;
    if (id_text.is_empty()) {
        id = tbl_locations.new_row(false);
        if (id == 0)
            return false;
        tbl_locations.set(id, col::locations::domain, str(domain, 0), save::later);
    } else {
        id = id_text.to_int();
        if (!id_text.is_integer() || !is_location_of(id, domain))
            return false;
    }
    for (const str* column : address_columns)
        if (json_has_string(request, *column))
            tbl_locations.set(id, *column, json_get_string(request, *column), save::later);
    tbl_locations.set(id, col::locations::timestamp, str(int64_t(time_seconds()), 0), save::now);
    if (json_get_string(request, str("active")).equals("true"))
        tbl_domains.set(domain, col::domains::default_location, str(id, 0), save::now);
    hooks::script_location_change(domain, str("add"), id);
    return true;
}

} // namespace

void rest_system_location(tcp_connection& c, const str& method, const str&, const str& query)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    str sync;
    get_query_param(query, str("sync"), sync);
    if (!method.equals("GET") || sync.is_empty()) {
        answer_unsupported(c, "REST: Unsupported call for system admins", 0);
        return;
    }
    hooks::script_eani_sync();
    answer_json(c, str("true"));
}

void rest_domain_locations(tcp_connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    str id;
    get_query_param(query, str("id"), id);
    if (method.equals("GET") && domain > 0) {
        answer_json(c, locations_list(domain));
        return;
    }
    if (method.equals("POST") && domain > 0) {
        const json_value request = json_request_body(body);
        if (request.kind != json_object || !change_location(domain, id, request)) {
            answer_unsupported(c, domain_unsupported, domain);
            return;
        }
        answer_json(c, str("true"));
        return;
    }
    if (method.equals("DELETE") && domain > 0) {
        const int location = id.is_integer() ? id.to_int() : 0;
        if (!is_location_of(location, domain)) {
            answer_unsupported(c, domain_unsupported, domain);
            return;
        }
        hooks::script_location_change(domain, str("delete"), location);
        tbl_locations.delete_row(location);
        answer_json(c, str("true"));
        return;
    }
    answer_unsupported(c, domain_unsupported, domain);
}

void rest_domain_location(tcp_connection& c, int domain, const str& method, const str& body)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET") && domain > 0) {
        answer_json(c, extension_list(domain));
        return;
    }
    if ((method.equals("POST") || method.equals("PUT")) && domain > 0) {
        const json_value request = json_request_body(body);
        const int alias = tbl_user_alias.find_first_2col(col::user_alias::domain, str(domain, 0), col::user_alias::name,
                                                         json_get_string(request, str("user")));
        const int account = alias != 0 ? tbl_user_alias.get(alias, col::user_alias::user).to_int() : 0;
        // "" or "0" takes the extension back to the domain's default.
        const str location = json_get_string(request, str("loc"));
        const bool none = location.is_empty() || location.equals("0");
        if (account <= 0 || !tbl_users.row_exists(account) || (!none && !(location.is_integer() && is_location_of(location.to_int(), domain)))) {
            answer_unsupported(c, domain_unsupported, domain);
            return;
        }
        tbl_users.set(account, col::users::location, location, save::now);
        answer_json(c, str("{}"));
        hooks::script_location_change(domain, str("assign"), account);
        return;
    }
    answer_unsupported(c, domain_unsupported, domain);
}
