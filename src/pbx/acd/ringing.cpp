// Ringing the chosen agents and following their legs: ringing, answer,
// failure or redirect, keys and announcements to the agent, hold, the
// connect of an agent to the caller, and serving the next waiting call.
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_log.h"
#include "pbx/leg/answered_leg.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_notices.h"
#include "pbx/call/call_recording.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_variables.h"
#include "pbx/caller/caller_presentation.h"
#include "pbx/call/dial_number.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/extcall/place_external_call.h"
#include "pbx/extcall/trunk_failover.h"
#include "pbx/hunt/caller_display.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/leg/join_legs.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/locale/locale.h"
#include "pbx/number/number_formats.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/phrases/ring_melodies.h"
#include "pbx/records/statistics.h"
#include "server/leg_state.h"
#include "net/sip/name_addr.h"
#include "pbx/mail/email_messages.h"
#include "pbx/mail/email_templates.h"

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

const str& acd_connect_prompt()
{
    static const str prompt(" $a/aa_connect_call.wav space50");
    return prompt;
}

int leg_of_port(const str& port)
{
    if (port.is_empty())
        return 0;
    return tbl_legs.first_match(col::legs::id, port);
}

// The text of the element, lower-cased; empty when there is none.
str html_element_text(const str& body, const char* element)
{
    const str lower = body.to_lower();
    const int open = lower.find(format("<%s", format_arg_cstr(element)));
    if (open < 0)
        return str();
    const int content = lower.substr_from(open).find_char('>');
    if (content < 0)
        return str();
    const int start = open + content + 1;
    const int close = lower.substr_from(start).find(format("</%s>", format_arg_cstr(element)));
    if (close < 0)
        return str();
    return lower.substr(start, close).trim(str(" \t\r\n"));
}

}  // namespace

int acd_call::ring_agents(const resultset& agents)
{
    ACD_CALL_LOG(8, "Ringing %s agents", format_arg_str(str(agents.size(), 0)));
    const int row = acd_row();
    const bool secure = tbl_legs.get(leg_id, col::legs::sec) == "true";
    const str melody = tbl_acds.get(row, col::acds::melody);
    if (!melody.is_empty()) {
        tbl_cobjs.set(call_id, col::cobjs::melody, melody, save::now_and_notify);
    } else if (tbl_cobjs.get(call_id, col::cobjs::melody).is_empty()) {
        str internal, external;
        default_ring_melodies(internal, external);
        const bool from_extension = decimal_of(tbl_legs.get(leg_id, col::legs::ext)) > 0;
        tbl_cobjs.set(call_id, col::cobjs::melody, from_extension ? internal : external, save::now_and_notify);
    }
    const str mode = tbl_acds.get(row, col::acds::from_header);
    const bool no_cell = tbl_acds.get(row, col::acds::ncf) == "true";
    str label = tbl_user_alias.get(decimal_of(tbl_cobjs.get(call_id, col::cobjs::il)), col::user_alias::text);
    if (label.is_empty())
        label = tbl_acds.get(row, col::acds::display);
    const str saved_clip = tbl_cobjs.get(call_id, col::cobjs::clip);
    const bool rewritten = !mode.is_empty() && mode != "original" && mode != "id";

    int rung = 0;
    for (const int agent : agents) {
        const name_addr from = format_caller_display(domain_id, call_id, agent, label, mode);
        const name_addr to = apply_adrbook_name(domain_id, agent, name_addr(tbl_cobjs.get(call_id, col::cobjs::to)));
        const str agent_name = get_account_name(agent);
        if (!has_free_line(agent, true, false, false)) {
            ACD_CALL_LOG(8, "Agent %s can not have more calls", format_arg_str(agent_name));
            continue;
        }
        contact_lists contacts;
        get_account_contacts(agent, contacts);
        bool mobile_allowed = true;
        if (!is_cell_phone_time_allowed(agent)) {
            ACD_CALL_LOG(8, "Extension %s is outside of working hours", format_arg_str(agent_name));
            contacts.push_tokens.clear();
            contacts.registrations.subtract(contacts.push_registrations);
            mobile_allowed = false;
        }
        bool counted = false;
        if (!contacts.is_empty()) {
            rung++;
            counted = true;
            ring_accounts(contacts, call_id, leg_id, from, to, agent, secure, rewritten);
            mark_call_private(call_id, agent);
        }
        if (no_cell) {
            ACD_CALL_LOG(8, "Cell phone forking is turned off for this ACD");
            continue;
        }
        const name_addr caller(tbl_cobjs.get(call_id, col::cobjs::from));
        if (!is_cell_phone_allowed(agent, to_global_number(domain_id, caller.get_uri().get_user_or_number()))) {
            ACD_CALL_LOG(8, "Cell phone forking is turned off for this user");
            continue;
        }
        const str cell = get_account_setting(agent, col::extensions::cell_acd);
        if (!mobile_allowed || !(cell == "true" || (cell == "unreg" && contacts.is_empty()))) {
            ACD_CALL_LOG(8, "Do not include the cell phone for agent %s, regs %s", format_arg_str(agent_name),
                         format_arg_str(str(contacts.registrations.size(), 0)));
            continue;
        }
        bool placed = false;
        for (const int number_row : tbl_cells.find_all(col::cells::user, decimal_key(agent))) {
            if (tbl_cells.get(number_row, col::cells::out) == "false")
                continue;
            dial_plan_result result;
            int new_leg = 0;
            place_external_call(result, new_leg, call_id, leg_id, acd_id, tbl_cells.get(number_row, col::cells::number),
                                INT32_MIN, true);
            if (new_leg > 0) {
                tbl_legs.set(new_leg, col::legs::ext, str(agent, 0), save::now_and_notify);
                add_max_calls_account(monotonic_now(), agent);
            }
            if (!counted) {
                rung++;
                counted = true;
            }
            mark_call_private(call_id, agent);
            if (result.code == 0 || result.code == 5)
                placed = true;
        }
        if (placed)
            calculate_dialog_state(agent);
    }
    tbl_cobjs.set(call_id, col::cobjs::clip, saved_clip, save::now_and_notify);
    return rung;
}

