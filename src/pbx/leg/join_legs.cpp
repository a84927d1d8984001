// Moving a leg from its call into another call: pickup, park retrieval,
// connecting to a named leg, taking a call over from one's cell phone, and
// the star codes that ask for it. The leg's former call ends through the
// normal hang-up road once the leg talks in its new call.
//
// Control half, ctrl_run_mutex held.
#include "pbx/leg/join_legs.h"

#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_rows.h"
#include "pbx/trunk/co_lines.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/account/permissions.h"
#include "pbx/leg/ringing_seams.h"
#include "server/dialog_requests.h"
#include "server/leg_state.h"

namespace {

// The made-up answer names the leg by its port; a leg without a port yet
// is named by no port at all.
int answer_port(const str& port)
{
    return port.is_digits() && port.length() <= 9 ? port.to_int() : -1;
}

int leg_call(int leg)
{
    return tbl_legs.get(leg, col::legs::ref).to_int();
}

// The party a leg talks to: the caller of an inbound leg, the callee of an
// outbound one.
str remote_party(int leg)
{
    return tbl_legs.get(leg, col::legs::inbound) == "true" ? tbl_legs.get(leg, col::legs::from)
                                                            : tbl_legs.get(leg, col::legs::to);
}

}  // namespace

void connect_leg_to_call(int call, int leg, int target_leg)
{
    const str port = tbl_legs.get(leg, col::legs::id);
    const int former = leg_call(leg);
    const str target_port = tbl_legs.get(target_leg, col::legs::id);
    const int target_account = tbl_legs.get(target_leg, col::legs::ext).to_int();
    // Ending the former call would end the call the leg is to join.
    if (former == call || !call_exists(call) || !leg_exists(leg) || !leg_exists(target_leg)) {
        PBX_LOG_DOMAIN(fac_general, 4, call_exists(call) ? tbl_cobjs.get(call, col::cobjs::domain).to_int() : 0,
                       "Call %d: Cannot connect leg %d to leg %d", format_arg_int(call), format_arg_int(leg),
                       format_arg_int(target_leg));
        return;
    }

    const str type = tbl_cobjs.get(call, col::cobjs::type);
    if (type != "hunt" && type != "acd") {
        cancel_call_callbacks(call, false);
        disconnect_other_legs(call, target_leg, 486, str_constant<"Busy Here">());
        convert_to_call_handler(call, target_leg);
    }
    tbl_legs.set(leg, col::legs::ref, str(call, 0), save::now_and_notify);
    set_dialog_caller_id(port, remote_party(target_leg));
    set_dialog_caller_id(target_port, remote_party(leg));
    connect_call_ports(target_port, port, true);
    set_leg_state(target_leg, str_constant<"connected">());

    leg_response answer;
    answer.port = answer_port(port);
    answer.code = 200;
    answer.contact = tbl_legs.get(leg, col::legs::source);
    handle_leg_response(answer);

    if (former > 0 && call_exists(former)) {
        PBX_LOG_DOMAIN(fac_general, 7, tbl_cobjs.get(former, col::cobjs::domain).to_int(),
                       "Call %d: Drop call after successful connect", format_arg_int(former));
        hangup_call(former, 486, str_constant<"Busy Here">(), false);
    }
    calculate_dialog_state(target_account);
}

void move_leg_to_call(int leg_a, int leg_b)
{
    const int call = leg_call(leg_a);
    const int former = leg_call(leg_b);
    if (call == former || !call_exists(call) || !leg_exists(leg_b))
        return;
    tbl_legs.set(leg_b, col::legs::ref, str(call, 0), save::now_and_notify);
    if (former > 0 && call_exists(former))
        hangup_call(former, 486, str_constant<"Busy Here">(), false);
    const str port = tbl_legs.get(leg_b, col::legs::id);
    set_leg_dialog_state(leg_b, {.port = port, .code = 200, .reason = str_constant<"Ok">()});
    leg_response answer;
    answer.port = answer_port(port);
    answer.code = 200;
    answer.internal = true;
    handle_leg_response(answer);
}

