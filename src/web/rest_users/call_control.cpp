#include "web/rest_users/call_control.h"

#include <set>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/call/call_rows.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/park/orbit_call.h"
#include "pbx/account/permissions.h"
#include "pbx/registrar/registrar_contacts.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"
#include "web/rest_users/notify_app_cache.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for user";

int own_leg(int call, int account)
{
    return tbl_legs.find_first_2col(col::legs::ref, str(call, 0), col::legs::ext, str(account, 0));
}

bool call_of_domain(int call, int domain)
{
    return call > 0 && tbl_cobjs.row_exists(call) && domain > 0 &&
           tbl_cobjs.get(call, col::cobjs::domain).to_int() == domain;
}

str domain_call_filter(int account, int domain)
{
    str filter = get_account_setting(account, "appcalls");
    if (filter.is_empty())
        filter = tbl_domains.get(domain, col::domains::appcalls);
    if (filter.is_empty())
        filter = ctrl_read_registry(setting::appcalls);
    return filter;
}

str code_for(int domain, const str& column, int account)
{
    const str code = tbl_domains.get(domain, column);
    return code.is_empty() ? str() : code + get_account_name(account);
}

str permissions_json(int account, int call, int domain)
{
    str barge, listen, teach, pickup, connect;
    for (int leg : tbl_legs.find_all(col::legs::ref, str(call, 0))) {
        const int other = tbl_legs.get(leg, col::legs::ext).to_int();
        if (other == 0)
            continue;
        if (barge.is_empty() && check_usage_permission(account, other, str("barge")))
            barge = code_for(domain, col::domains::code_barge, other);
        if (listen.is_empty() && check_usage_permission(account, other, str("listen")))
            listen = code_for(domain, col::domains::code_listen, other);
        if (teach.is_empty() && check_usage_permission(account, other, str("teach")))
            teach = code_for(domain, col::domains::code_teach, other);
        if (can_pickup_account(other, account)) {
            const str code = code_for(domain, col::domains::code_pickup, other);
            if (!code.is_empty())
                pickup = code;
        }
    }
    if (tbl_cobjs.get(call, col::cobjs::type).equals("acd")) {
        const int acd = tbl_cobjs.get(call, col::cobjs::iu).to_int();
        const str code = tbl_domains.get(domain, col::domains::code_connect);
        if (is_acd(acd) && (acd_is_agent(account, acd) || check_usage_permission(account, acd, str("acd"))) &&
            !code.is_empty())
            connect = code + tbl_cobjs.get(call, col::cobjs::leg);
    }
    return format(",\"permissions\":{\"barge\":%j,\"listen\":%j,\"teach\":%j,\"pickup\":%j,\"connect\":%j,"
                  "\"hangup\":%j}",
                  format_arg_str(barge), format_arg_str(listen), format_arg_str(teach), format_arg_str(pickup),
                  format_arg_str(connect), format_arg_bool(can_hangup_call(account, call)));
}

void answer_unsupported_user(tcp_connection& c, int domain)
{
    answer_unsupported(c, unsupported_line, domain);
}

void get_calls(tcp_connection& c, int account, int domain, const str& query)
{
    str type, id;
    get_query_params2(query, str("type"), type, str("id"), id);
    std::set<int> calls;
    if (type.equals("domain")) {
        const str filter = domain_call_filter(account, domain);
        for (int call : tbl_cobjs.find_all_2col(col::cobjs::domain, str(domain, 0), col::cobjs::nolog, str()))
            if (app_call_visible(call, account, filter))
                calls.insert(call);
    } else if (!id.is_empty()) {
        // Only a call of the user's domain, and one the user takes part in
        // or the domain list would show.
        const int call = id.to_int();
        if (call != 0 && call_of_domain(call, domain) &&
            (own_leg(call, account) != 0 ||
             (tbl_cobjs.get(call, col::cobjs::nolog).is_empty() &&
              app_call_visible(call, account, domain_call_filter(account, domain)))))
            calls.insert(call);
    } else {
        for (int leg : tbl_legs.find_all(col::legs::ext, str(account, 0)))
            calls.insert(tbl_legs.get(leg, col::legs::ref).to_int());
    }
    if (!id.is_empty()) {
        answer_json(c, calls.empty() ? str("[]") : user_call_json(account, *calls.begin(), true));
        return;
    }
    std::vector<str> items;
    for (int call : calls)
        items.push_back(user_call_json(account, call, false));
    answer_json(c, format("%j", format_arg_json_list(items)));
}