void acd_call::agent_ringing(const leg_response&)
{
    acd_clear_cache(domain_id);
    set_call_state(call_id, str("alerting"));
    if (account_setting_view(acd_id, col::acds::parallel_ring) == "true")
        serve_next_call();
}

void acd_call::agent_answered(const str& port, bool internal)
{
    if (state == "connected") {
        ACD_CALL_LOG(3, "Call already connected");
        return;
    }
    acd_clear_cache(domain_id);
    const int leg = leg_of_port(port);
    if (leg > 0 && !internal && tbl_legs.get(leg, col::legs::cell_leg) == "alerting") {
        const int agent = decimal_of(tbl_legs.get(leg, col::legs::ext));
        if (agent > 0 && !account_setting_view(agent, col::extensions::cell_conn).is_empty()) {
            answer_agent_leg(leg, acd_connect_prompt());
            return;
        }
        tbl_legs.set(leg, col::legs::cell_leg, str("connected"), save::now_and_notify);
    }
    cancel_call_callbacks(call_id, false);
    if (state == "obs") {
        set_state(str("obc"));
        if (outbound_entry > 0 && tbl_outbounds.row_exists(outbound_entry)) {
            tbl_outbounds.set(outbound_entry, str("time"), format_seconds_ms(time_ms::now()), false);
            tbl_outbounds.set(outbound_entry, str("status"), str("Ok"), true);
        }
    } else {
        const str wav = tbl_user_alias.get(decimal_of(tbl_cobjs.get(call_id, col::cobjs::il)), col::user_alias::wav);
        if (wav.is_empty()) {
            if (acd_column(col::acds::connect) != "false")
                send_connect_action_url(call_id, domain_id, acd_id, decimal_of(tbl_legs.get(leg, col::legs::ext)));
            set_state(str("connected"));
        } else {
            disconnect_other_legs(call_id, leg, 1487, str("Call Completed Elsewhere"));
            answer_agent_leg(leg, wav);
            confirm_pending = true;
            return;
        }
    }
    connect_agent(leg);
    set_color(str());
    const str talking("talking");
    for (int rule = 1; rule <= 5; rule++)
        schedule_color(talking, rule);
}

