#include "web/rest_users/account_list.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/account/permissions.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"
#include "web/rest_users/notify_app_cache.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for user";

std::set<int> accounts_with_pictures(int domain)
{
    std::set<int> marked;
    for (int row : tbl_images.find_all(col::images::domain, str(domain, 0)))
        if (tbl_images.get(row, col::images::category).equals("picture") &&
            tbl_images.get(row, col::images::resolution).equals("150x150"))
            marked.insert(tbl_images.get(row, col::images::user).to_int());
    return marked;
}

str visibility_policy(int account, int domain)
{
    str policy = get_account_setting(account, "appexts");
    if (policy.is_empty())
        policy = tbl_domains.get(domain, col::domains::appexts);
    if (policy.is_empty())
        policy = ctrl_read_registry(setting::appexts);
    return policy;
}

std::set<int> select_accounts(int account, int domain, const str& policy, const str& type)
{
    std::set<int> selected;
    const str d(domain, 0);
    auto keep = [&](int row) {
        if (row > 0 && tbl_users.get(row, col::users::domain).to_int() == domain &&
            (type.is_empty() || tbl_users.get(row, col::users::type).equals(type)))
            selected.insert(row);
    };
    if (policy.equals("department") || policy.equals("building")) {
        const str column = policy.equals("department") ? col::users::department : col::users::building;
        for (int row : tbl_users.find_all_2col(col::users::domain, d, column, tbl_users.get(account, column)))
            keep(row);
    } else if (policy.left(5).equals("list:")) {
        const str items = policy.substr_from(5);
        int start = 0;
        while (start < items.length()) {
            int end = start;
            while (end < items.length() && items.at(end) != ' ')
                end++;
            const str item = items.substr(start, end - start);
            start = end + 1;
            if (item.is_empty())
                continue;
            if (item.at(item.length() - 1) == '*') {
                const str prefix = item.left(item.length() - 1);
                for (int alias : tbl_user_alias.find_all(col::user_alias::domain, d))
                    if (tbl_user_alias.get(alias, col::user_alias::name).left(prefix.length()).equals(prefix))
                        keep(tbl_user_alias.get(alias, col::user_alias::user).to_int());
            } else {
                keep(find_account(domain, item));
            }
        }
    } else {
        for (int row : tbl_users.find_all(col::users::domain, d))
            keep(row);
    }
    return selected;
}

// Numeric names by their value, then the other names by their bytes
// (lower-cased), numbered after the highest numeric name.
std::multimap<int, int> display_order(const std::set<int>& accounts)
{
    std::multimap<int, int> order;
    std::map<str, std::vector<int>> named;
    int highest = 0;
    for (int account : accounts) {
        const str name = get_account_name(account).to_lower();
        const int value = name.to_int();
        if (value != 0 || name.equals("0")) {
            order.emplace(value, account);
            if (value > highest)
                highest = value;
        } else {
            named[name].push_back(account);
        }
    }
    int number = 0;
    for (const auto& [name, ids] : named) {
        number++;
        for (int account : ids)
            order.emplace(highest + number, account);
    }
    return order;
}

str alias_list(int account)
{
    std::string out;
    for (int row : tbl_user_alias.find_all(col::user_alias::user, str(account, 0))) {
        if (!out.empty())
            out += ',';
        const str item = format("%j", format_arg_str(tbl_user_alias.get(row, col::user_alias::name)));
        out.append(item.data(), size_t(item.length()));
    }
    return str(out.data(), int(out.size()));
}

str ani_list(int domain, int account)
{
    const str list = tbl_users.get(account, col::users::ani);
    std::string out;
    int start = 0;
    while (start < list.length()) {
        int end = start;
        while (end < list.length() && list.at(end) != ' ')
            end++;
        str item = list.substr(start, end - start);
        start = end + 1;
        if (item.is_empty())
            continue;
        const int colon = item.find_char(':');
        if (colon >= 0)
            item = item.left(colon);
        if (!out.empty())
            out += ',';
        const str text = format("%j", format_arg_str(normalize_dialed_number(domain, item)));
        out.append(text.data(), size_t(text.length()));
    }
    return str(out.data(), int(out.size()));
}

// The accounts with an open WebSocket channel, gathered once per answer
// rather than by a walk of every connection per entry.
std::set<int> accounts_with_websocket()
{
    std::set<int> open;
    for (const auto& [id, connection] : connection_map)
        if (connection.kind == connection_websocket)
            open.insert(connection.account_id);
    return open;
}

bool is_on_call(int account)
{
    return tbl_legs.count(col::legs::ext, str(account, 0)) > 0;
}

bool is_registered(int account)
{
    for (int row : tbl_registrations.find_all(col::registrations::tuser, str(account, 0)))
        if (tbl_registrations.get(row, col::registrations::event).is_empty())
            return true;
    return false;
}

