// Call pickup; see pickup.h.
#include "pbx/park/pickup.h"

#include <cstdint>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/call/call_rows.h"
#include "pbx/registrar/registrar_contacts.h"

namespace {

int picking_call(int leg)
{
    return tbl_legs.get(leg, col::legs::ref).to_int();
}

str call_cell(int call, const str& column)
{
    return tbl_cobjs.get(call, column);
}

int call_leg(int call)
{
    return call_cell(call, col::cobjs::leg).to_int();
}

// Whether another user may take this call from a ringing member extension.
bool type_allows_pickup(int call)
{
    const str type = call_cell(call, col::cobjs::type);
    const str is = call_cell(call, col::cobjs::is);
    const int owner = call_cell(call, col::cobjs::iu).to_int();
    if (type == "hunt")
        return account_setting_view(owner, "ext_blink") == "true" && is != "connected";
    if (type == "acd")
        return account_setting_view(owner, "ext_blink") == "true" && is == "ringing";
    if (type == "attendant")
        return !is_connected_state(is);
    return false;
}

int pickup_from_extension(int domain, int user, int target, int picking_leg, int pcall)
{
    const bool other_user = user != target;
    const resultset legs = tbl_legs.find_all(col::legs::ext, decimal_key(target));
    for (int leg : legs) {
        if (leg == picking_leg)
            continue;
        if (other_user && tbl_legs.get(leg, col::legs::inbound) == "true")
            continue;  // a call the extension placed itself
        const int c = tbl_legs.get(leg, col::legs::ref).to_int();
        if (other_user && !type_allows_pickup(c))
            continue;
        const str start = call_cell(c, col::cobjs::ss);
        // 64 bits: a 32-bit difference wraps after 24.8 days.
        const int64_t age = int64_t(time_ms::now().value) - int64_t(parse_seconds_ms(start).value);
        PBX_LOG_DOMAIN(fac_app, 8, domain, "Call %d: Call pickup candidate %d start time value %s, diff from now %d ms",
                       format_arg_int(pcall), format_arg_int(c), format_arg_str(start), format_arg_int64(age));
        if (age >= pickup_minimum_age_ms) {
            if (call_cell(c, col::cobjs::type) == "extcall" && !other_user)
                return find_other_active_leg(c, leg);
            return call_leg(c);
        }
        PBX_LOG_DOMAIN(fac_app, 4, domain,
                       "Call %d: Ignoring directed pickup request for call leg because the difference of %d is too short",
                       format_arg_int(pcall), format_arg_int64(age));
    }
    return 0;
}

// The whole seconds of a start stamp.
int64_t start_second(int call)
{
    return int64_t(parse_seconds_ms(call_cell(call, col::cobjs::ss)).value / 1000);
}

// Of the waiting calls that pass, the one with the smallest start second;
// of one second, the highest row.
int longest_waiting(const resultset& calls, const auto& passes)
{
    int best = 0;
    int64_t best_second = 0;
    for (int call : calls) {
        if (call_cell(call, col::cobjs::is) != "waiting" || !passes(call))
            continue;
        const int64_t second = start_second(call);
        if (best == 0 || second <= best_second) {
            best = call;
            best_second = second;
        }
    }
    return best;
}

int first_with_state(const resultset& calls, const char* state, const auto& passes)
{
    for (int call : calls)
        if (call_cell(call, col::cobjs::is) == state && passes(call))
            return call;
    return 0;
}

}  // namespace

int pickup_call(int user, int picking_leg, const str& target_name, bool log_failures)
{
    const int domain = get_account_domain(user);
    const int target = find_account(domain, target_name);
    const int pcall = picking_call(picking_leg);
    if (!can_pickup_account(target, user)) {
        PBX_LOG_DOMAIN(fac_app, 7, domain, "Call %d: User %s has no permission to pick up a call from %s",
                       format_arg_int(pcall), format_arg_str(get_account_name(user)), format_arg_str(target_name));
        return 0;
    }
    const str type = tbl_users.get(target, col::users::type);
    const resultset owned = tbl_cobjs.find_all(col::cobjs::iu, decimal_key(target));
    if (type == "extensions")
        return pickup_from_extension(domain, user, target, picking_leg, pcall);
    if (type == "hunts") {
        for (int call : owned)
            if (call_cell(call, col::cobjs::is) != "connected")
                return call_leg(call);
        PBX_LOG_DOMAIN(fac_app, 4, domain, "Call %d: No directed pickup found for hunt group %s", format_arg_int(pcall),
                       format_arg_str(get_account_name(target)));
        return 0;
    }
    if (type == "acds") {
        const auto any = [](int) { return true; };
        int call = first_with_state(owned, "ringing", any);
        if (call == 0)
            call = first_with_state(owned, "next", any);
        if (call == 0)
            call = longest_waiting(owned, any);
        return call ? call_leg(call) : 0;
    }
    if (type == "ivrnodes" || type == "alerts" || type == "attendants" || type == "orbits") {
        for (int call : owned)
            return call_leg(call);
        return 0;
    }
    if (log_failures)
        PBX_LOG_DOMAIN(fac_app, 7, domain, "Call %d: Cannot perform directed pick up for account %s with type %s",
                       format_arg_int(pcall), format_arg_str(target_name), format_arg_str(type));
    return 0;
}

int pickup_call(int user, int picking_leg)
{
    const int domain = get_account_domain(user);
    const int pcall = picking_call(picking_leg);
    str list = get_account_setting(user, "pickups");
    if (list.is_empty())
        list = tbl_domains.get(domain, col::domains::pickups);
    if (!list.is_empty()) {
        for (int i = 0;; i++) {
            const str name = list.word(i, str(" "));
            if (name.is_empty())
                break;
            const int leg = pickup_call(user, picking_leg, name, false);
            if (leg != 0)
                return leg;
        }
        PBX_LOG_DOMAIN(fac_app, 7, domain, "Call %d: Undirected call pickup from %s failed", format_arg_int(pcall),
                       format_arg_str(list));
        return 0;
    }
    const str domain_text(domain, 0);
    const auto of_type = [&](const char* type) {
        return tbl_cobjs.find_all_2col(col::cobjs::domain, domain_text, col::cobjs::type, str(type));
    };
    const auto owner_allows = [&](int call) {
        return can_pickup_account(call_cell(call, col::cobjs::iu).to_int(), user);
    };
    for (int call : of_type("hunt"))
        if (call_cell(call, col::cobjs::is) != "connected" && owner_allows(call))
            return call_leg(call);
    for (int call : of_type("attendant")) {
        const int leg = call_leg(call);
        if (is_ringing_state(call_cell(call, col::cobjs::is)) &&
            can_pickup_account(tbl_legs.get(leg, col::legs::ext).to_int(), user))
            return leg;
    }
    const resultset queued = of_type("acd");
    int call = first_with_state(queued, "ringing", owner_allows);
    if (call == 0)
        call = first_with_state(queued, "next", owner_allows);
    if (call == 0)
        call = longest_waiting(queued, owner_allows);
    if (call != 0)
        return call_leg(call);
    PBX_LOG_DOMAIN(fac_app, 7, domain, "Call %d: Undirected call pickup failed", format_arg_int(pcall));
    return 0;
}