void acd_call::connect_agent(int leg)
{
    const int row = acd_row();
    const str contyp = tbl_acds.get(row, col::acds::contyp);
    if (contyp == "pickup" || contyp == "ivr" || contyp == "always")
        set_call_state(call_id, str("connected"));
    if (outbound_entry > 0 && tbl_outbounds.row_exists(outbound_entry))
        tbl_outbounds.set(outbound_entry, str("status"), str("Ok"), true);
    connected_agent = tbl_legs.get(leg, col::legs::ext);
    if (connected_agent.is_integer()) {
        const int agent = connected_agent.to_int();
        send_agent_connect(call_id, agent);
        tbl_cobjs.set(call_id, col::cobjs::ia, connected_agent, save::later);
        acd_forget_outbound_try(agent);
        ACD_CALL_LOG(8, "Connected agent %s", format_arg_str(get_account_name(agent)));
        move_agent_to_end(row, agent);
        // The agent's address is looked up only for a queue that mails its
        // agents at all.
        const str template_text = tbl_acds.get(row, col::acds::ecc);
        const str address = tbl_acds.get(row, col::acds::ecf) == "true" && !template_text.is_empty()
                                ? get_account_setting(agent, "email_address")
                                : str();
        if (!address.is_empty()) {
            std::map<str, str> parameters, headers;
            const str from = tbl_cobjs.get(call_id, col::cobjs::from);
            const str name = tbl_acds.get(row, col::acds::display);
            parameters[str("from")] = from;
            parameters[str("to")] = tbl_cobjs.get(call_id, col::cobjs::to);
            parameters[str("cmc")] = tbl_cobjs.get(call_id, col::cobjs::cmc);
            parameters[str("name")] = name;
            parameters[str("lang")] = get_domain_web_language(domain_id);
            add_email_source_params(parameters, domain_id);
            const str body =
                expand_email_template(template_text, domain_id, parameters, str("email_acd_connect.htm"), headers);
            if (!body.is_empty()) {
                str subject;
                str type("text/plain");
                if (!html_element_text(body, "html").is_empty()) {
                    subject = html_element_text(body, "title");
                    type = str("text/html");
                }
                if (subject.is_empty())
                    subject = format("%s: %s", format_arg_str(name), format_arg_str(from));
                headers[str("Content-Type")] = type;
                headers[str("Subject")] = subject;
                send_email(domain_id, address, body, type, headers);
            }
        }
        acd_push_event(acd_id, call_id, state, str());
    }
    serve_next_call();
    const int primary = decimal_of(tbl_cobjs.get(call_id, col::cobjs::leg));
    connect_answered_leg(call_id, primary, primary > 0 ? tbl_legs.get(primary, col::legs::id) : str(), leg,
                         tbl_legs.get(leg, col::legs::id));
    const int owner = decimal_of(tbl_cobjs.get(call_id, col::cobjs::iu));
    if (owner > 0 && is_auto_record_on(owner, str("rec"), domain_id, str("rec_acd")))
        start_leg_recording(call_id, primary, owner, 'i', decimal_of(tbl_cobjs.get(call_id, col::cobjs::ia)), false);
    tbl_cobjs.set(call_id, col::cobjs::is, state, save::now_and_notify);
    calculate_dialog_state(owner);
}

void acd_call::agent_failed(int code, const str& port, const str& contact, const str& text)
{
    if (state == "obs") {
        if (outbound_entry > 0 && tbl_outbounds.row_exists(outbound_entry)) {
            tbl_outbounds.set(outbound_entry, str("time"), format_seconds_ms(time_ms::now()), false);
            tbl_outbounds.set(outbound_entry, str("status"), str("Error"), true);
        }
        set_state(str("obc"));
    }
    const int leg = leg_of_port(port);
    if (leg <= 0)
        return;
    const int trunk = decimal_of(tbl_legs.get(leg, col::legs::trunk));
    const str number = tbl_legs.get(leg, col::legs::number);
    if (trunk > 0 && check_trunk_failover(trunk, code, number, text)) {
        dial_plan_result result;
        int new_leg = 0;
        place_external_call(result, new_leg, call_id, leg_id, acd_id, number, tbl_legs.get(leg, col::legs::prio).to_int(),
                            !tbl_legs.get(leg, col::legs::cell_leg).is_empty());
        if (result.code == 0) {
            const int agent = decimal_of(tbl_legs.get(leg, col::legs::ext));
            if (new_leg > 0) {
                if (is_extension(agent)) {
                    tbl_legs.set(new_leg, col::legs::ext, str(agent, 0), save::later);
                    add_max_calls_account(monotonic_now(), agent);
                }
                tbl_legs.set(new_leg, col::legs::party, tbl_legs.get(leg, col::legs::party), save::now_and_notify);
            }
            calculate_dialog_state(agent);
            return;
        }
    }
    if (code >= 300 && code <= 399 && !contact.is_empty() && acd_column(col::acds::allow_redirect) == "true") {
        ACD_CALL_LOG(4, "Accept redirect to %s", format_arg_str(contact));
        const str target = normalize_dialed_number(domain_id, name_addr(contact).get_uri().get_user_or_number());
        hand_on(target);
        return;
    }
    record_missed_leg(leg);
}

