#include "web/rest_users/groups.h"

#include <set>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/account/permissions.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"
#include "web/rest_users/group_rows.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for user";

str id_text(int id) { return str(id, 0); }

struct caller {
    int domain = 0;
    int account = 0;
    bool admin = false;
    bool manager = false;
};

bool belongs_to(int group, int domain)
{
    return group > 0 && tbl_groups.row_exists(group) && tbl_groups.get(group, str("domain")).to_int() == domain;
}

bool may_change(const caller& who, int group)
{
    if (who.admin)
        return true;
    if (who.manager && !group_has_permission(group, str("group")))
        return true;
    return who.account != 0 && tbl_groups.get(group, str("owner")).to_int() == who.account;
}

str permissions_json(int group)
{
    std::vector<str> names;
    for (int row : tbl_group_permissions.find_all(str("ref"), id_text(group)))
        names.push_back(format("%j", format_arg_str(tbl_group_permissions.get(row, str("name")))));
    return format("%j", format_arg_json_list(names));
}

str scope_json(int group)
{
    const str scope = tbl_groups.get(group, str("scope"));
    if (!scope.equals("specific") && !scope.equals("except"))
        return format("%j", format_arg_str(scope));
    std::vector<str> names;
    for (int row : tbl_group_access.find_all(str("ref"), id_text(group)))
        names.push_back(
            format("%j", format_arg_str(get_account_name(tbl_group_access.get(row, str("user")).to_int()))));
    return format("{\"name\":%j,\"accounts\":%j}", format_arg_str(scope), format_arg_json_list(names));
}

// The rows name no account in a wildcard group, so a change there reaches
// every view of the domain.
void refresh_wildcard_adrbook(int domain, int group, bool was_wildcard_adrbook)
{
    if (was_wildcard_adrbook || (group_is_wildcard(group) && group_has_permission(group, str("adrbook"))))
        invalidate_domain_adrbook_cache(domain);
}

bool wildcard_adrbook(int group)
{
    return group_is_wildcard(group) && group_has_permission(group, str("adrbook"));
}

void answer_group(tcp_connection& c, const caller& who, int group)
{
    if (!belongs_to(group, who.domain) ||
        !(who.admin || can_access_group(group, who.account) || has_permission(who.account, str("group")))) {
        answer_unsupported(c, unsupported_line, who.domain);
        return;
    }
    answer_json(c, format("{\"name\":%j,\"scope\":%s,\"data\":%j,\"members\":%s,\"permissions\":%s}",
                          format_arg_str(tbl_groups.get(group, str("name"))), format_arg_str(scope_json(group)),
                          format_arg_str(tbl_groups.get(group, str("data"))),
                          format_arg_str(group_members_json(group)), format_arg_str(permissions_json(group))));
}

// The groups listing the member, among those the caller may see as one
// group: another account's personal groups stay hidden.
void answer_member(tcp_connection& c, const caller& who, const str& name)
{
    std::vector<str> items;
    const int member = find_account(who.domain, name);
    if (member != 0) {
        resultset rows = tbl_group_members.find_all(str("user"), id_text(member));
        for (int row : tbl_group_members.find_all(str("user"), str("*")))
            rows.insert(row);
        for (int row : rows) {
            const int group = tbl_group_members.get(row, str("ref")).to_int();
            if (!belongs_to(group, who.domain))
                continue;
            if (!(who.admin || can_access_group(group, who.account) || has_permission(who.account, str("group"))))
                continue;
            items.push_back(format("{\"id\":%d,\"name\":%j,\"data\":%j,\"permissions\":%s}", format_arg_int(group),
                                   format_arg_str(tbl_groups.get(group, str("name"))),
                                   format_arg_str(tbl_groups.get(group, str("data"))),
                                   format_arg_str(permissions_json(group))));
        }
    }
    answer_json(c, format("%j", format_arg_json_list(items)));
}

