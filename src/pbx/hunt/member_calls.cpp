// One stage of a hunt group: the previous stage's members that are not in
// the new one are cancelled, the members to ring are chosen (all, or one in
// turn), and every reachable contact of each is rung. See hunt_call.h.
#include <climits>
#include <map>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/attendant/forward_conditions.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_start.h"
#include "pbx/caller/caller_presentation.h"
#include "pbx/account/devices.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/extcall/place_external_call.h"
#include "pbx/hunt/caller_display.h"
#include "pbx/hunt/hunt_call.h"
#include "pbx/leg/join_legs.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_formats.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/records/statistics.h"
#include "net/sip/name_addr.h"

#define HUNT_LOG(level, ...) PBX_LOG_DOMAIN(fac_app, (level), domain_id, __VA_ARGS__)

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

// Names ordered by unsigned byte comparison, a proper prefix first.
struct byte_order {
    bool operator()(const str& a, const str& b) const
    {
        const int n = a.length() < b.length() ? a.length() : b.length();
        for (int i = 0; i < n; i++) {
            const unsigned char x = static_cast<unsigned char>(a.at(i)), y = static_cast<unsigned char>(b.at(i));
            if (x != y)
                return x < y;
        }
        return a.length() < b.length();
    }
};
using name_set = std::set<str, byte_order>;

int extension_row(int account)
{
    return decimal_of(tbl_users.get(account, col::users::id));
}

// Push contacts go when the member is outside its cell-phone hours.
void drop_push_contacts(contact_lists& contacts)
{
    contacts.push_tokens.clear();
    contacts.registrations.subtract(contacts.push_registrations);
}

}  // namespace

bool hunt_call::member_available(int& account) const
{
    const int row = extension_row(account);
    if (tbl_extensions.get(row, col::extensions::dnd) == "true")
        return false;
    const str forward = tbl_extensions.get(row, col::extensions::cfa);
    if (!forward.is_empty() &&
        check_forward_condition(domain_id, account, tbl_extensions.get(row, col::extensions::cfa_times), leg_id,
                                tbl_extensions.get(row, col::extensions::cfa_numbers))) {
        const int target = find_account(domain_id, forward);
        if (group_column(col::hunts::fra) == "true" && is_extension(target) &&
            tbl_extensions.get(extension_row(target), col::extensions::dnd) != "true") {
            account = target;
            return true;
        }
        return false;
    }
    return account_setting_view(account, col::extensions::euse) != "resident";
}