bool may_connect_to_call(int leg, int target_leg)
{
    const int call = leg_call(leg);
    const int target_call = leg_call(target_leg);
    const str domain = tbl_cobjs.get(call, col::cobjs::domain);
    if (!call_exists(call) || !call_exists(target_call) || domain != tbl_cobjs.get(target_call, col::cobjs::domain))
        return false;
    if (tbl_cobjs.get(call, col::cobjs::type) != "acd")
        return true;
    const int queue = tbl_cobjs.get(target_call, col::cobjs::iu).to_int();
    const int agent = tbl_legs.get(target_leg, col::legs::ext).to_int();
    if (queue <= 0 || !is_acd(queue))
        return false;
    if (acd_is_agent(agent, queue) || check_usage_permission(agent, queue, str_constant<"acd">()))
        return true;
    PBX_LOG_DOMAIN(fac_app, 4, domain.to_int(), "ACD %s: Missing permission for %s to connect to call",
                   format_arg_str(get_account_name(queue)), format_arg_str(get_account_name(agent)));
    return false;
}

void mark_call_private(int call, int account)
{
    if (!call_exists(call) || !has_permission(account, str_constant<"privacy">()) ||
        tbl_cobjs.get(call, col::cobjs::nolog) == "true")
        return;
    PBX_LOG_DOMAIN(fac_app, 5, tbl_cobjs.get(call, col::cobjs::domain).to_int(), "Mark call %s as private",
                   format_arg_str(tbl_cobjs.get(call, col::cobjs::id)));
    tbl_cobjs.set(call, col::cobjs::nolog, str_constant<"true">(), save::now_and_notify);
}