void post_call(tcp_connection& c, int account, int domain, const str& body)
{
    const json_value request = json_request_body(body);
    if (json_has_string(request, str("park")) && json_has_string(request, str("id"))) {
        const int orbit = find_account(domain, json_get_string(request, str("park")));
        const int leg = tbl_legs.find_first(col::legs::cid, json_get_string(request, str("id")));
        const int call = leg == 0 ? 0 : tbl_legs.get(leg, col::legs::ref).to_int();
        const int mine = call == 0 ? 0 : own_leg(call, account);
        bool parked = false;
        if (is_orbit(orbit) && call_of_domain(call, domain) && mine != 0 &&
            tbl_cobjs.find_first(col::cobjs::iu, str(orbit, 0)) == 0) {
            const int target = find_other_active_leg(call, mine);
            if (target != 0) {
                park_call_in_orbit(domain, account, call, target, 0, orbit, false);
                calculate_dialog_state(orbit);
                parked = true;
            }
        }
        answer_json(c, str(parked ? "true" : "false"));
        return;
    }
    if (!json_has_string(request, str("cmc"))) {
        answer_unsupported_user(c, domain);
        return;
    }
    const str cmc = json_get_string(request, str("cmc"));
    const str id = json_get_string(request, str("id"));
    if (!id.is_empty()) {
        const int call = tbl_cobjs.find_first(col::cobjs::id, id);
        if (call != 0) {
            if (call_of_domain(call, domain) && own_leg(call, account) != 0)
                tbl_cobjs.set(call, col::cobjs::cmc, cmc, save::now_and_notify);
        } else {
            for (int row : tbl_cdre.find_all_3col(col::cdre::cid, id, col::cdre::u, str(account, 0), col::cdre::dl,
                                                  str()))
                tbl_cdre.set(row, col::cdre::cmc, cmc, true);
        }
        answer_json(c, str("true"));
        return;
    }
    const int call = json_get_int(request, str("id"));
    if (call > 0 && call_of_domain(call, domain) && own_leg(call, account) != 0) {
        tbl_cobjs.set(call, col::cobjs::cmc, cmc, save::now_and_notify);
        answer_json(c, str("true"));
        return;
    }
    answer_unsupported_user(c, domain);
}

} // namespace

bool can_hangup_call(int account, int call)
{
    if (!is_extension(account))
        return false;
    if (own_leg(call, account) != 0)
        return true;
    return tbl_cobjs.get(call, col::cobjs::type).equals("acd") && call_of_domain(call, get_account_domain(account)) &&
           check_usage_permission(account, tbl_cobjs.get(call, col::cobjs::iu).to_int(), str("acd"));
}

str user_call_json(int account, int call, bool with_permissions)
{
    const int leg = own_leg(call, account);
    const int other = find_other_active_leg(call, 0);
    return format("{\"id\":%j,\"id2\":%j,\"type\":%j,\"from\":%j,\"to\":%j,\"start\":%j,\"connect\":%j,"
                  "\"inbound\":%j,\"hold\":%j,\"cmc\":%j,\"state\":%j%s}",
                  format_arg_str(tbl_cobjs.get(call, col::cobjs::id)),
                  format_arg_str(other == 0 ? str() : tbl_legs.get(other, col::legs::cid)),
                  format_arg_str(tbl_cobjs.get(call, col::cobjs::type)),
                  format_arg_str(tbl_cobjs.get(call, col::cobjs::from)),
                  format_arg_str(tbl_cobjs.get(call, col::cobjs::to)),
                  format_arg_str(tbl_cobjs.get(call, col::cobjs::t0)),
                  format_arg_str(tbl_cobjs.get(call, col::cobjs::t1)),
                  format_arg_bool(leg != 0 && tbl_legs.get(leg, col::legs::inbound).equals("true")),
                  format_arg_bool(leg != 0 && tbl_legs.get(leg, col::legs::state).equals("holding")),
                  format_arg_str(tbl_cobjs.get(call, col::cobjs::cmc)),
                  format_arg_str(leg == 0 ? str() : tbl_legs.get(leg, col::legs::state)),
                  format_arg_str(with_permissions ? permissions_json(account, call, get_account_domain(account))
                                                  : str()));
}

void rest_user_calls(tcp_connection& c, int account, const str& method, const str& body, const str& query)
{
    if (!check_account_access(c, account)) {
        answer_forbidden_plain(c);
        return;
    }
    const int domain = get_account_domain(account);
    if (method.equals("GET")) {
        get_calls(c, account, domain, query);
    } else if (method.equals("POST")) {
        post_call(c, account, domain, body);
    } else if (method.equals("DELETE")) {
        str id;
        get_query_param(query, str("id"), id);
        const int call = id.to_int();
        bool done = false;
        if (call_of_domain(call, domain) && can_hangup_call(account, call)) {
            hangup_call(call, 486, str("Busy Here"), false);
            done = true;
        }
        answer_json(c, str(done ? "true" : "false"));
    } else {
        answer_unsupported_user(c, domain);
    }
}
