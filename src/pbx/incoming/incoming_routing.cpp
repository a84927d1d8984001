// The routing of an incoming call: who calls on whose behalf, with which
// dial plan, to which destination, and the refusals that leave nothing
// behind (no call or leg row exists before the set-up).
#include "pbx/incoming/incoming_routing.h"

#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_limits.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_presentation.h"
#include "pbx/trunk/co_lines.h"
#include "pbx/account/devices.h"
#include "pbx/call/dial_number.h"
#include "pbx/call/emergency_calls.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/incoming/incoming_source.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_formats.h"
#include "server/leg_state.h"

namespace {

// Read in place: the callers compare the cell or copy it themselves.
const str& trunk_cell(int trunk, const str& column)
{
    static const str none;
    return trunk == 0 ? none : tbl_trunks.cell(trunk, column);
}

str domain_cell(int domain, const str& column)
{
    return tbl_domains.get(domain, column);
}

bool is_teams_trunk(int trunk)
{
    return trunk_cell(trunk, col::trunks::teams).equals_nocase("true");
}

int choose_dial_plan(const incoming_call_event& call, const incoming_route& r)
{
    if (r.user != 0 && !r.caller_id_only)
        return get_account_dial_plan(r.user);
    if (r.trunk != 0 && trunk_cell(r.trunk, col::trunks::interoffice) == "true") {
        PBX_LOG_DOMAIN(fac_general, 5, r.domain, "Port %s: Received incoming call from inter-office trunk",
                       format_arg_str(call.port));
        const int plan = trunk_cell(r.trunk, col::trunks::dialplan).to_int();
        if (plan > 0 && tbl_dial_plan.row_exists(plan))
            return plan;
        return domain_cell(r.domain, col::domains::default_dialplan).to_int();
    }
    if (r.loopback)
        return domain_cell(r.domain, col::domains::default_dialplan).to_int();
    return 0;
}

// The calling account logged in on this phone by hot desking takes its
// place, except for emergency calls and the hot-desking code itself.
void apply_hot_desking(const incoming_call_event& call, incoming_route& r, const str& to_user, bool to_emergency)
{
    const int desk = find_hot_desk_user(r.domain, get_account_name(r.user));
    if (desk == 0 || to_emergency)
        return;
    if (to_user == domain_cell(r.domain, col::domains::code_cfr))
        return;
    PBX_LOG_DOMAIN(fac_app, 8, r.domain, "Port %s: Calling from Hot Desking extension %s", format_arg_str(call.port),
                   format_arg_str(get_account_name(r.user)));
    r.user = desk;
    sip_uri uri = r.caller.get_uri();
    uri.set_user(get_account_name(desk));
    r.caller.set_uri(uri);
}

str find_destination(const incoming_call_event& call, const incoming_route& r, caller_normalizer& normalizer)
{
    str destination;
    if (is_extension(r.user) && account_setting_view(r.user, col::extensions::euse) == val::euse_teams &&
        is_teams_trunk(r.trunk))
        destination = call.called_uri.get_user_or_number();
    if (r.trunk != 0 || r.loopback) {
        const str night = night_mode_destination(r.domain, domain_cell(r.domain, col::domains::flag),
                                                 domain_cell(r.domain, col::domains::night));
        if (!night.is_empty())
            destination = night;
    }
    if (!destination.is_empty())
        return destination;
    if (r.trunk != 0) {
        str request_user;
        const name_addr request = normalizer.normalize(r.domain, r.trunk, name_addr(call.called_uri), &request_user);
        const trunk_destination found =
            find_trunk_destination(r.trunk, request, r.to, r.caller, r.diversion, &request_user);
        // The default-destination search can end at an account the number
        // does not name (the domain's default account, its first hunt
        // group, auto attendant or extension): the call is for that account.
        // Dialled as the bare number it would leave the system again as an
        // outside call.
        if (found.account > 0 && find_account_by_number(r.domain, found.number, false).account != found.account) {
            const str name = found.alias > 0 ? tbl_user_alias.get(found.alias, col::user_alias::name)
                                             : get_account_name(found.account);
            if (!name.is_empty())
                return name;
        }
        return found.number;
    }
    return normalizer.normalize(r.domain, 0, name_addr(call.called_uri)).get_uri().get_user_or_number();
}

// Whether a registered phone's request URI names another tenant of this
// system: its host is a name or alias of a domain other than the caller's.
// A host that names no domain here (the exchange's address, a name of its
// own) leaves the call in the caller's domain, as it always was. Calls
// between tenants go out through a dial plan's Try Loopback entry, which
// comes back in on the loopback trunk with the other domain in its URI;
// the caller's own plan and accounts must not serve a URI that names
// another tenant, and neither may the other tenant's without a plan that
// sends it there.
int foreign_domain_named(const incoming_call_event& call, const incoming_route& r)
{
    if (r.trunk != 0 || r.loopback)
        return 0;
    const str host = call.called_uri.get_host();
    if (host.is_empty())
        return 0;
    const int named = find_domain_alias(host);
    return named != 0 && named != r.domain ? named : 0;
}

// The domain whose numbers the caller's number is read by: the call's own,
// except for a loopback call from another tenant whose caller has no
// global number. Such a number (mostly an extension's name) means
// something only in the caller's tenant; read in this one, it named one of
// this tenant's own accounts, whose name and number the phone then showed
// for a stranger's call.
int caller_number_domain(const incoming_route& r)
{
    if (!r.loopback)
        return r.domain;
    const sip_uri& uri = r.caller.get_uri();
    const str user = uri.get_user_or_number();
    if (user.is_empty() || user.at(0) == '+')
        return r.domain;
    const int own = find_domain_alias(uri.get_host());
    return own != 0 ? own : r.domain;
}

// The words of the incoming-call log line that say how the call came.
str incoming_how(const incoming_route& r)
{
    if (r.loopback)
        return str_constant<" loopback">();
    if (r.trunk != 0)
        return format(" trunk %s (%d)", format_arg_str(trunk_cell(r.trunk, col::trunks::name)),
                      format_arg_int(r.trunk));
    return str();
}

str incoming_extension(const incoming_route& r)
{
    return r.user != 0 ? format(" extension %s", format_arg_str(get_account_name(r.user))) : str();
}

void route_call(incoming_call_event& call, const incoming_identity& decided, const name_addr& caller,
                const str& score, const str& melody)
{
    incoming_route r;
    r.domain = decided.domain;
    r.user = decided.user;
    r.trunk = decided.trunk;
    r.loopback = decided.loopback;
    // A trunk caller is an account only by its caller ID, except the Teams
    // extension that a Teams trunk names.
    r.caller_id_only = r.trunk != 0 && r.user != 0 &&
                       !(is_extension(r.user) &&
                         account_setting_view(r.user, col::extensions::euse) == val::euse_teams &&
                         is_teams_trunk(r.trunk));
    r.caller = caller;
    if (r.domain == 0) {
        PBX_LOG(fac_app, 3, "Port %s: No destination found for the call", format_arg_str(call.port));
        answer_incoming_port(call.port, 404, str_constant<"Not Found">());
        return;
    }
    // The request URI's user is most often the To header's: normalized
    // once for both.
    caller_normalizer normalizer;
    str to_user;
    r.to = normalizer.normalize(r.domain, r.trunk, call.to, &to_user, &r.to_as_printed);
    r.diversion = normalizer.normalize(r.domain, r.trunk, call.diversion);
    const bool to_emergency = is_emergency_number(r.domain, to_dialable_number(r.domain, to_user));
    if (r.user != 0 && !r.caller_id_only)
        apply_hot_desking(call, r, to_user, to_emergency);
    r.caller = normalizer.normalize(caller_number_domain(r), r.trunk, r.caller, &r.caller_user, &r.caller_as_printed);
    // Only an extension's book changes what is shown: for any other caller
    // the shown addresses are the caller and the To themselves, and are not
    // copied.
    r.shown_as_is = !is_extension(r.user);
    if (!r.shown_as_is) {
        r.caller_shown = apply_adrbook_name(r.domain, r.user, r.caller);
        r.to_shown = apply_adrbook_name(r.domain, r.user, r.to);
    }

    // The arguments are built inside the log's own check: nothing is
    // formatted for a level that is off.
    PBX_LOG_DOMAIN(fac_app, 5, r.domain, "Port %s: Incoming call in domain %s on port %s%s%s",
                   format_arg_str(call.port), format_arg_str(get_domain_name(r.domain)), format_arg_str(call.port),
                   format_arg_str(incoming_how(r)), format_arg_str(incoming_extension(r)));

    r.dial_plan = choose_dial_plan(call, r);

    if (r.trunk != 0) {
        send_trunk_credentials(call.port, call.trunk);
        const str from_user = trunk_cell(r.trunk, col::trunks::from_user);
        const int account = from_user.is_empty() ? 0 : find_account(r.domain, from_user);
        if (account != 0) {
            PBX_LOG_DOMAIN(fac_trunk, 8, r.domain, "Port %s: Changing the user to %s because of trunk setting",
                           format_arg_str(call.port), format_arg_str(from_user));
            // Set by the trunk's own configuration, not by the caller ID.
            r.user = account;
            r.caller_id_only = false;
        }
    }

    const int foreign = foreign_domain_named(call, r);
    if (foreign != 0) {
        PBX_LOG_DOMAIN(fac_app, 3, r.domain,
                       "Port %s: Request URI %s names the domain %s, not the caller's domain %s: refused (calls "
                       "between domains go through a dial plan's Try Loopback entry)",
                       format_arg_str(call.port), format_arg_str(call.called_uri.to_text()),
                       format_arg_str(get_domain_name(foreign)), format_arg_str(get_domain_name(r.domain)));
        answer_incoming_port(call.port, 404, str_constant<"Not Found">());
        return;
    }
    r.destination = find_destination(call, r, normalizer);
    if (r.destination.is_empty()) {
        PBX_LOG_DOMAIN(fac_app, 3, r.domain, "Port %s: No destination found for the call", format_arg_str(call.port));
        answer_incoming_port(call.port, 404, str_constant<"Not Found">());
        return;
    }

    r.called_account = find_account_by_number(r.domain, r.destination, false).account;
    r.emergency = is_emergency_number(r.domain, to_dialable_number(r.domain, r.destination));
    if (r.called_account != 0 && r.emergency) {
        PBX_LOG_DOMAIN(fac_app, 3, r.domain, "Port %s: Calling user %s conflicts with an emergency number",
                       format_arg_str(call.port), format_arg_str(r.destination));
        r.called_account = 0;
    }

    // A trunk without CO lines gives every call through: the request URI the
    // lines are matched against is made only for a trunk that has them.
    if (r.trunk != 0 && has_co_lines(r.trunk)) {
        const str uri = sip_uri(str_constant<"sip">(), r.destination, get_domain_name(r.domain), str()).to_text();
        int line = 0;
        if (allocate_co_line(r.trunk, str_constant<"o">(), line, 0, uri, call.to, call.contact)) {
            r.co_line = line;
        } else {
            const str codest = trunk_cell(r.trunk, col::trunks::codest);
            if (codest.is_empty()) {
                int code = 0;
                str reason;
                parse_cobusy(trunk_cell(r.trunk, col::trunks::cobusy), code, reason);
                answer_incoming_port(call.port, code, reason);
                return;
            }
            r.destination = normalize_dialed_number(r.domain, codest);
        }
    }

    if (!r.emergency && !check_call_limits(r.domain, 1, r.trunk != 0)) {
        PBX_LOG_DOMAIN(fac_general, 2, r.domain, "Port %s: Reject call because of too many calls in domain",
                       format_arg_str(call.port));
        answer_incoming_port(call.port, 503, str_constant<"Service Unavailable">());
        return;
    }
    if (!r.emergency && r.user != 0 && !has_free_line(r.user, false, false, false)) {
        PBX_LOG_DOMAIN(fac_app, 5, r.domain, "Port %s: Reject call because of too many calls for extension %s",
                       format_arg_str(call.port), format_arg_str(get_account_name(r.user)));
        answer_incoming_port(call.port, 503, str_constant<"Service Unavailable">());
        return;
    }
    set_up_incoming_call(call, r, score, melody);
}

}  // namespace

void answer_incoming_port(const str& port, int code, const str& reason)
{
    set_leg_dialog_state(0, {.port = port, .code = code, .reason = reason});
}

void parse_cobusy(const str& text, int& code, str& reason)
{
    const int blank = text.find_char(' ');
    const str first = blank < 0 ? text : text.left(blank);
    reason = blank < 0 ? str() : text.substr_from(blank + 1);
    code = first.is_digits() && first.length() <= 3 ? first.to_int() : 0;
    if (code < 400 || code > 699)
        code = 500;
    if (reason.is_empty())
        reason = str_constant<"Line Unavailable">();
}

void process_incoming_call(incoming_call_event& call, const str& score, const str& melody)
{
    const incoming_identity id = identify_incoming_call(call);
    route_call(call, id, id.caller, score, melody);
}

void process_identified_call(incoming_call_event& call, const incoming_identity& decided, const str& score,
                             const str& melody)
{
    const incoming_identity seen = identify_incoming_call(call);
    route_call(call, decided, seen.caller.is_empty() ? decided.caller : seen.caller, score, melody);
}

void route_identified_call(incoming_call_event& call, const incoming_identity& decided, const str& score,
                           const str& melody)
{
    route_call(call, decided, decided.caller, score, melody);
}