namespace {

// The codes that the star-code application serves; retrieve, pickup,
// connect and the first cell-phone code are acted on before these.
const char* const other_star_codes[] = {
    "code_park",         "code_return",       "code_redial",       "code_cfr",        "code_cfaa",
    "code_cfae",         "code_cfad",         "code_cfat",         "code_cfbe",       "code_cfbd",
    "code_cfne",         "code_cfnd",         "code_bcide",        "code_bcidd",      "code_banoe",
    "code_banod",        "code_dnde",         "code_dndd",         "code_dndt",       "code_roomcleaned",
    "code_agent_login",  "code_agent_logout", "code_agent_toggle", "code_play_recs",  "code_clrvm",
    "code_intercom",     "code_govm",         "code_sa",           "code_rec",        "code_transfer",
    "code_conf",         "code_trace",        "code_vme",          "code_vmd",        "code_barge",
    "code_listen",       "code_teach",        "code_mixin",        "code_white",      "code_black",
    "code_dnc",          "code_page",         "code_seize",        "code_unseize",    "code_readvm",
    "code_callcell",     "code_wakeup",       "code_credit",       "code_cleanup",    "code_c2",
    "code_c3",           "code_cm",           "code_ob",
};

struct star_code_context {
    int call;
    int leg;
    int account;
    int domain;
    const str& text;
};

void hand_to_star_code_application(const star_code_context& c)
{
    set_call_type(c.call, c.account, str_constant<"starcode">(), 0);
    process_star_code(c.call, c.text, false);
}

// The target leg's other legs are cancelled as completed elsewhere, then
// the dialling leg takes the target's place. A leg of the dialling call
// itself cannot be taken over: its call would end with the takeover.
bool take_over_leg(const star_code_context& c, int target)
{
    const int target_call = leg_call(target);
    if (target == c.leg || target_call == c.call || !call_exists(target_call))
        return false;
    disconnect_other_legs(target_call, target, 1487, str_constant<"Request Terminated">());
    connect_leg_to_call(target_call, c.leg, target);
    return true;
}

// Connecting to a leg by its number is a takeover of someone else's call:
// it needs the right to pick up (or to barge in on) that leg's account, in
// the dialling account's own domain. A caller in a queue belongs to no
// account (an outside caller as a rule): the queue's agents, and those with
// the "acd" right towards it, take such a caller with the connect code that
// the queue's call list offers them.
bool may_take_over_by_number(const star_code_context& c, int target)
{
    if (!leg_exists(target) || leg_call(target) == c.call || target == c.leg)
        return false;
    if (!may_connect_to_call(c.leg, target))
        return false;
    const int target_call = leg_call(target);
    if (tbl_cobjs.get(target_call, col::cobjs::type) == "acd") {
        const int queue = tbl_cobjs.get(target_call, col::cobjs::iu).to_int();
        if (c.account > 0 && is_acd(queue) && get_account_domain(queue) == get_account_domain(c.account) &&
            (acd_is_agent(c.account, queue) || check_usage_permission(c.account, queue, str_constant<"acd">())))
            return true;
    }
    const int owner = tbl_legs.get(target, col::legs::ext).to_int();
    if (owner <= 0 || c.account <= 0 || get_account_domain(owner) != get_account_domain(c.account))
        return false;
    return check_usage_permission(c.account, owner, str_constant<"pickup">()) ||
           check_usage_permission(c.account, owner, str_constant<"barge">());
}

bool retrieve_code(const star_code_context& c, const str& rest)
{
    str orbits = get_account_setting(c.account, "orbits");
    if (orbits.is_empty())
        orbits = tbl_domains.get(c.domain, col::domains::orbits);
    PBX_LOG_DOMAIN(fac_app, 8, c.domain, "Code retrieve %s from orbits %s", format_arg_str(rest),
                   format_arg_str(orbits));
    if (rest.is_empty() && orbits == "*") {
        hand_to_star_code_application(c);
        return true;
    }
    if (rest == "*") {
        int waiting = 0;
        const resultset owned = tbl_cobjs.find_all(col::cobjs::iu, decimal_key(c.account));
        for (const int call : owned) {
            if (tbl_cobjs.get(call, col::cobjs::type) == "mailbox" && call != c.call) {
                waiting = call;
                break;
            }
        }
        const int caller = tbl_cobjs.get(waiting, col::cobjs::leg).to_int();
        if (waiting > 0 && leg_exists(caller)) {
            set_call_type(c.call, c.account, str_constant<"starcode">(), 0);
            connect_leg_to_call(waiting, c.leg, caller);
            send_reinvite(tbl_legs.get(caller, col::legs::id), get_account_name_addr(c.account));
            return true;
        }
        PBX_LOG_DOMAIN(fac_app, 8, c.domain, "No call found for mailbox %s",
                       format_arg_str(get_account_name(c.account)));
    } else {
        const int parked = find_parked_call(c.account, c.leg, rest);
        const int parked_leg = parked > 0 ? tbl_legs.first_match(col::legs::ref, decimal_key(parked)) : 0;
        if (parked_leg > 0 && parked != c.call) {
            connect_leg_to_call(parked, c.leg, parked_leg);
            send_reinvite(tbl_legs.get(parked_leg, col::legs::id), tbl_legs.get(parked_leg, col::legs::to));
            return true;
        }
        PBX_LOG_DOMAIN(fac_app, 8, c.domain, "Could not retrieve from orbit %s", format_arg_str(rest));
    }
    PBX_LOG_DOMAIN(fac_app, 5, c.domain, "Code retrieve failed %s", format_arg_str(c.text));
    hand_to_star_code_application(c);
    return true;
}

bool cell_phone_takeover(const star_code_context& c)
{
    PBX_LOG_DOMAIN(fac_app, 8, c.domain, "Code pickup cell %s", format_arg_str(c.text));
    const resultset own = tbl_legs.find_all(col::legs::ext, decimal_key(c.account));
    for (const int trunk_leg : own) {
        const int call = leg_call(trunk_leg);
        if (tbl_legs.get(trunk_leg, col::legs::trunk).is_empty() || trunk_leg == c.leg || call == c.call)
            continue;
        hangup_leg(call, trunk_leg, 486, str_constant<"Busy Here">());
        const resultset others = tbl_legs.find_all(col::legs::ref, decimal_key(call));
        for (const int other : others) {
            if (other == trunk_leg)
                continue;
            connect_leg_to_call(call, c.leg, other);
            return true;
        }
    }
    PBX_LOG_DOMAIN(fac_app, 5, c.domain, "Code pickup cell failed %s", format_arg_str(c.text));
    hand_to_star_code_application(c);
    return true;
}

}  // namespace

