// The queue's list of numbers to call ("outbounds"): callbacks that callers
// asked for, the automatic campaign, the agents' outbound lists, and the
// closing of a queue with its waiting calls redirected.
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_log.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_call.h"
#include "pbx/call/dial_number.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/leg/ringing_seams.h"
#include "net/sip/name_addr.h"
#include "system/resource_usage.h"

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

int acd_row_of(int acd)
{
    return decimal_of(tbl_users.get(acd, col::users::id));
}

// The rows of the queue's list, in row order.
resultset list_rows(int acd)
{
    return tbl_outbounds.find_all(str("user"), decimal_key(acd));
}

// The called party of a placed call: sip:<number>@<domain> with the row's
// name.
str called_party(int domain, const str& number, const str& name)
{
    name_addr party(format("<sip:%s@%s>", format_arg_str(number), format_arg_str(tbl_domains.get(domain, col::domains::name))));
    if (!name.is_empty())
        party.set_display_name(name);
    return party.to_text();
}

// Places the call for the row; the row counts the attempt. A call that
// cannot even start is a failed attempt at once, so that the row does not
// stay "Trying" with nothing under way.
void place_call(int acd, int row, int seconds, int dial_plan)
{
    const int domain = get_account_domain(acd);
    const str number = normalize_dialed_number(domain, tbl_outbounds.get(row, str("number")));
    const str from = called_party(domain, number, tbl_outbounds.get(row, str("name")));
    caller_call* call = caller_call::create(acd, from, get_account_name_addr(acd), new_call_id());
    const int64_t attempts = tbl_outbounds.get(row, str("atts")).to_int64() + 1;
    tbl_outbounds.set(row, str("atts"), str(attempts, 0), false);
    tbl_outbounds.set(row, str("time"), format_seconds_ms(time_ms::now()), false);
    tbl_outbounds.set(row, str("status"), str("Trying"), true);
    const bool started = call->start_acd(number, get_account_name(acd), row, seconds, false, dial_plan);
    delete call;
    if (!started) {
        const int64_t limit = tbl_acds.get(acd_row_of(acd), col::acds::cumt).to_int64();
        tbl_outbounds.set(row, str("status"), attempts < limit ? str() : str("Error"), true);
    }
}

}  // namespace

int next_campaign_entry(int acd, const resultset& tried);

void acd_call::next_outbound(int acd, int agent, bool restart)
{
    set_call_phase(call_id, str());
    const int owner = acd_id;
    set_call_type(call_id, acd, str("acd"), 0);
    tbl_cobjs.set(call_id, col::cobjs::ia, str(owner, 0), save::now_and_notify);
    acd_id = acd;
    domain_id = get_account_domain(acd);
    if (!acd_agent_logged_in(agent, acd)) {
        ACD_CALL_LOG(5, "Caller %s is not logged into the agent group %s", format_arg_str(get_account_name_addr(agent)),
                     format_arg_str(get_account_name_addr(acd)));
        play(str("$a/ex_permission.wav"), false);
        set_state(str("rejecting"));
        return;
    }
    const resultset rows = list_rows(acd);
    if (rows.is_empty()) {
        ACD_CALL_LOG(5, "No numbers found in the outbound list for user %s", format_arg_str(get_account_name_addr(acd)));
        play(str("$a/pb_ob_empty.wav"), false);
        set_state(str("rejecting"));
        return;
    }
    if (restart)
        outbound_entry = *rows.begin();
    int row = 0;
    for (const int candidate : rows) {
        if (candidate < outbound_entry)
            continue;
        if (tbl_outbounds.get(candidate, str("status")) != "Ok") {
            row = candidate;
            break;
        }
    }
    if (row == 0) {
        outbound_entry = 0;
        if (restart) {
            ACD_CALL_LOG(5, "Looks like all the outbound numbers are already called successfully for user %s",
                         format_arg_str(get_account_name_addr(acd)));
            play(str("$a/pb_ob_no_pending.wav"), false);
        } else {
            ACD_CALL_LOG(5, "Completed the outbound list for user %s", format_arg_str(get_account_name_addr(acd)));
            play(str("$a/pb_ob_all_completed.wav"), false);
        }
        set_state(str("rejecting"));
        return;
    }
    outbound_entry = row;
    const str stored = tbl_outbounds.get(row, str("number"));
    const str number = normalize_dialed_number(domain_id, stored);
    ACD_CALL_LOG(5, "Starting the outbound call to %s, agent %s", format_arg_str(stored),
                 format_arg_str(get_account_name_addr(agent)));
    name_addr to(tbl_legs.get(leg_id, col::legs::to));
    to.uri().set_user(number);
    const str name = tbl_outbounds.get(row, str("name"));
    if (!name.is_empty())
        to.set_display_name(name);
    tbl_legs.set(leg_id, col::legs::to, to.to_text(), save::now_and_notify);
    dial_number(agent, get_account_dial_plan(agent), call_id, number);
    set_call_type(call_id, acd, str("acd"), 0);
    tbl_cobjs.set(call_id, col::cobjs::ia, str(owner, 0), save::now_and_notify);
    set_state(str("obs"));
}