void acd_call::agent_dtmf(const str& port, const str& key)
{
    const int leg = leg_of_port(port);
    if (leg <= 0)
        return;
    if (key.length() != 1) {
        ACD_CALL_LOG(0, "Received unknown DTMF %s", format_arg_str(key));
        return;
    }
    if (state != "ringing" && state != "next")
        return;
    if (tbl_legs.get(leg, col::legs::cell_leg) == "alerting") {
        disconnect_other_legs(call_id, leg, 1487, str("Call Completed Elsewhere"));
        if (key == "1") {
            tbl_legs.set(leg, col::legs::cell_leg, str("confirmed"), save::now_and_notify);
            // The made-up answer runs its own object for this row; this one
            // must not write over it afterwards.
            answer_internally(leg, 200);
            call_id = 0;
        }
        return;
    }
    if (confirm_pending && key == "#") {
        confirm_pending = false;
        answer_agent_leg(leg, str());
        set_state(str("connected"));
        connect_agent(leg);
    }
}

void acd_call::agent_playback_end(const str& port)
{
    const int leg = leg_of_port(port);
    if (leg <= 0)
        return;
    if (state == "ringing" && confirm_pending) {
        confirm_pending = false;
        set_state(str("connected"));
        connect_agent(leg);
        return;
    }
    if (tbl_legs.get(leg, col::legs::cell_leg) == "alerting") {
        agent_failed(487, port, str(), str());
        if (call_id > 0)
            hangup_leg(call_id, leg, 487, str("Request Terminated"));
    }
}

void acd_call::answer_agent_leg(int leg, const str& prompts)
{
    set_leg_dialog_state(leg, {.port = tbl_legs.get(leg, col::legs::id), .play_list = prompts, .report_end = true,
                               .code = 200, .reason = str("Ok")});
}

void acd_call::answer_internally(int leg, int code)
{
    leg_response response;
    response.port = tbl_legs.get(leg, col::legs::id).to_int();
    response.code = code;
    response.reason = str("Internally Generated");
    response.internal = true;
    handle_leg_response(response);
}

bool acd_call::hold(bool primary, bool on)
{
    if (!primary) {
        if (!on) {
            const str second = color.word(1, str(" "));
            set_color(second.is_empty() ? str() : format("%s %s", format_arg_str(second), format_arg_str(second)));
            cancel_call_callback(call_id, str("holding"));
        } else if (state == "connected") {
            for (int rule = 1; rule <= 5; rule++)
                schedule_color(str("holding"), rule);
        }
    }
    acd_clear_cache(domain_id);
    return state == "connected";
}

void acd_call::serve_next_call()
{
    const int next = select_next_call(call_id);
    if (next > 0)
        acd_call(next, 0).next_stage();
}

void acd_call::phase_ended()
{
    serve_next_call();
}

void acd_call::set_caller_id()
{
    const int row = acd_row();
    if (tbl_acds.get(row, col::acds::change_callerid) != "true")
        return;
    str label = tbl_user_alias.get(decimal_of(tbl_cobjs.get(call_id, col::cobjs::il)), col::user_alias::text);
    if (label.is_empty())
        label = tbl_acds.get(row, col::acds::display);
    const name_addr from = format_caller_display(domain_id, call_id, 0, label, tbl_acds.get(row, col::acds::from_header));
    tbl_cobjs.set(call_id, col::cobjs::from, from.to_text(), save::now_and_notify);
}