bool handle_star_code_on_call(int call, int leg, int account, int domain, const str& text)
{
    if (text.is_empty())
        return false;
    PBX_LOG_DOMAIN(fac_app, 8, domain, "Handle star code %s", format_arg_str(text));
    const star_code_context c{call, leg, account, domain, text};

    const str retrieve = tbl_domains.get(domain, col::domains::code_retrieve);
    if (has_code_prefix(text, retrieve))
        return retrieve_code(c, text.substr_from(retrieve.length()));

    const str pickup = tbl_domains.get(domain, col::domains::code_pickup);
    if (has_code_prefix(text, pickup)) {
        PBX_LOG_DOMAIN(fac_app, 8, domain, "Code pickup %s", format_arg_str(text));
        const str rest = text.substr_from(pickup.length());
        const int target = rest.is_empty() ? pickup_call(account, leg) : pickup_call(account, leg, rest, true);
        if (target <= 0 || !take_over_leg(c, target)) {
            PBX_LOG_DOMAIN(fac_app, 5, domain, "Code pickup failed %s", format_arg_str(text));
            hand_to_star_code_application(c);
        }
        return true;
    }

    const str cell1 = tbl_domains.get(domain, col::domains::code_c1);
    const str cell3 = tbl_domains.get(domain, col::domains::code_c3);
    if ((!cell1.is_empty() && text == cell1) || (!cell3.is_empty() && text == cell3 && has_trunk_leg(account)))
        return cell_phone_takeover(c);

    const str connect = tbl_domains.get(domain, col::domains::code_connect);
    if (has_code_prefix(text, connect)) {
        PBX_LOG_DOMAIN(fac_app, 8, domain, "Code connect %s", format_arg_str(text));
        const str rest = text.substr_from(connect.length());
        const int target = rest.is_digits() && rest.length() <= 9 ? rest.to_int() : 0;
        if (target <= 0 || !may_take_over_by_number(c, target) || !take_over_leg(c, target)) {
            PBX_LOG_DOMAIN(fac_app, 5, domain, "Connect failed %s", format_arg_str(text));
            hand_to_star_code_application(c);
        }
        return true;
    }

    if (!is_other_star_code(domain, text)) {
        PBX_LOG_DOMAIN(fac_app, 5, domain, "%s does not match any star code", format_arg_str(text));
        return false;
    }
    PBX_LOG_DOMAIN(fac_app, 8, domain, "Other star code %s", format_arg_str(text));
    hand_to_star_code_application(c);
    // A CO line the account seized ahead of dialling is given back: it
    // dialled a feature code instead of a number.
    if (account > 0) {
        const int line = tbl_colines.find_first(col::colines::user, decimal_key(account));
        if (line > 0)
            clear_co_line_seize(line);
    }
    return true;
}

bool is_other_star_code(int domain, const str& text)
{
    for (const char* column : other_star_codes)
        if (has_code_prefix(text, tbl_domains.get(domain, str(column))))
            return true;
    return false;
}

bool has_code_prefix(const str& text, const str& code)
{
    return !code.is_empty() && text.left(code.length()) == code;
}

bool has_trunk_leg(int account)
{
    const resultset legs = tbl_legs.find_all(col::legs::ext, decimal_key(account));
    for (const int leg : legs)
        if (!tbl_legs.get(leg, col::legs::trunk).is_empty())
            return true;
    return false;
}