int acd_next_campaign_entry(int acd)
{
    return next_campaign_entry(acd, resultset());
}

// The next due campaign number other than the rows of this pass: a number
// whose call could not even start is pending again at once, and must wait
// for the next tick rather than be dialled over and over in this one.
int next_campaign_entry(int acd, const resultset& tried)
{
    const int64_t gap = tbl_acds.get(acd_row_of(acd), col::acds::cugap).to_int64();
    const time_ms now = time_ms::now();
    for (const int row : tbl_outbounds.find_all_2col(str("user"), decimal_key(acd), str("status"), str())) {
        if (!tbl_outbounds.get(row, str("pos")).is_empty() || tried.contains(row))
            continue;
        const str last = tbl_outbounds.get(row, str("time"));
        if (last.is_empty())
            return row;
        if (int64_t(parse_seconds_ms(last).value) + gap * 1000 <= int64_t(now.value))
            return row;
    }
    return 0;
}

time_ms acd_last_served_queue_time(int acd)
{
    time_ms latest;
    for (const int call : tbl_cobjs.find_all(col::cobjs::iu, decimal_key(acd))) {
        const str is = tbl_cobjs.get(call, col::cobjs::is);
        if (is.is_empty() || is == "init" || is == "waiting" || is == "next")
            continue;
        const time_ms when = parse_seconds_ms(tbl_cobjs.get(call, col::cobjs::i7));
        if (when > latest)
            latest = when;
    }
    return latest;
}

namespace {

// A callback request still to place: its position in the queue, no status.
bool callback_pending(int row)
{
    return !tbl_outbounds.get(row, str("pos")).is_empty() && tbl_outbounds.get(row, str("status")).is_empty();
}

}  // namespace

void acd_place_callbacks(int acd)
{
    const resultset rows = list_rows(acd);
    // The agent checks walk every member of the queue, hundreds in a big
    // one, on each keep-alive tick. Without a request to place, all they
    // can leave behind is their "not an extension" lines: they run only
    // when those are logged.
    bool pending = false;
    for (const int row : rows)
        if (callback_pending(row)) {
            pending = true;
            break;
        }
    if (!pending && !acd_log_wanted(5, get_account_domain(acd)))
        return;
    if (acd_primary_agents_logged_out(acd) || acd_all_agents_unregistered(acd))
        return;
    bool computed = false;
    time_ms served;
    for (const int row : rows) {
        if (!callback_pending(row))
            continue;
        const str position = tbl_outbounds.get(row, str("pos"));
        if (!computed) {
            served = acd_last_served_queue_time(acd);
            computed = true;
        }
        if (!served.is_zero() && !(served > parse_seconds_ms(position)))
            continue;
        place_call(acd, row, decimal_of(get_account_setting(acd, col::acds::cuto)),
                   decimal_of(get_account_setting(acd, col::acds::callback_dialplan)));
    }
}

