// Which agents may take a queue's call now, the pool conditions, and the
// colour rules that do not depend on time.
#include "core/time_text.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_log.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/call/call_rows.h"
#include "pbx/number/number_formats.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/srvflag/service_flags.h"
#include "net/sip/name_addr.h"

namespace {

// A parameter read as a decimal: its leading digits with an optional sign,
// 0 when there are none. Kept in 64 bits so that no text wraps.
int64_t leading_decimal(const str& text)
{
    int i = 0;
    while (i < text.length() && (text.at(i) == ' ' || text.at(i) == '\t'))
        i++;
    bool negative = false;
    if (text.at(i) == '-' || text.at(i) == '+') {
        negative = text.at(i) == '-';
        i++;
    }
    int64_t value = 0;
    for (; i < text.length() && text.at(i) >= '0' && text.at(i) <= '9'; i++)
        if (value < int64_t(1) << 40)
            value = value * 10 + (text.at(i) - '0');
    return negative ? -value : value;
}

int64_t waited_seconds(int call)
{
    const time_ms queued = parse_seconds_ms(tbl_cobjs.get(call, col::cobjs::i7));
    const time_ms now = time_ms::now();
    return now.value > queued.value ? int64_t((now.value - queued.value) / 1000) : 0;
}

const char* truth(bool value)
{
    return value ? "true" : "false";
}

void agent_refused(int agent, const str& text)
{
    PBX_LOG_DOMAIN(fac_app, 8, get_account_domain(agent), "%s", format_arg_str(text));
}

}  // namespace

bool acd_agent_available(int call, int acd_row, const str& name, int agent, int wrap_up)
{
    const int domain = get_account_domain(agent);
    const bool logging = acd_log_wanted(8, domain);
    // The refusal's text is made only when the line is logged: a busy
    // queue asks many agents that are busy or in wrap-up on every stage.
    auto refuse = [&](auto&& text) {
        if (logging)
            agent_refused(agent, text());
        return false;
    };
    if (is_dnd_active(agent, 0))
        return refuse([&] { return format("Extension %s is on DND", format_arg_str(name)); });
    const str avail = get_account_setting(agent, col::extensions::avail);
    if (!avail.is_empty()) {
        const time_ns ended = time_from_hex(avail);
        const time_ns now = monotonic_now();
        // An end later than now was written before a machine restart (the
        // monotonic clock started again): no wrap-up is pending.
        if (ended.value <= now.value && ns_to_seconds_rounded(now.value - ended.value) < int64_t(wrap_up))
            return refuse([&] { return format("Extension %s is in wrap-up time", format_arg_str(name)); });
    }
    if (account_setting_view(agent, col::extensions::euse) == "resident")
        return refuse([&] { return format("Extension %s is residential", format_arg_str(name)); });

    const resultset legs = tbl_legs.find_all(col::legs::ext, decimal_key(agent));
    if (!legs.is_empty()) {
        if (tbl_acds.get(acd_row, col::acds::multicall) != "true") {
            if (legs.size() == 1)
                return refuse([&] {
                    return format("Extension %s has 1 more call (Call %s)", format_arg_str(name),
                                  format_arg_str(tbl_legs.get(*legs.begin(), col::legs::ref)));
                });
            return refuse([&] {
                return format("Extension %s has %s more calls", format_arg_str(name),
                              format_arg_str(str(legs.size(), 0)));
            });
        }
        if (account_setting_view(agent, col::extensions::cw) == "false")
            return refuse([&] { return format("Extension %s has call waiting disabled", format_arg_str(name)); });
        if (call != 0)
            for (const int leg : legs)
                if (tbl_legs.get(leg, col::legs::ref) == str(call, 0))
                    return refuse([&] { return format("Extension %s is already in the call", format_arg_str(name)); });
    }
    if (!has_free_line(agent, true, false, true))
        return refuse([&] { return format("Extension %s cannot have more calls", format_arg_str(name)); });

    contact_lists contacts;
    get_account_contacts(agent, contacts);
    bool hours_closed = false;
    if (!is_cell_phone_time_allowed(agent)) {
        if (logging)
            agent_refused(agent, format("Extension %s is outside of working hours", format_arg_str(name)));
        contacts.push_tokens.clear();
        contacts.registrations.subtract(contacts.push_registrations);
        hours_closed = true;
    }
    if (contacts.is_empty()) {
        if (hours_closed)
            return refuse([&] { return format("Extension %s is outside working hours", format_arg_str(name)); });
        const name_addr from(tbl_cobjs.get(call, col::cobjs::from));
        const str caller = to_global_number(domain, from.get_uri().get_user_or_number());
        if (!is_cell_phone_allowed(agent, caller))
            return refuse([&] { return format("Extension %s cell phone is not enabled", format_arg_str(name)); });
        if (tbl_acds.get(acd_row, col::acds::ncf) == "true")
            return refuse([&] {
                return format("Extension %s has no registrations and will not get calls on cell phone in this ACD",
                              format_arg_str(name));
            });
        const str cell = get_account_setting(agent, col::extensions::cell_acd);
        if (cell != "true" && cell != "unreg")
            return refuse([&] {
                return format("Extension %s has no registrations and does not include the cell phone",
                              format_arg_str(name));
            });
    }

    const int64_t priority = leading_decimal(tbl_acds.get(acd_row, col::acds::prio));
    if (priority != 0) {
        for (const int other : find_enabled_accounts_2col(col::users::domain, str(domain, 0), col::users::type,
                                                         str("acds"))) {
            const int other_row = tbl_users.get(other, col::users::id).to_int();
            if (other_row == acd_row)
                continue;
            const int64_t other_priority = leading_decimal(tbl_acds.get(other_row, col::acds::prio));
            if (other_priority != 0 && other_priority < priority && acd_agent_logged_in(agent, other) &&
                !acd_waiting_callers(other).empty())
                return refuse([&] {
                    return format("Free agent %s is not selected because a higher priority ACD has calls waiting "
                                  "for it",
                                  format_arg_str(name));
                });
        }
    }
    return true;
}

