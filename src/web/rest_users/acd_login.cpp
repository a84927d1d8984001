#include "web/rest_users/acd_login.h"

#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "db/large_table.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/account/permissions.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for login/logout";

int session_account_of(tcp_connection& c)
{
    const auto it = web_sessions.find(c.session_id);
    if (it == web_sessions.end())
        return 0;
    const auto id = it->second.values.find(str("id"));
    return id == it->second.values.end() ? 0 : id->second.to_int();
}

str login_history(int account, int acd, bool manager)
{
    std::vector<str> items;
    if (!is_extension(account))
        return format("%j", format_arg_json_list(items));
    const resultset rows = acd != 0 ? tbl_login.find_all_2col(col::login::e, str(account, 0), col::login::g,
                                                              str(acd, 0))
                                    : tbl_login.find_all(col::login::e, str(account, 0));
    for (int row : rows) {
        const int group = tbl_login.get(row, col::login::g).to_int();
        if (!manager && !acd_is_agent(account, group))
            continue;
        items.push_back(format("{\"time\":%j,\"active\":%j,\"acd\":%j,\"reason\":%j}",
                               format_arg_str(tbl_login.get(row, col::login::t)),
                               format_arg_str(tbl_login.get(row, col::login::a)),
                               format_arg_str(get_account_name(group)),
                               format_arg_str(tbl_login.get(row, col::login::r))));
    }
    return format("%j", format_arg_json_list(items));
}

// True once the change was made, or, for a named ACD, when the agent ended
// in the asked state.
bool change_login(int domain, int account, int acd, bool manager, const str& body)
{
    const json_value request = json_request_body(body);
    const auto login = request.object().find(str("login"));
    if (request.kind != json_object || login == request.object().end() || login->second.kind != json_bool ||
        !is_extension(account))
        return false;
    const bool in = login->second.flag;
    int agent = account;
    if (json_has_string(request, str("extension"))) {
        // Another extension is acted for only with the path account's own
        // "acd" right towards the queue; without it the path account acts
        // for itself, which the caller was allowed to change anyway.
        const int other = find_account(domain, json_get_string(request, str("extension")));
        if (is_extension(other) && check_usage_permission(account, acd, str("acd")))
            agent = other;
    }
    const bool check = !manager;
    if (acd != 0) {
        if (in)
            acd_agent_login(agent, acd, check);
        else
            acd_agent_logout(agent, acd, check);
        return acd_agent_logged_in(agent, acd) == in;
    }
    if (in)
        acd_agent_login_all(agent);
    else
        acd_agent_logout_all(agent, check);
    return true;
}

} // namespace

void rest_acd_login(tcp_connection& c, int domain, int account, const str& method, const str& body,
                    const str& query)
{
    str group;
    get_query_param(query, str("group"), group);
    const int named = group.is_empty() ? 0 : find_account(domain, group);
    const int acd = named != 0 && is_acd(named) ? named : 0;

    bool manager = false;
    // A web session names the asking account; a request with an agent's
    // own Basic credentials asks as that agent.
    int asker = session_account_of(c);
    if (asker == 0)
        asker = basic_extension_account(c, domain);
    if (is_extension(asker)) {
        manager = check_usage_permission(asker, acd, str("acd")) &&
                  get_account_domain(asker) == get_account_domain(account);
        if (!check_account_access(c, asker) || (account != asker && !manager)) {
            http_send_response(c, 403, str("Permission Denied"), str(), str());
            return;
        }
    } else {
        if (!check_domain_admin(c, domain)) {
            http_send_response(c, 403, str("Permission Denied"), str(), str());
            return;
        }
        manager = true;
    }

    if (method.equals("GET")) {
        const bool logged_in = acd != 0 ? acd_agent_logged_in(account, acd) : acd_agent_logged_in_any(account);
        answer_json(c, format("{\"loggedin\":%j,\"account\":%j,\"name\":%j,\"times\":%s}", format_arg_bool(logged_in),
                              format_arg_str(get_account_name(account)), format_arg_str(format_display_name(account)),
                              format_arg_str(login_history(account, acd, manager))));
    } else if (method.equals("POST") || method.equals("PUT")) {
        answer_json(c, str(change_login(domain, account, acd, manager, body) ? "true" : "false"));
    } else {
        answer_unsupported(c, unsupported_line, domain);
    }
}
