#include "pbx/account/permissions.h"

#include <cstring>
#include <string_view>

#include "core/format.h"
#include "core/log.h"
#include "core/str_hash.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"

namespace {

str id_text(int id) { return str(id, 0); }

// Asked for the permissions of every call: the cell is read in place and
// rows are looked up by their numbers' digits, without a text of their own.
int account_domain(int account) { return tbl_users.cell(account, col::users::domain).to_int(); }

bool grants(int group, const str& name)
{
    return tbl_group_permissions.find_first_2col(col::group_permissions::ref, decimal_key(group),
                                                 col::group_permissions::name, name) > 0;
}

bool has_access_row(int group, int account)
{
    return tbl_group_access.find_first_2col(col::group_access::ref, decimal_key(group), col::group_access::user,
                                            decimal_key(account)) > 0;
}

// Usages that confine an extension to calling (hotel rooms, residents).
bool is_restricted_usage(const str& usage) { return usage == "hotel" || usage == "resident"; }

}  // namespace

resultset get_group_members(int group)
{
    resultset members;
    for (int row : tbl_group_members.find_all(col::group_members::ref, id_text(group))) {
        str user = tbl_group_members.get(row, col::group_members::user);
        if (user == "*")
            return find_enabled_accounts_2col("domain", tbl_groups.get(group, col::groups::domain), "type", "extensions");
        int account = user.to_int();
        if (account > 0)
            members.insert(account);
    }
    return members;
}

bool is_group_member(int group, int account)
{
    if (account <= 0)
        return false;
    const decimal_key ref(group);
    if (tbl_group_members.find_first_2col(col::group_members::ref, ref, col::group_members::user, decimal_key(account)) > 0)
        return true;
    if (tbl_group_members.find_first_2col(col::group_members::ref, ref, col::group_members::user, "*") <= 0)
        return false;
    // "*" is every account of the group's own domain; another tenant's
    // account never joins through it.
    const str domain = tbl_groups.get(group, col::groups::domain);
    return !domain.is_empty() && tbl_users.get(account, col::users::domain) == domain;
}

void add_group_member(int group, int account)
{
    if (is_group_member(group, account))
        return;
    int row = tbl_group_members.new_row(true);
    if (row <= 0)
        return;
    tbl_group_members.set(row, "ref", id_text(group), save::later);
    tbl_group_members.set(row, "user", id_text(account), save::now);
}

resultset get_group_access_list(int group)
{
    resultset accounts;
    for (int row : tbl_group_access.find_all(col::group_access::ref, id_text(group))) {
        int account = tbl_group_access.get(row, col::group_access::user).to_int();
        if (account > 0)
            accounts.insert(account);
    }
    return accounts;
}

bool can_access_group(int group, int account)
{
    if (account > 0 && tbl_groups.get(group, col::groups::owner) == id_text(account))
        return true;
    const str scope = tbl_groups.get(group, col::groups::scope);
    if (scope == "public")
        return true;
    if (scope == "specific")
        return has_access_row(group, account);
    if (scope == "except")
        return !has_access_row(group, account);
    return is_group_member(group, account);
}

void delete_group(int group)
{
    const str ref = id_text(group);
    tbl_group_permissions.delete_where("ref", ref);
    tbl_group_members.delete_where("ref", ref);
    // The access rows go too: left behind they would name a group that no
    // longer exists, and a later group on the same row would inherit them.
    tbl_group_access.delete_where("ref", ref);
    tbl_groups.delete_row(group);
}

bool is_default_permission(const str& name)
{
    // Told by the length first: every ring asks for one or two names.
    static constexpr std::string_view defaults[] = {"call", "cell", "blf", "pickup", "web", "app", "ahrec", "page"};
    const size_t n = size_t(name.length());
    for (const std::string_view d : defaults)
        if (n == d.size() && std::memcmp(str_key(name).bytes(), d.data(), n) == 0)
            return true;
    return false;
}

bool domain_has_permission_rule(int domain, const str& name)
{
    if (domain <= 0)
        return false;
    for (int group : tbl_groups.find_all(col::groups::domain, decimal_key(domain)))
        if (grants(group, name))
            return true;
    return false;
}

bool has_permission(int account, const str& name)
{
    const str usage = get_account_setting(account, col::extensions::euse);
    const int domain = account_domain(account);
    if (is_restricted_usage(usage) && name != "call") {
        PBX_LOG_DOMAIN(fac_general, 8, domain, "Extension %s with usage %s has no permission %s",
                       format_arg_str(get_account_name(account)), format_arg_str(usage), format_arg_str(name));
        return false;
    }
    if (domain <= 0)
        return is_default_permission(name);
    // The domain's groups are walked once: a group that grants the
    // permission to the account answers, and one that grants it to others
    // only is the rule that takes the default away.
    bool ruled = false;
    for (int group : tbl_groups.find_all(col::groups::domain, decimal_key(domain))) {
        if (!grants(group, name))
            continue;
        if (is_group_member(group, account))
            return true;
        ruled = true;
    }
    return is_default_permission(name) && !ruled;
}

bool check_usage_permission(int account, int other, const str& name)
{
    const str usage = get_account_setting(account, col::extensions::euse);
    const int domain = account_domain(account);
    if (name == "call" && usage == "hotel" && is_extension(account) && is_extension(other) &&
        account_setting_view(other, col::extensions::euse) == "hotel" && tbl_domains.get(domain, col::domains::room2room) != "true")
        return false;
    if (is_restricted_usage(usage) && name != "call" && name != "page") {
        PBX_LOG_DOMAIN(fac_general, 8, domain, "Extension %s with usage %s has no permission %s to %s",
                       format_arg_str(get_account_name(account)), format_arg_str(usage), format_arg_str(name),
                       format_arg_str(get_account_name(other)));
        return false;
    }
    bool in_granting_group = false;
    const resultset groups = domain > 0 ? tbl_groups.find_all(col::groups::domain, id_text(domain)) : resultset();
    for (int group : groups) {
        if (!grants(group, name) || !is_group_member(group, account))
            continue;
        in_granting_group = true;
        const str scope = tbl_groups.get(group, col::groups::scope);
        if (scope == "public")
            return true;
        if (scope == "specific") {
            if (has_access_row(group, other))
                return true;
        } else if (scope == "except") {
            if (!has_access_row(group, other))
                return true;
        } else if (is_group_member(group, other)) {
            return true;
        }
    }
    return is_default_permission(name) && !in_granting_group;
}

bool has_general_permission(int account, const str& name)
{
    const str usage = get_account_setting(account, col::extensions::euse);
    const int domain = account_domain(account);
    if (is_restricted_usage(usage)) {
        PBX_LOG_DOMAIN(fac_general, 8, domain, "Extension %s with usage %s has no general permission %s",
                       format_arg_str(get_account_name(account)), format_arg_str(usage), format_arg_str(name));
        return false;
    }
    if (domain <= 0)
        return false;
    for (int group : tbl_groups.find_all(col::groups::domain, id_text(domain)))
        if (grants(group, name) && is_group_member(group, account) && tbl_groups.get(group, col::groups::scope) == "public")
            return true;
    return false;
}