void answer_scope(tcp_connection& c, const caller& who, const str& permission)
{
    std::vector<str> items;
    if (who.account != 0) {
        for (int group : tbl_groups.find_all(str("domain"), id_text(who.domain))) {
            if (!group_has_permission(group, permission))
                continue;
            const int owner = tbl_groups.get(group, str("owner")).to_int();
            if (owner != who.account && !(owner == 0 && can_access_group(group, who.account)))
                continue;
            items.push_back(format("{\"id\":%d,\"name\":%j,\"data\":%j,\"members\":%s}", format_arg_int(group),
                                   format_arg_str(tbl_groups.get(group, str("name"))),
                                   format_arg_str(tbl_groups.get(group, str("data"))),
                                   format_arg_str(group_members_json(group))));
        }
    }
    answer_json(c, format("%j", format_arg_json_list(items)));
}

void answer_list(tcp_connection& c, const caller& who)
{
    resultset groups;
    for (int group : tbl_groups.find_all(str("domain"), id_text(who.domain))) {
        const bool shared = tbl_groups.get(group, str("owner")).is_empty();
        if (who.admin) {
            if (shared)
                groups.insert(group);
        } else if (who.manager) {
            if (shared && !group_has_permission(group, str("group")))
                groups.insert(group);
        } else if (shared && can_access_group(group, who.account)) {
            groups.insert(group);
        }
    }
    if (!who.admin && who.account != 0)
        for (int group : tbl_groups.find_all(str("owner"), id_text(who.account)))
            if (belongs_to(group, who.domain))
                groups.insert(group);
    std::vector<str> items;
    for (int group : groups) {
        const str ref = id_text(group);
        const str members = group_is_wildcard(group)
                                ? str("\"*\"")
                                : id_text(tbl_group_members.count(str("ref"), ref));
        const bool owner = who.account != 0 && tbl_groups.get(group, str("owner")).equals(id_text(who.account));
        items.push_back(format("{\"id\":%d,\"name\":%j,\"data\":%j,\"permissions\":%s,\"members\":%s,\"owner\":%j,"
                               "\"edit\":%j}",
                               format_arg_int(group), format_arg_str(tbl_groups.get(group, str("name"))),
                               format_arg_str(tbl_groups.get(group, str("data"))),
                               format_arg_str(permissions_json(group)), format_arg_str(members),
                               format_arg_bool(owner), format_arg_bool(owner || who.manager)));
    }
    answer_json(c, format("%j", format_arg_json_list(items)));
}

// Steps shared by a change and a creation: scope, members, permissions.
void write_group(const caller& who, int group, const json_value& request)
{
    if (json_has_string(request, str("scope")) || json_has_object(request, str("scope")))
        set_group_scope(who.domain, group, request);
    if (json_has_array(request, str("members")) || json_has_string(request, str("members")))
        set_group_members(who.domain, group, request);
    if (who.admin && json_has_array(request, str("permissions")))
        set_group_permissions(group, request);
}

void change_group(tcp_connection& c, const caller& who, const json_value& request)
{
    const auto id = request.object().find(str("id"));
    const int group = id->second.number >= 1 && id->second.number <= 2147483647.0 ? int(id->second.number) : 0;
    if (!belongs_to(group, who.domain) || !may_change(who, group)) {
        answer_unsupported(c, unsupported_line, who.domain);
        return;
    }
    const std::set<int> before = adrbook_group_members(group);
    const bool wildcard_before = wildcard_adrbook(group);
    if (json_has_string(request, str("name")))
        tbl_groups.set(group, str("name"), json_get_string(request, str("name")), save::now_and_notify);
    if (json_has_string(request, str("data")))
        tbl_groups.set(group, str("data"), json_get_string(request, str("data")), save::now_and_notify);
    write_group(who, group, request);
    refresh_adrbook_members(before, adrbook_group_members(group));
    refresh_wildcard_adrbook(who.domain, group, wildcard_before);
    answer_json(c, id_text(group));
}