void acd_outbound_tick()
{
    resource_usage_scope scope("Start outbound call");
    for (const int acd : find_enabled_accounts(col::users::type, str("acds"))) {
        const int row = acd_row_of(acd);
        acd_place_callbacks(acd);
        const int domain = get_account_domain(acd);
        if (tbl_acds.get(row, col::acds::callup) == "true") {
            if (tbl_acds.get(row, col::acds::cudis) == "true")
                continue;
            int entry = acd_next_campaign_entry(acd);
            if (entry == 0)
                continue;
            PBX_LOG_DOMAIN(fac_app, 7, domain, "ACD %s: Check calling up", format_arg_str(get_account_name_addr(acd)));
            const int64_t available = acd_select_agents(0, acd, domain).size();
            const int64_t required = tbl_acds.get(row, col::acds::cuma).to_int64();
            if (available < required)
                continue;
            PBX_LOG_DOMAIN(fac_app, 7, domain, "ACD %s: %s available, %s required",
                           format_arg_str(get_account_name_addr(acd)), format_arg_str(str(available, 0)),
                           format_arg_str(str(required, 0)));
            int64_t queued = 0;
            for (const char* is : {"waiting", "next", "init"})
                for (const int call : tbl_cobjs.find_all_2col(col::cobjs::iu, decimal_key(acd), col::cobjs::is, str(is)))
                    if (tbl_cobjs.get(call, col::cobjs::type) == "acd")
                        queued++;
            const int64_t slots = tbl_acds.get(row, col::acds::cumw).to_int64() - queued;
            const int seconds = decimal_of(tbl_acds.get(row, col::acds::cuto));
            resultset tried;
            for (int64_t placed = 0; entry != 0 && placed < slots; placed++) {
                place_call(acd, entry, seconds, 0);
                tried.insert(entry);
                entry = next_campaign_entry(acd, tried);
            }
            continue;
        }
        int entry = tbl_outbounds.find_first_2col(str("user"), decimal_key(acd), str("status"), str());
        if (entry == 0)
            entry = tbl_outbounds.find_first_2col(str("user"), decimal_key(acd), str("status"), str("Error"));
        const str code = tbl_domains.get(domain, col::domains::code_ob);
        if (entry == 0 || code.is_empty())
            continue;
        auto& tried = acd_containers().tried_outbound;
        for (const int agent : acd_select_agents(0, acd, domain)) {
            if (tried.count(agent))
                continue;
            const str agent_name = get_account_name(agent);
            if (start_c2d2_call(new_call_id(), agent, agent_name, code + get_account_name(acd), str())) {
                tried[agent] = monotonic_now();
                PBX_LOG_DOMAIN(fac_app, 7, domain, "Starting outbound call list for %s",
                               format_arg_str(get_account_name_addr(acd)));
                break;
            }
        }
    }
}

void acd_close_queue(int acd, const str& destination)
{
    const int domain = get_account_domain(acd);
    PBX_LOG_DOMAIN(fac_app, 4, domain, "Closing ACD %s and redirect calls to %s",
                   format_arg_str(get_account_name_addr(acd)), format_arg_str(destination));
    std::multimap<uint64_t, int> order;
    for (const int call : tbl_cobjs.find_all(col::cobjs::iu, decimal_key(acd))) {
        const str is = tbl_cobjs.get(call, col::cobjs::is);
        if (is == "waiting" || is == "next" || is == "init")
            order.emplace(parse_seconds_ms(tbl_cobjs.get(call, col::cobjs::i7)).value, call);
    }
    for (const auto& entry : order) {
        if (!tbl_cobjs.row_exists(entry.second))
            continue;
        acd_push_event(acd, entry.second, tbl_cobjs.get(entry.second, col::cobjs::is), str("admin"));
        acd_call(entry.second, 0).redirect(destination, str("admin"));
    }
}
