// Pickup groups and pickup state; see pickup_groups.h.
#include "pbx/presence/pickup_groups.h"

#include "core/format.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/presence/dialog_states.h"
#include "pbx/presence/presence_states.h"
#include "net/sip/name_addr.h"

std::map<int, resultset> pickup_groups;
std::map<int, dialog_list> pickup_states;

void clear_pickup_groups()
{
    pickup_groups.clear();
    pickup_states.clear();
}

static bool is_extension_account(int account)
{
    return account > 0 && tbl_users.get(account, col::users::type) == "extensions";
}

// The account's own groups text, else the domain's.
static str groups_text(int domain, int account)
{
    str text = get_account_setting(account, "pickups");
    if (text.is_empty())
        text = tbl_domains.get(domain, col::domains::pickups);
    return text;
}

// The extensions the groups text names, in text order; empty fields and
// names that are no extension name nobody.
static std::vector<int> group_members(int domain, const str& text)
{
    std::vector<int> members;
    for (int i = 0;; i++) {
        const str name = text.word(i, str(" "));
        if (name.is_empty())
            break;
        const int member = find_account(domain, name);
        if (is_extension_account(member))
            members.push_back(member);
    }
    return members;
}

void update_pickup_groups(int domain, int account)
{
    const str text = is_extension_account(account) ? groups_text(domain, account) : str();
    for (auto& [member, watchers] : pickup_groups)
        watchers.erase(account);
    std::erase_if(pickup_groups, [](const auto& entry) { return entry.second.is_empty(); });
    for (int member : group_members(domain, text))
        pickup_groups[member].insert(account);
    update_pickup_state(domain, account);
}

void update_domain_pickup_groups(int domain)
{
    const resultset accounts =
        tbl_users.find_all_2col(col::users::domain, decimal_key(domain), col::users::type, str("extensions"));
    for (int account : accounts)
        update_pickup_groups(domain, account);
}

void build_pickup_dialogs(int domain, int watcher, dialog_list& list)
{
    list.clear();
    const str text = groups_text(domain, watcher);
    if (text.is_empty())
        return;
    // str orders byte-wise, a proper prefix first: call 10 before call 9.
    std::map<str, dialog_info> by_id;
    for (int member : group_members(domain, text)) {
        const dialog_list& stored = stored_dialog_list(domain, member);
        for (const dialog_info& d : stored.dialogs) {
            auto place = by_id.find(d.id);
            if (place == by_id.end()) {
                by_id.emplace(d.id, d);
                continue;
            }
            // One call ringing several members is one dialog, early while
            // it rings anywhere.
            if (d.state == dialog_early || (d.state == dialog_confirmed && place->second.state != dialog_early))
                place->second = d;
        }
    }
    const str code = tbl_domains.get(domain, col::domains::code_pickup);
    for (auto& [id, d] : by_id) {
        if (d.state == dialog_early) {
            sip_uri target(d.remote.target);
            target.set_user(code);
            d.remote.target = target.to_text();
        }
        list.dialogs.push_back(d);
    }
}

static void notify_pickup_subscriptions(int domain, int watcher, const dialog_list& stored)
{
    const str code = tbl_domains.get(domain, col::domains::code_pickup);
    const resultset rows = tbl_registrations.find_all_3col(col::registrations::domain, decimal_key(domain),
                                                           col::registrations::tuser, code, col::registrations::fuser,
                                                           str(watcher, 0));
    for (int row : rows) {
        dialog_list copy = stored;
        send_dialog_notify(watcher, row, copy, subscription_entity(row));
    }
}

void update_pickup_state(int domain, int account)
{
    const auto found = pickup_groups.find(account);
    if (found == pickup_groups.end())
        return;
    // A copy: a NOTIFY path must not see the set change under it.
    const resultset watchers = found->second;
    for (int watcher : watchers) {
        dialog_list fresh;
        build_pickup_dialogs(domain, watcher, fresh);
        const str name = get_account_name(watcher);
        auto place = pickup_states.find(watcher);
        if (place == pickup_states.end()) {
            PBX_LOG_DOMAIN(fac_app, 7, domain, "New pickup state for user %s", format_arg_str(name));
            place = pickup_states.emplace(watcher, fresh).first;
        } else if (dialog_lists_equal(place->second, fresh)) {
            PBX_LOG_DOMAIN(fac_app, 7, domain, "No pickup state change for user %s", format_arg_str(name));
            continue;
        } else {
            PBX_LOG_DOMAIN(fac_app, 7, domain, "Update pickup state for user %s", format_arg_str(name));
            merge_dialog_lists(place->second, fresh);
        }
        place->second.bump_version();
        notify_pickup_subscriptions(domain, watcher, place->second);
    }
}

void send_initial_pickup_state(int domain, int watcher, int registration)
{
    auto place = pickup_states.find(watcher);
    if (place == pickup_states.end()) {
        dialog_list fresh;
        build_pickup_dialogs(domain, watcher, fresh);
        place = pickup_states.emplace(watcher, fresh).first;
    }
    dialog_list copy = place->second;
    const int subscriber = tbl_registrations.get(registration, col::registrations::fuser).to_int();
    send_dialog_notify(subscriber, registration, copy, subscription_entity(registration));
}