bool has_message_waiting(int account)
{
    const str indicator = get_account_setting(account, "vm_indicator");
    const int slash = indicator.find_char('/');
    return (slash >= 0 ? indicator.left(slash) : indicator).to_int() != 0 && has_permission(account, str("mwi"));
}

str account_json(int domain, int requester, int account, const std::set<int>& pictures,
                 const std::set<int>& websockets)
{
    const str type = tbl_users.get(account, col::users::type);
    const bool icon = pictures.count(account) > 0;
    const str department = tbl_users.get(account, col::users::department);
    const str building = tbl_users.get(account, col::users::building);
    if (!type.equals("extensions"))
        return format("{\"type\":%j,\"name\":%j,\"alias\":[%s],\"ani\":[%s],\"displayname\":%j,\"icon\":%s,"
                      "\"department\":%j,\"building\":%j}",
                      format_arg_str(type), format_arg_str(get_account_name(account)),
                      format_arg_str(alias_list(account)), format_arg_str(ani_list(domain, account)),
                      format_arg_str(format_display_name(account)), format_arg_cstr(icon ? "true" : "false"),
                      format_arg_str(department), format_arg_str(building));
    auto flag = [](bool value) { return value ? "true" : "false"; };
    return format("{\"type\":\"extensions\",\"name\":%j,\"alias\":[%s],\"ani\":[%s],\"displayname\":%j,\"icon\":%s,"
                  "\"dnd\":%s,\"dnd_reason\":%j,\"dnd_cust_reason\":\"\",\"chatstatus\":%j,\"connected\":%s,"
                  "\"department\":%j,\"building\":%j,\"position\":%j,\"registered\":%s,\"mwi\":%s}",
                  format_arg_str(get_account_name(account)), format_arg_str(alias_list(account)),
                  format_arg_str(ani_list(domain, account)), format_arg_str(format_display_name(account)),
                  format_arg_cstr(flag(icon)), format_arg_cstr(flag(is_dnd_active(account, requester))),
                  format_arg_str(get_account_setting(account, "dnd_reason")),
                  format_arg_str(str(websockets.count(account) > 0 ? "online" : "")), format_arg_cstr(flag(is_on_call(account))),
                  format_arg_str(department), format_arg_str(building),
                  format_arg_str(get_account_setting(account, "position")),
                  format_arg_cstr(flag(is_registered(account))), format_arg_cstr(flag(has_message_waiting(account))));
}

// The visible accounts of a policy in display order, kept while neither
// "users" nor "user_alias" changed: everything the selection reads lies in
// those two tables (domain, type, department, building, disabled, visible,
// names), so a page of a long list costs its own entries only, not a walk
// and sort of the whole domain. Keyed by everything else the selection
// depends on: domain, policy text, type and, for the department and
// building policies, the requester's value.
struct visible_accounts {
    bool built = false;
    uint64_t users_generation = 0;
    uint64_t aliases_generation = 0;
    size_t selected = 0;  // before the disabled and invisible are dropped
    std::vector<int> order;  // the ids by display order
    // Shared with the notification cache of every connection shown this
    // version; a rebuild makes a new set and leaves those untouched.
    account_listing shown;
};

std::map<std::vector<str>, visible_accounts> visible_cache;

const visible_accounts& visible_in_order(int account, int domain, const str& policy, const str& type)
{
    str value;
    if (policy.equals("department") || policy.equals("building"))
        value = tbl_users.get(account, policy.equals("department") ? col::users::department : col::users::building);
    visible_accounts& entry = visible_cache[{str(domain, 0), policy, type, value}];
    if (entry.built && entry.users_generation == tbl_users.generation() &&
        entry.aliases_generation == tbl_user_alias.generation())
        return entry;
    std::set<int> selected = select_accounts(account, domain, policy, type);
    entry.selected = selected.size();
    for (auto it = selected.begin(); it != selected.end();) {
        if (tbl_users.get(*it, col::users::disabled).equals("true") ||
            tbl_users.get(*it, col::users::visible).equals("false"))
            it = selected.erase(it);
        else
            ++it;
    }
    entry.order.clear();
    entry.order.reserve(selected.size());
    for (const auto& [key, id] : display_order(selected))
        entry.order.push_back(id);
    entry.shown = std::make_shared<const std::set<int>>(std::move(selected));
    entry.users_generation = tbl_users.generation();
    entry.aliases_generation = tbl_user_alias.generation();
    entry.built = true;
    return entry;
}

// Every in-memory table's change count added up: the counts only grow, so
// the sum is the same only while no table changed.
uint64_t tables_generation()
{
    uint64_t sum = 0;
    auto add = [&sum](auto& t) {
        if constexpr (std::is_same_v<std::decay_t<decltype(t)>, table>)
            sum += t.generation();
    };
#define TABLE(t, kind, flags, setting) add(tbl_##t);
#define COL(t, id, text, flags)
#define END(t)
#include "db/schema_tables.inc"
#undef TABLE
#undef COL
#undef END
    return sum;
}

