#include "web/rest_users/group_rows.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/directory/adrbook_cache.h"

namespace {

str id_text(int id) { return str(id, 0); }

} // namespace

bool group_has_permission(int group, const str& name)
{
    return tbl_group_permissions.find_first_2col(str("ref"), id_text(group), str("name"), name) > 0;
}

bool group_is_wildcard(int group)
{
    return tbl_group_members.find_first_2col(str("ref"), id_text(group), str("user"), str("*")) > 0;
}

void set_group_scope(int domain, int group, const json_value& request)
{
    const str ref = id_text(group);
    tbl_group_access.delete_where(str("ref"), ref);
    if (!json_has_object(request, str("scope"))) {
        tbl_groups.set(group, str("scope"), json_get_string(request, str("scope")), save::now_and_notify);
        return;
    }
    const json_value& scope = json_get_object(request, str("scope"));
    tbl_groups.set(group, str("scope"), json_get_string(scope, str("name")), save::now_and_notify);
    std::set<int> accounts;
    for (const json_value& item : json_get_array(scope, str("accounts")).array()) {
        if (item.kind != json_string)
            continue;
        const int account = find_account(domain, item.text);
        if (account != 0)
            accounts.insert(account);
    }
    for (int account : accounts) {
        const int row = tbl_group_access.new_row(false);
        if (row <= 0)
            continue;
        tbl_group_access.set(row, str("user"), id_text(account), save::later);
        tbl_group_access.set(row, str("ref"), ref, save::now);
    }
}

void set_group_members(int domain, int group, const json_value& request)
{
    const str ref = id_text(group);
    if (json_has_string(request, str("members")) && json_get_string(request, str("members")).equals("*")) {
        tbl_group_members.delete_where(str("ref"), ref);
        const int row = tbl_group_members.new_row(false);
        if (row <= 0)
            return;
        tbl_group_members.set(row, str("user"), str("*"), save::later);
        tbl_group_members.set(row, str("ref"), ref, save::later);
        tbl_group_members.set(row, str("sort"), str("1"), save::now);
        return;
    }
    // Account id to its place in the request's list.
    std::vector<std::pair<int, int>> accepted;
    int next = 0;
    for (const json_value& item : json_get_array(request, str("members")).array()) {
        if (item.kind != json_string)
            continue;
        const int account = find_account(domain, item.text);
        if (account == 0 || !is_extension(account) ||
            std::any_of(accepted.begin(), accepted.end(), [&](const auto& a) { return a.first == account; }))
            continue;
        accepted.emplace_back(account, ++next);
    }
    tbl_group_members.delete_where(str("ref"), ref);
    std::sort(accepted.begin(), accepted.end());
    for (const auto& [account, place] : accepted) {
        const int row = tbl_group_members.new_row(false);
        if (row <= 0)
            continue;
        tbl_group_members.set(row, str("user"), id_text(account), save::later);
        tbl_group_members.set(row, str("ref"), ref, save::later);
        tbl_group_members.set(row, str("sort"), id_text(place), save::now);
    }
}

void set_group_permissions(int group, const json_value& request)
{
    const str ref = id_text(group);
    tbl_group_permissions.delete_where(str("ref"), ref);
    for (const json_value& item : json_get_array(request, str("permissions")).array()) {
        if (item.kind != json_string || item.text.is_empty())
            continue;
        const int row = tbl_group_permissions.new_row(false);
        if (row <= 0)
            continue;
        tbl_group_permissions.set(row, str("name"), item.text, save::later);
        tbl_group_permissions.set(row, str("ref"), ref, save::now);
    }
}

str group_members_json(int group)
{
    std::vector<std::pair<int64_t, int>> members;
    for (int row : tbl_group_members.find_all(str("ref"), id_text(group))) {
        const str user = tbl_group_members.get(row, str("user"));
        if (user.equals("*"))
            return str("\"*\"");
        const int account = user.to_int();
        if (account > 0 && is_extension(account))
            members.emplace_back(tbl_group_members.get(row, str("sort")).to_int(), account);
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<str> names;
    for (const auto& member : members)
        names.push_back(format("%j", format_arg_str(get_account_name(member.second))));
    return format("%j", format_arg_json_list(names));
}

std::set<int> adrbook_group_members(int group)
{
    std::set<int> accounts;
    if (!group_has_permission(group, str("adrbook")))
        return accounts;
    for (int row : tbl_group_members.find_all(str("ref"), id_text(group))) {
        const int account = tbl_group_members.get(row, str("user")).to_int();
        if (account > 0)
            accounts.insert(account);
    }
    return accounts;
}

void refresh_adrbook_members(const std::set<int>& before, const std::set<int>& after)
{
    for (int account : before)
        if (after.count(account) == 0)
            invalidate_adrbook_cache(account);
    for (int account : after)
        if (before.count(account) == 0)
            invalidate_adrbook_cache(account);
}
