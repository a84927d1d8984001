#include "web/rest_users/acd_watch.h"

#include <set>
#include <vector>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_statistics.h"
#include "pbx/account/permissions.h"
#include "pbx/locale/timezones.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

str id_text(int id) { return str(id, 0); }

void refuse(tcp_connection& c) { http_send_response(c, 403, str("Permission Denied"), str(), str()); }

bool may_watch(int account, int acd)
{
    return acd_is_agent(account, acd) || check_usage_permission(account, acd, str("acd"));
}

str groups_json(int account, const resultset& acds, bool from_settings)
{
    std::vector<str> items;
    for (int acd : acds) {
        if (!may_watch(account, acd))
            continue;
        const str display = from_settings
                                ? get_account_setting(acd, "display")
                                : tbl_acds.get(tbl_users.get(acd, col::users::id).to_int(), str("display"));
        items.push_back(format("{\"display\":%j,\"name\":%j}", format_arg_str(display),
                               format_arg_str(get_account_name(acd))));
    }
    return format("%j", format_arg_json_list(items));
}

str agents_json(int domain, int acd)
{
    std::vector<str> agents, managers;
    if (acd != 0 && is_acd(acd)) {
        for (int agent : acd_all_agents(domain, acd))
            agents.push_back(format("{\"account\":%j,\"login\":%j,\"name\":%j}",
                                    format_arg_str(get_account_name(agent)),
                                    format_arg_bool(acd_agent_logged_in(agent, acd)),
                                    format_arg_str(format_display_name(agent))));
        for (int extension : find_enabled_accounts_2col(col::users::domain, id_text(domain), col::users::type,
                                                        str("extensions")))
            if (check_usage_permission(extension, acd, str("acd")))
                managers.push_back(format("%j", format_arg_str(get_account_name(extension))));
    }
    return format("{\"agents\":%j,\"managers\":%j}", format_arg_json_list(agents), format_arg_json_list(managers));
}

str wait_json(int acd)
{
    int64_t wait = 0, waiting = 0;
    if (acd != 0 && is_acd(acd)) {
        wait = acd_estimate_waiting_time(acd, time_ms::now());
        waiting = int64_t(acd_waiting_callers(acd).size());
    }
    return format("{\"waittime\":%d,\"waiting\":%d}", format_arg_int64(wait), format_arg_int64(waiting));
}

str statistics_for(int domain, const std::set<int>& acds, const str& zone)
{
    const time_ms now = time_ms::now();
    const wallboard_day day = wallboard_day_of(zone, now);
    resultset rows;
    for (const int acd : acds)
        rows.insert(acd);
    return acd_statistics_json(domain, rows, day.today, now, day.start, day.end);
}

} // namespace

wallboard_day wallboard_day_of(const str& zone, time_ms now)
{
    const local_time local = get_localtime3(int64_t(now.seconds()), zone);
    const int64_t start = get_time(zone, local.year, local.month, local.day, 0, 0, 0);
    wallboard_day day;
    day.today = format("%04d%02d%02d", format_arg_int(local.year), format_arg_int(local.month),
                       format_arg_int(local.day));
    day.start = time_ms(uint64_t(start > 0 ? start : 0) * 1000);
    day.end = time_ms((uint64_t(start > 0 ? start : 0) + 86400) * 1000);
    return day;
}

void rest_user_acdinfo(tcp_connection& c, int account, const str& method, const str&, const str& query)
{
    if (!check_account_access(c, account)) {
        refuse(c);
        return;
    }
    const int domain = get_account_domain(account);
    if (!method.equals("GET")) {
        answer_unsupported(c, "REST: Unsupported call for ACD info", domain);
        return;
    }
    str info, group;
    get_query_params2(query, str("info"), info, str("group"), group);
    if (info.equals("groups")) {
        answer_json(c, groups_json(account, find_enabled_accounts_2col(col::users::domain, id_text(domain),
                                                                        col::users::type, str("acds")),
                                   true));
    } else if (info.equals("agents") && !group.is_empty()) {
        answer_json(c, agents_json(domain, find_account(domain, group)));
    } else if (info.equals("wait") && !group.is_empty()) {
        answer_json(c, wait_json(find_account(domain, group)));
    } else if (!hooks::script_acd_info(c.id, account, domain, query)) {
        // Nobody else will answer: the request must not hang until its
        // connection times out.
        answer_unsupported(c, "REST: Unsupported call for ACD info", domain);
    }
}

void rest_user_acdcalls(tcp_connection& c, int account, const str& method, const str&, const str& query)
{
    str name;
    get_query_param(query, str("acd"), name);
    const int domain = get_account_domain(account);
    const int acd = name.is_empty() ? 0 : find_account(domain, name);
    if (!check_acd_access(c, account, acd)) {
        refuse(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported(c, "REST: Unsupported call for ACD status", domain);
        return;
    }
    answer_json(c, acd_calls_json(acd));
}

void rest_user_wallboard(tcp_connection& c, int account, const str& method, const str& x, const str&)
{
    if (!check_account_access(c, account)) {
        refuse(c);
        return;
    }
    const int domain = get_account_domain(account);
    if (!method.equals("GET")) {
        answer_unsupported(c, "REST: Unsupported call for domain admins", domain);
        return;
    }
    if (x.is_empty()) {
        answer_json(c, groups_json(account,
                                   tbl_users.find_all_2col(col::users::domain, id_text(domain), col::users::type,
                                                           str("acds")),
                                   false));
        return;
    }
    std::set<int> acds;
    int from = 0;
    for (int i = 0; i <= x.length(); i++) {
        if (i < x.length() && x.at(i) != ',')
            continue;
        if (i > from) {
            const int acd = find_account(domain, x.substr(from, i - from));
            if (acd != 0 && is_acd(acd) && may_watch(account, acd))
                acds.insert(acd);
        }
        from = i + 1;
    }
    if (acds.empty()) {
        answer_unsupported(c, "REST: Unsupported call for domain admins", domain);
        return;
    }
    answer_json(c, statistics_for(domain, acds, get_user_timezone_in_domain(domain, account)));
}

void rest_acd_wallboard(tcp_connection& c, int acd, const str& method)
{
    const int domain = get_account_domain(acd);
    if (!check_domain_admin(c, domain)) {
        refuse(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported(c, "REST: Unsupported call", domain);
        return;
    }
    answer_json(c, statistics_for(domain, {acd}, get_user_timezone_in_domain(domain, acd)));
}
