#include "web/rest_users/caller_id_policy.h"

#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "db/schema.h"
#include "db/large_table.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/caller/ani_list.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_formats.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/rest_access.h"

namespace {

// The usable items of a list: split at blanks, empty items and items of
// three or more ':'-separated parts dropped; each gives its number part and
// whether it was a plain number.
struct ani_item {
    str number;
    bool plain;
};

std::vector<ani_item> ani_items(const str& list)
{
    std::vector<ani_item> items;
    int start = 0;
    while (start < list.length()) {
        int end = start;
        while (end < list.length() && list.at(end) != ' ')
            end++;
        const str item = list.substr(start, end - start);
        start = end + 1;
        if (item.is_empty())
            continue;
        const int colon = item.find_char(':');
        if (colon < 0) {
            items.push_back({item, true});
            continue;
        }
        const str rest = item.substr_from(colon + 1);
        if (rest.find_char(':') < 0)
            items.push_back({rest, false});
    }
    return items;
}

str list_json(const std::set<str>& entries)
{
    return format("%j", format_arg_json_list(std::vector<str>(entries.begin(), entries.end())));
}

bool choose_ani(int domain, int account, const str& body)
{
    const json_value wanted = json_request_body(body);
    if (wanted.kind != json_string || wanted.text.is_empty() || !is_ani_number(domain, wanted.text))
        return false;
    const str number = to_global_number(domain, wanted.text);
    const str policy = tbl_domains.get(domain, col::domains::anipolicy);
    if (!check_ani_allowed(domain, account, str("ani"), wanted.text))
        return false;
    // The list keeps the dialling form, unless that form would read back as
    // another number (a short local form is not brought back to global).
    str dialable = to_dialable_number(domain, number);
    if (!to_global_number(domain, dialable).equals(number))
        dialable = number;
    if (policy.equals("ani") || policy.equals("nanpa"))
        tbl_users.set(account, col::users::ani, dialable, save::now_and_notify);
    else
        put_number_first_in_ani_list(domain, account, dialable);
    return true;
}

} // namespace

str get_current_ani(int domain, int account)
{
    str last_conditional;
    for (const ani_item& item : ani_items(tbl_users.get(account, col::users::ani))) {
        if (item.plain)
            return to_global_number(domain, item.number);
        last_conditional = item.number;
    }
    return last_conditional.is_empty() ? str() : to_global_number(domain, last_conditional);
}

void add_ani_list_entries(int domain, const str& list, const str& current, std::set<str>& entries)
{
    for (const ani_item& item : ani_items(list)) {
        const str number = to_global_number(domain, item.number);
        entries.insert(format("{\"display\":%j,\"number\":%j,\"selected\":%s}",
                              format_arg_str(format_number_for_display(domain, number)), format_arg_str(number),
                              format_arg_cstr(number.equals(current) ? "true" : "false")));
    }
}

void rest_user_ani(tcp_connection& c, int account, const str& method, const str& body)
{
    if (!check_account_access(c, account)) {
        answer_forbidden(c);
        return;
    }
    const int domain = get_account_domain(account);
    if (method.equals("GET")) {
        const str policy = tbl_domains.get(domain, col::domains::anipolicy);
        const str current = get_current_ani(domain, account);
        const str shown = format_number_for_display(domain, current);
        std::set<str> entries;
        if (policy.equals("domain")) {
            add_ani_list_entries(domain, tbl_domains.get(domain, col::domains::ani), current, entries);
            for (int row : find_enabled_accounts(str("domain"), str(domain, 0)))
                add_ani_list_entries(domain, tbl_users.get(row, col::users::ani), current, entries);
        } else if (policy.equals("own")) {
            add_ani_list_entries(domain, tbl_users.get(account, col::users::ani), current, entries);
        } else {
            answer_json(c, format("{\"policy\":%j,\"ani\":%j}", format_arg_str(policy), format_arg_str(shown)));
            return;
        }
        answer_json(c, format("{\"policy\":%j,\"ani\":%j,\"list\":%s}", format_arg_str(policy), format_arg_str(shown),
                              format_arg_str(list_json(entries))));
    } else if (method.equals("POST")) {
        answer_json(c, str(choose_ani(domain, account, body) ? "true" : "false"));
    } else {
        // The same refusal line as the domain administrators' routes.
        answer_unsupported_here(c, "REST: Unsupported call for domain admins");
    }
}
