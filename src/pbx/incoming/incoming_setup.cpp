// The set-up of an incoming call that the routing let through: the call and
// leg rows, the caller's classification by the trunk's "stir" rules, the
// charging of inbound trunk calls, the port's codecs and capture, and the
// hand-off to a replaced dialog, the Teams number mapping, the cell-phone
// options or the dialling of the destination.
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/handler_prompts.h"
#include "pbx/billing/call_charging.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_variables.h"
#include "pbx/caller/caller_lookup.h"
#include "pbx/caller/caller_presentation.h"
#include "pbx/trunk/co_lines.h"
#include "pbx/call/dial_number.h"
#include "pbx/extcall/trunk_limits.h"
#include "pbx/call/history_info.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/incoming/incoming_routing.h"
#include "pbx/incoming/incoming_source.h"
#include "pbx/leg/join_legs.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_formats.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/records/statistics.h"
#include "pbx/caller/wakeup.h"
#include "server/leg_state.h"
#include "server/media_file_commands.h"
#include "server/port_commands.h"
#include "system/registry.h"

namespace {

// Read in place: the callers compare the cell or copy it themselves.
const str& trunk_cell(int trunk, const str& column)
{
    static const str none;
    return trunk == 0 ? none : tbl_trunks.cell(trunk, column);
}

bool is_teams_trunk(int trunk)
{
    return trunk_cell(trunk, col::trunks::teams).equals_nocase("true");
}

// Empty pieces are kept: "a;;b" is three pieces.
std::vector<str> split_keep_empty(const str& text, char separator)
{
    std::vector<str> out;
    int start = 0;
    for (int i = 0; i <= text.length(); i++) {
        if (i == text.length() || text.at(i) == static_cast<unsigned char>(separator)) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool json_number_member(const json_value& object, const str& name, str& out)
{
    if (object.kind != json_object)
        return false;
    const auto found = object.object().find(name);
    if (found == object.object().end() || found->second.kind != json_number)
        return false;
    out = json_value_to_string(found->second);
    return true;
}

}  // namespace

void apply_stir_rules(const str& stir, name_addr& caller, str& score)
{
    if (stir.is_empty())
        return;
    const json_value rules(stir);
    json_number_member(rules, str_constant<"default">(), score);
    sip_uri uri = caller.get_uri();
    const std::vector<str> pieces = split_keep_empty(uri.get_user(), ';');
    for (size_t i = 1; i < pieces.size(); i++) {
        const std::vector<str> parts = split_keep_empty(pieces[i], '=');
        if (parts.size() < 2 || parts[0] != "verstat")
            continue;
        if (rules.kind == json_object) {
            const auto mapping = rules.object().find(str_constant<"mapping">());
            if (mapping != rules.object().end())
                json_number_member(mapping->second, parts[1].to_lower(), score);
        }
        uri.set_user(pieces[0]);
        caller.set_uri(uri);
        return;
    }
}

str incoming_history_text(const std::vector<str>& entries, const sip_uri& request_uri)
{
    std::vector<str> list = history_from_wire(entries, 0);
    add_incoming_history_entry(list, request_uri);
    return history_to_text(list);
}

namespace {

void write_leg(int leg, const str& column, const str& value)
{
    tbl_legs.set(leg, column, value, save::later);
}

void write_call(int call, const str& column, const str& value)
{
    tbl_cobjs.set(call, column, value, save::later);
}

void set_port_media(const incoming_call_event& event, const incoming_route& r, int call)
{
    const bool system_lock = ctrl_registry_cell(setting::codec_lock) == "true";
    bool capture = false;
    if (r.user != 0) {
        set_port_codecs(event.port, account_setting_view(r.user, col::extensions::codecs), system_lock, 256, str());
        capture = is_pcap_value_active(account_setting_view(r.user, col::extensions::pcap));
    } else if (r.trunk != 0) {
        int count = trunk_cell(r.trunk, col::trunks::codec_count).to_int();
        if (count <= 0)
            count = 256;
        set_port_codecs(event.port, trunk_cell(r.trunk, col::trunks::codecs),
                        trunk_cell(r.trunk, col::trunks::codec_lock) != "false", count,
                        trunk_cell(r.trunk, col::trunks::dtmf_mode));
        capture = is_trunk_pcap_on(r.trunk) ||
                  (is_extension(r.called_account) &&
                   is_pcap_value_active(account_setting_view(r.called_account, col::extensions::pcap)));
    } else if (r.loopback) {
        set_port_codecs(event.port, str(), system_lock, 256, str());
    }
    if (capture)
        set_call_pcap(event.call_id, call);
}

void charge_inbound(const incoming_call_event& event, const incoming_route& r, int call, int leg)
{
    // The inbound rates; the outcome of the credit check is not used here,
    // only whether a rate was found.
    amount connect_price, interval_price;
    int seconds = 0;
    str name;
    check_call_credit(r.domain, r.called_account, r.trunk, false,
                      to_global_number_trunk(r.domain, r.trunk, r.destination), r.destination, connect_price, seconds,
                      interval_price, name);
    if (seconds <= 0)
        return;
    PBX_LOG_DOMAIN(fac_bill, 5, r.domain, "Call %d: Charge inbound call on leg %d with price %s (%ds)",
                   format_arg_int(call), format_arg_int(leg), format_arg_str(format_amount(interval_price)),
                   format_arg_int(seconds));
    write_leg(leg, col::legs::cu, str(r.called_account, 0));
    write_leg(leg, col::legs::cp, format_amount(interval_price));
    write_leg(leg, col::legs::cd, str(seconds, 0));
    write_leg(leg, col::legs::rate, name);
    write_leg(leg, col::legs::cn, format_amount(connect_price));
    charge_tick(call, leg, event.port, connect_price, true, false);
}

// A CO line the user seized beforehand (and that is still free) goes with
// the call.
void take_seized_co_line(int user, int call)
{
    if (user == 0)
        return;
    for (int line : tbl_colines.find_all(col::colines::user, decimal_key(user))) {
        if (!tbl_colines.cell(line, col::colines::leg).is_empty() || check_co_line_seize(line))
            continue;
        tbl_cobjs.set(call, col::cobjs::tp, str(line, 0), save::now);
    }
}

// The leg of the requester's domain that a Replaces header names; 0
// otherwise. Both dialog tags must match: a Call-ID alone never selects a
// leg.
int find_replaced_leg(const str& replaces, int domain)
{
    str call_id, to_tag, from_tag;
    if (!parse_replaces(replaces, call_id, to_tag, from_tag))
        return 0;
    const int leg = find_leg_by_call_id(domain, call_id, from_tag, to_tag);
    if (leg == 0)
        return 0;
    const int call = tbl_legs.cell(leg, col::legs::ref).to_int();
    return tbl_cobjs.cell(call, col::cobjs::domain).to_int() == domain ? leg : 0;
}

// A pickup or the takeover of a replaced dialog; the new call is hung up
// with 404 "Not Available" when there is nothing to take.
void hand_off_replacement(const incoming_call_event& event, const incoming_route& r, int call, int leg)
{
    int found = find_replaced_leg(event.replaces, r.domain);
    if (found != 0 && !may_replace_leg(r.user, found)) {
        PBX_LOG_DOMAIN(fac_app, 5, r.domain, "Call %d: Replaced leg %d may not be taken over by %s",
                       format_arg_int(call), format_arg_int(found), format_arg_str(get_account_name(r.user)));
        found = 0;
    }
    int target = 0;
    if (found != 0) {
        const int other_call = tbl_legs.cell(found, col::legs::ref).to_int();
        const str type = tbl_cobjs.get(other_call, col::cobjs::type);
        const int iu = tbl_cobjs.cell(other_call, col::cobjs::iu).to_int();
        if (type == "acd" || type == "orbit" || type == "mailbox" || type == "ivrnode" ||
            (type == "attendant" && iu != 0)) {
            const int picked = pickup_call(r.user, leg, get_account_name(iu), true);
            if (picked != 0) {
                disconnect_other_legs(other_call, picked, 486, str_constant<"Busy Here">());
                connect_leg_to_call(other_call, leg, picked);
                return;
            }
        } else {
            const str state = tbl_legs.get(found, col::legs::state);
            if (state == "onhold" || state == "alerting")
                target = find_other_active_leg(other_call, found);
            else if (state == "holding")
                target = found;
        }
    }
    if (target == 0) {
        hangup_call(call, 404, str_constant<"Not Available">(), false);
        return;
    }
    leg_response answer;
    answer.port = event.port.to_int();
    answer.code = 200;
    answer.reason = str_constant<"Ok">();
    answer.internal = true;
    handle_leg_response(answer);
    move_leg_to_call(target, leg);
}

// A Teams extension's call from the Teams side: the number it dialled, as
// an account of the domain when it names one.
void hand_off_teams_extension(const incoming_call_event& event, const incoming_route& r, int call)
{
    const str cc = trunk_cell(r.trunk, col::trunks::country_code);
    const str n = national_to_global(cc, str(), event.called_uri.get_user_or_number());
    const str address = get_account_address(r.user);
    str name;
    if (n.at(0) == '+' && find_account(r.domain, n.substr_from(1)) != 0)
        name = n.substr_from(1);
    else if (!cc.is_empty() && n.left(cc.length() + 1) == str_constant<"+">() + cc &&
             find_account(r.domain, n.substr_from(cc.length() + 1)) != 0)
        name = n.substr_from(cc.length() + 1);
    if (!name.is_empty()) {
        PBX_LOG_DOMAIN(fac_app, 7, r.domain, "Received call for TEAMS extension %s, call account %s",
                       format_arg_str(address), format_arg_str(name));
        dial_number(r.user, r.dial_plan, call, name);
        return;
    }
    PBX_LOG_DOMAIN(fac_app, 7, r.domain, "Received call for TEAMS extension %s, call destination %s",
                   format_arg_str(address), format_arg_str(n));
    dial_number(r.user, r.dial_plan, call, n);
}

bool offers_cell_phone_options(const incoming_route& r)
{
    if (r.user == 0 || r.trunk == 0)
        return false;
    bool called_fits = r.called_account == r.user;
    if (!called_fits && is_attendant(r.called_account)) {
        const int attendant = tbl_users.cell(r.called_account, col::users::id).to_int();
        called_fits = attendant > 0 && tbl_attendants.cell(attendant, col::attendants::att_vpa) != "false";
    }
    return called_fits && account_setting_view(r.user, col::extensions::no_vpa) != "true" &&
           !tbl_domains.cell(r.domain, col::domains::code_cm).is_empty();
}

// The cell phone of an extension calls in: it is called back, or a star-code
// dialog asks for the account's PIN before it acts for the account (the
// caller ID alone proves nothing).
void hand_off_cell_phone(const incoming_route& r, int call)
{
    if (account_setting_view(r.user, col::extensions::cell_callback) == "true") {
        add_wakeup_element(time_ms(time_ms::now().value + 10000), r.user, str_constant<"cell_callback">(),
                           r.caller.get_uri().get_user_or_number(), str());
        const int primary = tbl_cobjs.cell(call, col::cobjs::leg).to_int();
        const str port = primary == 0 ? str() : tbl_legs.get(primary, col::legs::id);
        const int code = get_ringing_response_code(primary);
        set_call_state(call, str_constant<"alerting">());
        set_leg_dialog_state(primary, {.port = port,
                                       .play_list = str_constant<"$a/ex_hangup.wav space10 $a/mb_callback_number.wav">(),
                                       .loop = true, .code = code,
                                       .reason = code == 180 ? str_constant<"Ringing">() : str_constant<"Session Progress">()});
        return;
    }
    PBX_LOG_DOMAIN(fac_app, 7, r.domain, "Received call from cell phone of extension %s, play cell phone options",
                   format_arg_str(get_account_address(r.user)));
    set_call_type(call, r.user, str_constant<"starcode">(), 0);
    process_star_code(call, tbl_domains.get(r.domain, col::domains::code_cm), false);
}

void hand_off_teams_trunk(const incoming_call_event& event, const incoming_route& r, int account, int call)
{
    const str cc = trunk_cell(r.trunk, col::trunks::country_code);
    const str d = event.called_uri.get_user_or_number();
    const str prefix = str_constant<"+">() + cc;
    if (!cc.is_empty() && d.left(prefix.length()) == prefix && find_account(r.domain, d.substr_from(prefix.length())) != 0) {
        const str rest = d.substr_from(prefix.length());
        PBX_LOG_DOMAIN(fac_app, 7, r.domain, "Call from TEAMS trunk with +CC to account %s", format_arg_str(rest));
        dial_number(account, r.dial_plan, call, rest);
        return;
    }
    if (d.at(0) == '+' && find_account(r.domain, d.substr_from(1)) != 0) {
        PBX_LOG_DOMAIN(fac_app, 7, r.domain, "Call from TEAMS trunk with + to account %s",
                       format_arg_str(d.substr_from(1)));
        dial_number(account, r.dial_plan, call, d.substr_from(1));
        return;
    }
    PBX_LOG_DOMAIN(fac_app, 7, r.domain, "Call from TEAMS trunk with no +CC to number %s", format_arg_str(d));
    dial_number(account, r.dial_plan, call, d);
}

// A call that the exchange sent back to itself (a Try Loopback entry of a
// dial plan, mostly into another tenant) goes on counting the redirections
// of the call that placed it: its leg to the loopback has the same SIP
// Call-ID. Forwardings that hand a call to and fro between two tenants are
// then stopped as a loop, as they are within one tenant, instead of each
// hop being a new call with a fresh count, placed until the INVITE rate
// limit turns away every caller of the system.
str carried_redirections(const str& call_id)
{
    for (const int leg : tbl_legs.find_all(col::legs::cid, call_id))
        if (tbl_legs.get(leg, col::legs::trunk) == "lo" && tbl_legs.get(leg, col::legs::inbound) == "false")
            return tbl_cobjs.get(tbl_legs.get(leg, col::legs::ref).to_int(), col::cobjs::loop);
    return str();
}

}  // namespace

void set_up_incoming_call(incoming_call_event& event, incoming_route& r, const str& received_score,
                          const str& melody)
{
    str score = received_score;
    if (r.trunk != 0) {
        const str stir = trunk_cell(r.trunk, col::trunks::stir);
        // The rules may rewrite the caller, which the shown one then is not.
        if (!stir.is_empty()) {
            if (r.shown_as_is) {
                r.caller_shown = r.caller;
                r.to_shown = r.to;
            }
            r.shown_as_is = false;
            apply_stir_rules(stir, r.caller, score);
            r.caller_user = r.caller.get_uri().get_user_or_number();
            r.caller_as_printed = false;
        }
    }

    // The normalized parties are printed already: their texts are taken.
    const str caller_text = r.caller_as_printed ? r.caller.get_text() : r.caller.to_text();
    const str to_text = r.to_as_printed ? r.to.get_text() : r.to.to_text();
    const str domain_text(r.domain, 0);
    const str language = get_caller_language(r.domain, r.caller_user);
    const str redirections = r.loopback ? carried_redirections(event.call_id) : str();
    // The row is made with its cells: each index takes it under its value
    // once, and no cell is looked up and written one by one.
    const int call = tbl_cobjs.new_row_with_cells(
        {{col::cobjs::from, caller_text},
         {col::cobjs::to, to_text},
         {col::cobjs::ofrom, caller_text},
         {col::cobjs::oto, to_text},
         {col::cobjs::id, event.call_id},
         {col::cobjs::domain, domain_text},
         {col::cobjs::lang, language},
         {col::cobjs::clip, event.privacy ? str_constant<"true">() : str_constant<"false">()},
         {col::cobjs::score, score},
         {col::cobjs::melody, melody},
         {col::cobjs::loop, redirections}},
        save::later);
    if (call == 0) {
        answer_incoming_port(event.port, 503, str_constant<"Service Unavailable">());
        return;
    }
    PBX_LOG_DOMAIN(fac_app, 5, r.domain, "Call %d: New call created with Call-ID %s", format_arg_int(call),
                   format_arg_str(event.call_id));

    const str caller_shown_text = r.shown_as_is ? caller_text : r.caller_shown.to_text();
    const str to_shown_text = r.shown_as_is ? to_text : r.to_shown.to_text();
    // The leg's own cells go into its row as it is made: each index takes
    // the row under its value once, and no cell is written one by one.
    str user_agent = event.user_agent;
    if (user_agent.is_empty() && !event.registration_call_id.is_empty()) {
        const int registration = tbl_registrations.find_first(col::registrations::callid, event.registration_call_id);
        if (registration != 0)
            user_agent = tbl_registrations.get(registration, col::registrations::user_agent);
    }
    const str trunk_text = r.loopback ? str_constant<"lo">() : r.trunk != 0 ? str(r.trunk, 0) : str();
    const str user_text = r.user != 0 ? str(r.user, 0) : str();
    const str history = incoming_history_text(event.history_info, event.called_uri);
    const str& cell_leg = r.trunk != 0 && r.user != 0 ? str_constant<"confirmed">() : empty_str;
    const int leg = create_leg(true, event.port, event.call_id, caller_shown_text, to_shown_text, user_agent, call,
                               false,
                               {{col::legs::cell_leg, cell_leg},
                                {col::legs::cl, to_shown_text},
                                {col::legs::cr, caller_shown_text},
                                {col::legs::trunk, trunk_text},
                                {col::legs::ext, user_text},
                                {col::legs::cu, user_text},
                                {col::legs::reg, event.registration_call_id},
                                {col::legs::source, event.source_text},
                                {col::legs::ppi, event.preferred_identity},
                                {col::legs::pai, event.asserted_identity},
                                {col::legs::rpi, event.remote_party_id},
                                {col::legs::history, history}});
    if (leg == 0) {
        // No leg row could be made: nothing may stay behind for a port
        // that no leg names.
        tbl_cobjs.delete_row(call);
        answer_incoming_port(event.port, 503, str_constant<"Service Unavailable">());
        return;
    }
    if (!r.loopback && r.trunk != 0)
        add_max_calls_trunk(time_ns::now(), r.trunk);
    if (r.user != 0) {
        add_max_calls_account(time_ns::now(), r.user);
        mark_call_private(call, r.user);
    }
    if (r.trunk != 0)
        charge_inbound(event, r, call, leg);

    write_call(call, col::cobjs::leg, str(leg, 0));
    set_call_state(call, str_constant<"idle">());

    if (r.user != 0)
        send_new_call_action_url(call, leg, r.domain, tbl_users.get(r.user, col::users::acturl_newcall),
                                 r.destination, r.loopback, r.trunk, r.user);
    send_new_call_action_url(call, leg, r.domain, tbl_domains.get(r.domain, col::domains::acturl_newcall),
                             r.destination, r.loopback, r.trunk, r.user);

    str destination = r.destination;
    if (event.auto_answer && r.trunk == 0 && r.user != 0) {
        const str intercom = tbl_domains.get(r.domain, col::domains::code_intercom);
        if (!intercom.is_empty()) {
            destination = intercom + destination;
            PBX_LOG_DOMAIN(fac_app, 6, r.domain, "Call %d: Changing the destination to %s", format_arg_int(call),
                           format_arg_str(destination));
        } else {
            PBX_LOG_DOMAIN(fac_app, 6, r.domain,
                           "Call %d: intercom star code is not set on domain %s or dialing a non-extension destination",
                           format_arg_int(call), format_arg_str(get_domain_name(r.domain)));
        }
    }

    set_port_media(event, r, call);
    if (r.co_line != 0)
        seize_co_line(r.co_line, leg);
    else
        take_seized_co_line(r.user, call);

    tbl_legs.save_row(leg, true);
    tbl_cobjs.save_row(call, true);

    const bool teams_extension = r.trunk != 0 && is_extension(r.user) &&
                                 account_setting_view(r.user, col::extensions::euse) == val::euse_teams &&
                                 is_teams_trunk(r.trunk);
    const str pickup = tbl_domains.get(r.domain, col::domains::code_pickup);
    const str retrieve = tbl_domains.get(r.domain, col::domains::code_retrieve);
    // Only an account that proved itself may take over another dialog; a
    // caller known by its caller ID alone may not.
    if (!event.replaces.is_empty() && r.user != 0 && !r.caller_id_only && !(!pickup.is_empty() && has_code_prefix(destination, pickup)) &&
        !(!retrieve.is_empty() && has_code_prefix(destination, retrieve))) {
        hand_off_replacement(event, r, call, leg);
    } else if (teams_extension) {
        hand_off_teams_extension(event, r, call);
    } else if (offers_cell_phone_options(r)) {
        hand_off_cell_phone(r, call);
    } else if (is_teams_trunk(r.trunk)) {
        hand_off_teams_trunk(event, r, r.caller_id_only ? 0 : r.user, call);
    } else {
        // The caller ID alone never lends a trunk caller the account's rights.
        dial_number(r.caller_id_only ? 0 : r.user, r.dial_plan, call, destination);
    }
}