bool acd_pool_condition_met(int domain, int acd, int call, const str& condition, const str& parameter)
{
    const str acd_name = get_account_name(acd);
    if (condition == "flag" || condition == "flagn") {
        const int flag = find_account(domain, parameter);
        const bool known = flag > 0 && is_srvflag(flag) && get_account_domain(flag) == domain;
        const bool active = known && service_flag_state(flag) == "true";
        const bool result = condition == "flag" ? active : known && !active;
        PBX_LOG_DOMAIN(fac_app, 9, domain, "Call %d: [ACD %s] Condition (%s) for flag %s is %s", format_arg_int(call),
                       format_arg_str(acd_name), format_arg_cstr(condition == "flag" ? "positive" : "negative"),
                       format_arg_str(parameter), format_arg_cstr(truth(result)));
        return result;
    }
    const int64_t limit = leading_decimal(parameter);
    if (condition == "wait" || condition == "ringing") {
        const int64_t waited = waited_seconds(call);
        const bool result = condition == "wait" ? waited > limit : waited >= limit;
        PBX_LOG_DOMAIN(fac_app, 9, domain, "Call %d: [ACD %s] %s condition %s %s %s is %s", format_arg_int(call),
                       format_arg_str(acd_name), format_arg_cstr(condition == "wait" ? "Wait" : "Ringing"),
                       format_arg_str(str(waited, 0)), format_arg_cstr(condition == "wait" ? ">" : ">="),
                       format_arg_str(str(limit, 0)), format_arg_cstr(truth(result)));
        return result;
    }
    if (condition == "calls") {
        int64_t calls = 0;
        for (const int other : tbl_cobjs.find_all(col::cobjs::iu, decimal_key(acd))) {
            const str is = tbl_cobjs.get(other, col::cobjs::is);
            if (tbl_cobjs.get(other, col::cobjs::type) == "acd" && (is == "waiting" || is == "next" || is == "init"))
                calls++;
        }
        const bool result = calls > limit;
        PBX_LOG_DOMAIN(fac_app, 9, domain, "Call %d: [ACD %s] Calls condition %s > %s is %s", format_arg_int(call),
                       format_arg_str(acd_name), format_arg_str(str(calls, 0)), format_arg_str(str(limit, 0)),
                       format_arg_cstr(truth(result)));
        return result;
    }
    return false;
}

void acd_call::update_color()
{
    const int row = acd_row();
    for (int n = 1; n <= 5; n++) {
        // Most queues set few rules, if any: an unset one is read in place
        // and costs no copy.
        const str& set = tbl_acds.cell(row, acd_rule(n).cond);
        if (set.is_empty() || set == "wait" || set == "ringing")
            continue;
        const str cond = set;
        const str colour = tbl_acds.get(row, acd_rule(n).color);
        if (colour.is_empty() || colour == color)
            continue;
        if (acd_pool_condition_met(domain_id, acd_id, call_id, cond, tbl_acds.get(row, acd_rule(n).parm)))
            set_color(colour);
    }
}