// The text of a page of the visible list, kept while nothing it was made
// from changed: every entry is read from tables (any change of any table
// drops it), from the name format setting and from which accounts have a
// WebSocket channel open, all compared before the text is reused. Keyed by
// the requester (its permissions decide "dnd"), the kept list and the
// positions.
struct page_text {
    uint64_t tables = 0;
    str name_format;
    std::set<int> websockets;
    str body;
};

using page_key = std::tuple<int, const visible_accounts*, int64_t, int64_t>;
std::map<page_key, page_text> page_cache;
// Past this many kept pages the cache starts again rather than grow.
constexpr size_t most_pages = 1000;

} // namespace


std::multimap<int, int> get_sorted_group_members(int group)
{
    std::multimap<int, int> members;
    for (int row : tbl_group_members.find_all(col::group_members::ref, str(group, 0))) {
        const str user = tbl_group_members.get(row, col::group_members::user);
        if (!user.equals("*")) {
            members.emplace(tbl_group_members.get(row, col::group_members::sort).to_int(), user.to_int());
            continue;
        }
        // Every enabled extension of the group's domain, by name; of two
        // with one name the later row stays.
        std::map<str, int> by_name;
        for (int account : find_enabled_accounts_2col(str("domain"), tbl_groups.get(group, col::groups::domain),
                                                      str("type"), str("extensions")))
            by_name[get_account_name(account)] = account;
        for (const auto& [name, account] : by_name)
            members.emplace(int(members.size()) + 1, account);
        break;
    }
    return members;
}

void rest_user_accounts(tcp_connection& c, int domain, int account, const str& method, const str&, const str& query)
{
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, unsupported_line);
        return;
    }
    str type, size, page, group;
    get_query_params4(query, str("type"), type, str("size"), size, str("page"), page, str("group"), group);
    std::vector<int> group_order;
    const visible_accounts* kept = nullptr;
    account_listing shown;
    const std::vector<int>* order = &group_order;
    int64_t default_size = 100;
    if (group.is_empty()) {
        const str policy = visibility_policy(account, domain);
        const visible_accounts& visible = visible_in_order(account, domain, policy, type);
        if (policy.equals("department") || policy.equals("building") || policy.left(5).equals("list:") ||
            policy.equals("allext"))
            default_size = int64_t(visible.selected);
        PBX_LOG_DOMAIN(fac_webserver, 8, domain, "Policy %s selected %d accounts", format_arg_str(policy),
                       format_arg_size(visible.selected));
        order = &visible.order;
        shown = visible.shown;
        kept = &visible;
    } else if (can_access_group(group.to_int(), account)) {
        auto group_shown = std::make_shared<std::set<int>>();
        for (const auto& [key, id] : get_sorted_group_members(group.to_int())) {
            group_order.push_back(id);
            group_shown->insert(id);
        }
        default_size = int64_t(group_order.size());
        shown = std::move(group_shown);
    }
    const int64_t page_size = size.is_empty() ? default_size : int64_t(size.to_int());
    const int64_t index = page.is_empty() ? 0 : int64_t(page.to_int()) - 1;
    notify_app_record_listing(account, c.id, shown, page.is_empty());
    // Positions [index * size, (index + 1) * size) of the list; a page or
    // size of zero or below names none.
    const int64_t count = int64_t(order->size());
    const int64_t first = std::max<int64_t>(index * page_size, 0);
    const int64_t last = std::min<int64_t>((index + 1) * page_size, count);
    if (first >= last) {
        answer_json(c, str("[]"));
        return;
    }
    const std::set<int> websockets = accounts_with_websocket();
    page_text* cached = nullptr;
    if (kept) {
        if (page_cache.size() >= most_pages)
            page_cache.clear();
        cached = &page_cache[{account, kept, first, last}];
        const uint64_t tables = tables_generation();
        const str name_format = ctrl_read_registry(setting::nameformat);
        if (!cached->body.is_empty() && cached->tables == tables && cached->name_format.equals(name_format) &&
            cached->websockets == websockets) {
            answer_json(c, cached->body);
            return;
        }
        cached->tables = tables;
        cached->name_format = name_format;
        cached->websockets = websockets;
    }
    const std::set<int> pictures = accounts_with_pictures(domain);
    std::vector<str> objects;
    for (int64_t position = first; position < last; position++)
        objects.push_back(account_json(domain, account, (*order)[size_t(position)], pictures, websockets));
    std::string out("[");
    for (size_t i = 0; i < objects.size(); i++) {
        if (i > 0)
            out += ',';
        out.append(objects[i].data(), size_t(objects[i].length()));
    }
    out += ']';
    const str body(out.data(), int(out.size()));
    if (cached)
        cached->body = body;
    answer_json(c, body);
}