int hunt_call::start_member_calls(int stage_index, const str& new_list, const str& previous_list, const str& ring_time,
                                  bool previous_missed)
{
    cancel_call_callbacks(call_id, false);
    name_set previous;
    for (const str& name : hunt_member_names(previous_list))
        previous.insert(name);
    const bool no_cell = group_column(col::hunts::ncf) == "true";
    const bool from_extension = !tbl_legs.get(leg_id, col::legs::ext).is_empty();
    // The caller's global number is asked for only where a cell phone may
    // ring: worked out at the first asking.
    str caller_global;
    bool caller_known = false;
    const auto caller_number = [&]() -> const str& {
        if (!caller_known) {
            const name_addr caller(tbl_cobjs.get(call_id, col::cobjs::from));
            caller_global = to_global_number(domain_id, caller.get_uri().get_user_or_number());
            caller_known = true;
        }
        return caller_global;
    };

    name_set members;
    const bool round_robin = stage_index <= 2 && account_setting_view(group_id, col::hunts::algo) == "roundrobin";
    if (round_robin) {
        std::set<int> candidates;
        for (const str& name : hunt_member_names(new_list)) {
            int account = find_account(domain_id, name);
            if (is_extension(account)) {
                if (!member_available(account) || !has_free_line(account, true, false, from_extension))
                    continue;
                contact_lists contacts;
                get_account_contacts(get_hot_desk_account(account), contacts);
                bool outside = false;
                if (!is_cell_phone_time_allowed(account)) {
                    HUNT_LOG(8, "Extension %s is outside of working hours", format_arg_str(get_account_name(account)));
                    drop_push_contacts(contacts);
                    outside = true;
                }
                bool reachable = !contacts.registrations.is_empty();
                if (!reachable && !no_cell && !outside) {
                    const str cell = get_account_setting(account, col::extensions::cell_hunt);
                    if ((cell == "unreg" || cell == "true") && is_cell_phone_allowed(account, caller_number()))
                        for (const int number_row : tbl_cells.find_all(col::cells::user, decimal_key(account)))
                            if (tbl_cells.get(number_row, col::cells::out) != "false")
                                reachable = true;
                }
                if (reachable)
                    candidates.insert(account);
            } else if (is_ivrnode(account)) {
                if (tbl_cobjs.count(col::cobjs::iu, decimal_key(account)) == 0)
                    candidates.insert(account);
            }
        }
        const int row = hunts_row();
        const std::vector<str> memory = hunt_member_names(tbl_hunts.get(row, col::hunts::state));
        for (size_t i = 0; i < memory.size() && candidates.size() >= 2; i++)
            candidates.erase(decimal_of(memory[i]));
        if (!candidates.empty()) {
            const int chosen = *candidates.begin();
            str written(chosen, 0);
            for (const str& entry : memory)
                if (decimal_of(entry) != chosen) {
                    written.append_char(' ');
                    written.append(entry);
                }
            tbl_hunts.set(row, col::hunts::state, written, save::now_and_notify);
            members.insert(get_account_name(chosen));
        }
    } else {
        for (const str& name : hunt_member_names(new_list))
            members.insert(name);
    }

    // Members of both stages keep ringing. In round robin the earlier
    // stage rang only the member it chose: another name of its list that
    // this stage chooses does not ring yet, and is rung now.
    name_set ringing_parties;
    if (round_robin)
        for (const int leg : tbl_legs.find_all(col::legs::ref, decimal_key(call_id)))
            if (leg != leg_id && tbl_legs.get(leg, col::legs::state) != "terminated")
                ringing_parties.insert(tbl_legs.get(leg, col::legs::party));
    for (auto it = members.begin(); it != members.end();) {
        if (previous.erase(*it) && (!round_robin || ringing_parties.count(*it)))
            it = members.erase(it);
        else
            ++it;
    }
    bool still_ringing = false;
    for (const int leg : tbl_legs.find_all(col::legs::ref, decimal_key(call_id))) {
        if (leg == leg_id)
            continue;
        if (previous.count(tbl_legs.get(leg, col::legs::party)))
            hangup_leg(call_id, leg, previous_missed ? 487 : 1487, str("Request Terminated"));
        else if (tbl_legs.get(leg, col::legs::state) != "terminated")
            still_ringing = true;
    }
    if (members.size() > 3)
        HUNT_LOG(3, "Hunt group %s wants to add %d members", format_arg_str(group_name()),
                 format_arg_int(int(members.size())));

    str label = tbl_user_alias.get(decimal_of(tbl_cobjs.get(call_id, col::cobjs::il)), col::user_alias::text);
    if (label.is_empty())
        label = group_column(col::hunts::display);
    const str mode = group_column(col::hunts::from_header);
    const bool secure = tbl_legs.get(leg_id, col::legs::sec) == "true";
    const bool rewritten = !mode.is_empty() && mode != "original" && mode != "id";

    int started = 0;
    for (const str& name : members) {
        int account = find_account(domain_id, name);
        if (account <= 0) {
            dial_plan_result result;
            int new_leg = 0;
            place_external_call(result, new_leg, call_id, leg_id, group_id, name, INT_MIN, false);
            if (result.code == 0 && new_leg > 0) {
                tbl_legs.set(new_leg, col::legs::party, name, save::now_and_notify);
                started++;
            }
            continue;
        }
        if (is_extension(account)) {
            if (!member_available(account) || !has_free_line(account, true, false, from_extension))
                continue;
            // Only a rewritten From clears the caller's privacy for the
            // member's leg; it is put back once the member rings.
            const str kept_clip = rewritten ? tbl_cobjs.get(call_id, col::cobjs::clip) : str();
            const name_addr from = format_caller_display(domain_id, call_id, account, label, mode);
            const name_addr to = apply_adrbook_name(domain_id, account, name_addr(tbl_cobjs.get(call_id, col::cobjs::to)));
            contact_lists contacts;
            get_account_contacts(account, contacts);
            bool outside = false;
            const str member_name = get_account_name(account);
            if (!is_cell_phone_time_allowed(account)) {
                HUNT_LOG(8, "Extension %s is outside of working hours", format_arg_str(member_name));
                drop_push_contacts(contacts);
                outside = true;
            }
            if (!contacts.is_empty()) {
                const resultset legs = ring_accounts(contacts, call_id, leg_id, from, to, account, secure, rewritten);
                started += int(legs.size());
                if (!legs.is_empty())
                    mark_call_private(call_id, account);
                for (const int leg : legs)
                    tbl_legs.set(leg, col::legs::party, name, save::now_and_notify);
            }
            if (rewritten)
                tbl_cobjs.set(call_id, col::cobjs::clip, kept_clip, save::now_and_notify);
            if (no_cell || outside) {
                HUNT_LOG(8,
                         "Hunt %s: Cell phone forking is turned off. So no need to even check the extension's cell "
                         "phone settings",
                         format_arg_str(group_name()));
                continue;
            }
            const str cell = get_account_setting(account, col::extensions::cell_hunt);
            if (!(cell == "true" || (cell == "unreg" && contacts.is_empty()))) {
                HUNT_LOG(8, "Hunt %s: Do not include the cell phone for member %s, regs %d",
                         format_arg_str(group_name()), format_arg_str(member_name),
                         format_arg_int(int(contacts.count())));
                continue;
            }
            if (!is_cell_phone_allowed(account, caller_number())) {
                HUNT_LOG(8, "Hunt %s: Do not call the cell phone of member %s at this time, reg %d",
                         format_arg_str(group_name()), format_arg_str(member_name),
                         format_arg_int(int(contacts.count())));
                continue;
            }
            bool cell_started = false;
            for (const int number_row : tbl_cells.find_all(col::cells::user, decimal_key(account))) {
                if (tbl_cells.get(number_row, col::cells::out) == "false")
                    continue;
                dial_plan_result result;
                int new_leg = 0;
                place_external_call(result, new_leg, call_id, leg_id, group_id,
                                    tbl_cells.get(number_row, col::cells::number), INT_MIN, true);
                if (result.code == 0 && new_leg > 0) {
                    tbl_legs.set(new_leg, col::legs::ext, str(account, 0), save::later);
                    add_max_calls_account(monotonic_now(), account);
                    tbl_legs.set(new_leg, col::legs::party, name, save::now_and_notify);
                    started++;
                    cell_started = true;
                }
            }
            if (cell_started)
                calculate_dialog_state(account);
            continue;
        }
        if (is_ivrnode(account)) {
            if (tbl_cobjs.count(col::cobjs::iu, decimal_key(account)) > 0)
                continue;
            disconnect_other_legs(call_id, leg_id, 486, str("Busy Here"));
            cancel_call_callbacks(call_id, false);
            set_call_type(call_id, account, str("ivrnode"), 0);
            call_start how;
            how.kind = call_start_kind::ivr_node;
            how.leg = leg_id;
            const int call = call_id;
            // The node owns the row from here on.
            call_id = 0;
            start_call_application(call, how);
            return 1;
        }
        HUNT_LOG(5, "Hunt %s: Account %s cannot be included in hunt group in domain %s", format_arg_str(group_name()),
                 format_arg_str(name), format_arg_str(get_domain_name(domain_id)));
    }
    HUNT_LOG(7, "Hunt %s: started %d calls", format_arg_str(group_name()), format_arg_int(started));
    if (ring_time.is_integer()) {
        const int64_t ms = int64_t(ring_time.to_int()) * 1000;
        schedule_call_callback(call_id, ms > INT_MAX ? INT_MAX : int(ms), str("next_hunt"), str(), false);
    }
    return started >= 1 || still_ringing ? 1 : 0;
}
