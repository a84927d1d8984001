// A rule whose condition cannot be understood forwards every call that its
// caller filter lets through: a forwarding the user set up is never lost
// because of a damaged condition text.
#include "pbx/attendant/forward_conditions.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/srvflag/service_flags.h"
#include "pbx/locale/timezones.h"
#include "pbx/locale/week_schedules.h"

#define FORWARD_LOG(domain, ...) PBX_LOG_DOMAIN(fac_app, 8, (domain), __VA_ARGS__)

bool check_forward_condition(int domain, int account, const str& condition, int leg, const str& caller_filter)
{
    return check_forward_condition_at(domain, account, condition, leg, caller_filter, time_seconds());
}

bool check_forward_condition_at(int domain, int account, const str& condition, int leg, const str& caller_filter,
                                int64_t now_seconds)
{
    const int call = tbl_legs.get(leg, col::legs::ref).to_int();
    const bool internal_caller = !tbl_legs.get(leg, col::legs::ext).is_empty();
    if (caller_filter == "internal" && !internal_caller) {
        FORWARD_LOG(domain, "Call %d: Not forwarding external call", format_arg_int(call));
        return false;
    }
    if (caller_filter == "external" && internal_caller) {
        FORWARD_LOG(domain, "Call %d: Not forwarding internal call", format_arg_int(call));
        return false;
    }
    if (condition.is_empty()) {
        FORWARD_LOG(domain, "Call %d: Forward all calls", format_arg_int(call));
        return true;
    }
    const json_value rule(condition);
    const str selected = json_get_string(rule, str_constant<"selected">());
    if (selected.is_empty()) {
        FORWARD_LOG(domain, "Call %d: No forward condition selected", format_arg_int(call));
        return true;
    }
    if (selected == "specify" || selected == "specify2") {
        const json_value& days = json_get_array(rule, str_constant<"days">());
        if (days.array().size() == 7) {
            const str local = format_local_time(now_seconds, get_account_timezone(account));
            // Stored Monday first; the schedule test wants Sunday first.
            week_texts week;
            for (size_t i = 0; i < 7; i++) {
                const json_value& day = days.array()[(i + 6) % 7];
                week[i] = day.kind == json_string ? day.text : str();
            }
            FORWARD_LOG(domain, "Call %d: Forwarding based on specific times", format_arg_int(call));
            return match_week_schedule(account, local, json_get_string(rule, str_constant<"holidays">()), week, str(),
                                       selected == "specify2");
        }
    }
    if (selected.at(0) == '-') {
        const str name = selected.substr_from(1);
        if (const int flag = find_account(domain, name); flag > 0) {
            FORWARD_LOG(domain, "Call %d: Forwarding if %s is active", format_arg_int(call), format_arg_str(name));
            return service_flag_state(flag) == "true";
        }
    }
    if (const int flag = find_account(domain, selected); flag > 0) {
        FORWARD_LOG(domain, "Call %d: Forwarding if %s is inactive", format_arg_int(call), format_arg_str(selected));
        return service_flag_state(flag) == "false";
    }
    FORWARD_LOG(domain, "Call %d: No forwarding condition found", format_arg_int(call));
    return true;
}
