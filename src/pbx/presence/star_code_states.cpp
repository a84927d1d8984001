// Star-code dialog states; see pbx/starcode/star_code_lamps.h.
#include "core/format.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/presence/dialog_states.h"
#include "pbx/leg/join_legs.h"
#include "pbx/presence/pickup_groups.h"
#include "pbx/presence/web_presence.h"
#include "pbx/presence/presence_states.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/starcode/star_code_lamps.h"

std::map<int, std::map<str, star_code_state>> star_code_states;
star_code_lamp_record star_code_state_calls;

void set_star_code_dialog_state(int account, const str& code, bool on)
{
    note_recent_call(star_code_state_calls.changes, star_code_lamp_record::change{account, code, on});
    const int wanted = on ? dialog_confirmed : 0;
    std::map<str, star_code_state>& keys = star_code_states[account];
    const auto found = keys.find(code);
    if (found != keys.end() && found->second.state == wanted)
        return;
    star_code_state& record = keys[code];
    record.state = wanted;
    record.list.bump_version();
    record.list.clear();
    if (on) {
        dialog_info d;
        d.id = str("1");
        d.state = dialog_confirmed;
        d.local.display = format_display_name(account);
        d.local.identity = get_account_uri(account);
        d.remote.display = d.local.display;
        d.remote.identity = d.local.identity;
        record.list.dialogs.push_back(d);
    }
    notify_star_code_subscribers(account, code, 0);
    calculate_dialog_state(account);
}

// The first state of a key nobody set yet, from the account itself; false
// in *known when the key has no rule.
static bool first_state(int domain, int account, const str& key, bool* known)
{
    *known = true;
    auto is = [&](const str& column) { return key == tbl_domains.get(domain, column); };
    // Lit as the calls find it: an extension that never set its DND (an
    // empty "dnd") rings like one that turned it off.
    if (is(col::domains::code_dndt))
        return is_dnd_active(account, 0);
    if (is(col::domains::code_cfat))
        return !account_setting_view(account, "cfa").is_empty();
    if (is(col::domains::code_c3))
        return has_trunk_leg(account);
    if (is(col::domains::code_intercom))
        return tbl_legs.find_first(col::legs::ext, decimal_key(account)) != 0;
    if (is(col::domains::code_govm))
        return get_account_setting(account, "vm_indicator").field(0, '/').to_int() != 0;
    const str toggle = tbl_domains.get(domain, col::domains::code_agent_toggle);
    if (!toggle.is_empty() && key.left(toggle.length()) == toggle) {
        // Fields at ":" keep empty ones: "<code><group>:" has two.
        const int colon = key.find_char(':');
        if (colon < 0)
            return acd_agent_logged_in_any(account);
        if (tbl_users.get(account, col::users::type) == "acds") {
            const str rest = key.right(key.length() - colon - 1);
            const int end = rest.find_char(':');
            return acd_agent_logged_in((end < 0 ? rest : rest.left(end)).to_int(), account);
        }
        // "<code><group>:" of an agent: its log-in to that one group, the
        // state its log-in and log-out keep under the same key.
        const str group = key.substr(toggle.length(), colon - toggle.length());
        if (colon == key.length() - 1 && group.is_integer() && is_acd(group.to_int()))
            return acd_agent_logged_in(account, group.to_int());
        *known = false;
        return false;
    }
    *known = false;
    return false;
}

void notify_star_code_subscribers(int account, const str& key, int registration)
{
    const int domain = get_account_domain(account);
    // An intercom key follows the extension's own dialogs, which every
    // change of its calls sends it: a new key starts from them too, in
    // their run of versions, and not from a state worked out once for the
    // first key (which later keys would be told however stale).
    if (registration != 0 && !key.is_empty() && key == tbl_domains.get(domain, col::domains::code_intercom) &&
        is_extension(account)) {
        send_initial_dialog_state(account, registration);
        return;
    }
    const auto keys = star_code_states.find(account);
    if (keys != star_code_states.end()) {
        const auto found = keys->second.find(key);
        if (found != keys->second.end()) {
            contact_lists rows;
            get_account_subscriptions(domain, key + str(account, 0), str("dialog"), rows);
            for (int row : rows.registrations) {
                if (registration != 0 && row != registration)
                    continue;
                dialog_list copy = found->second.list;
                send_dialog_notify(account, row, copy, subscription_entity(row));
            }
            if (registration != 0)
                return;
            auto is = [&](const str& column) { return key == tbl_domains.get(domain, column); };
            if (is(col::domains::code_dndt))
                send_dnd_blf(domain, account);
            else if (!is(col::domains::code_cfat) && !is(col::domains::code_agent_toggle) &&
                     !is(col::domains::code_c3) && !is(col::domains::code_intercom) &&
                     !is(col::domains::code_pickup) && is(col::domains::code_govm))
                send_mwi_blf(domain, account);
            return;
        }
    }
    if (key.is_empty())
        return;
    if (key == tbl_domains.get(domain, col::domains::code_pickup)) {
        send_initial_pickup_state(domain, account, registration);
        return;
    }
    bool known = false;
    const bool on = first_state(domain, account, key, &known);
    if (known) {
        set_star_code_dialog_state(account, key, on);
    } else if (registration != 0) {
        // A key that gives the account no state keeps no record, but the
        // subscription the registrar accepted for it is told at once that
        // there is nothing to show: a phone waits for that first NOTIFY,
        // and without it keeps the key unknown and subscribes again.
        dialog_list dark;
        send_dialog_notify(account, registration, dark, subscription_entity(registration));
    }
}

void forget_star_code_dialog_states(int account)
{
    star_code_states.erase(account);
}