void create_group(tcp_connection& c, const caller& who, const json_value& request)
{
    const int group = tbl_groups.new_row(false);
    if (group <= 0) {
        answer_unsupported(c, unsupported_line, who.domain);
        return;
    }
    tbl_groups.set(group, str("domain"), id_text(who.domain), save::later);
    if (who.manager) {
        if (who.account != 0 && !json_get_bool(request, str("shared")))
            tbl_groups.set(group, str("owner"), id_text(who.account), save::later);
    } else {
        tbl_groups.set(group, str("owner"), id_text(who.account), save::later);
    }
    tbl_groups.set(group, str("name"), json_get_string(request, str("name")), save::later);
    tbl_groups.set(group, str("data"), json_get_string(request, str("data")), save::now_and_notify);
    write_group(who, group, request);
    refresh_adrbook_members(std::set<int>(), adrbook_group_members(group));
    refresh_wildcard_adrbook(who.domain, group, false);
    answer_json(c, id_text(group));
}

void delete_request(tcp_connection& c, const caller& who, const str& query)
{
    str group_text, member_text;
    get_query_params2(query, str("group"), group_text, str("member"), member_text);
    const int group = group_text.to_int();
    if (group_text.is_empty() || !belongs_to(group, who.domain) || !may_change(who, group)) {
        answer_unsupported(c, unsupported_line, who.domain);
        return;
    }
    const str name = tbl_groups.get(group, str("name"));
    if (member_text.is_empty()) {
        PBX_LOG_DOMAIN(fac_general, 6, who.domain, "Delete group %s", format_arg_str(name));
        const std::set<int> before = adrbook_group_members(group);
        const bool wildcard_before = wildcard_adrbook(group);
        delete_group(group);
        refresh_adrbook_members(before, std::set<int>());
        if (wildcard_before)
            invalidate_domain_adrbook_cache(who.domain);
    } else {
        const int member = find_account(who.domain, member_text);
        if (member != 0) {
            if (group_is_wildcard(group)) {
                PBX_LOG_DOMAIN(fac_general, 4, who.domain, "Cannot remove member %s from wildcard group %s",
                               format_arg_str(member_text), format_arg_str(name));
            } else {
                PBX_LOG_DOMAIN(fac_general, 6, who.domain, "Remove member %s from group %s",
                               format_arg_str(member_text), format_arg_str(name));
                const std::set<int> before = adrbook_group_members(group);
                tbl_group_members.delete_where_2col(str("ref"), id_text(group), str("user"), id_text(member));
                refresh_adrbook_members(before, adrbook_group_members(group));
            }
        }
    }
    answer_json(c, str("true"));
}

} // namespace

void rest_user_groups(tcp_connection& c, int domain, int account, const str& method, const str& body,
                      const str& query)
{
    caller who;
    who.domain = domain;
    who.account = account;
    who.admin = check_domain_admin(c, domain);
    if (!who.admin && (account == 0 || !check_account_access(c, account))) {
        http_send_response(c, 403, str("Permission Denied"), str(), str());
        return;
    }
    who.manager = who.admin || (account != 0 && has_permission(account, str("group")));

    if (method.equals("GET")) {
        str group, member, permission, scope;
        get_query_params4(query, str("group"), group, str("member"), member, str("permission"), permission,
                          str("scope"), scope);
        if (!group.is_empty())
            answer_group(c, who, group.to_int());
        else if (!member.is_empty())
            answer_member(c, who, member);
        else if (!permission.is_empty())
            answer_json(c, str(account != 0 && has_permission(account, permission) ? "true" : "false"));
        else if (!scope.is_empty())
            answer_scope(c, who, scope);
        else
            answer_list(c, who);
    } else if (method.equals("POST")) {
        const json_value request = json_request_body(body);
        const auto id = request.object().find(str("id"));
        if (request.kind == json_object && id != request.object().end() && id->second.kind == json_number)
            change_group(c, who, request);
        else if (request.kind == json_object && json_has_string(request, str("name")))
            create_group(c, who, request);
        else
            answer_unsupported(c, unsupported_line, domain);
    } else if (method.equals("DELETE")) {
        delete_request(c, who, query);
    } else {
        answer_unsupported(c, unsupported_line, domain);
    }
}
