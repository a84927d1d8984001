// The caller's side after queue entry: the end of each prompt list, the
// caller's keys (callback request and its number, the key actions, leaving
// the queue, the rating survey, the agent's key in an outbound list) and
// the hang-up of any leg of the call.
#include "core/hooks.h"
#include "core/json.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_log.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/dial_number.h"
#include "pbx/extcall/area_codes.h"
#include "pbx/extcall/dial_plan_eval.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_formats.h"
#include "pbx/phrases/voice_phrases.h"
#include "server/leg_state.h"
#include "server/prompt_commands.h"
#include "net/sip/name_addr.h"

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

// The longest callback number a caller may type: longer than any
// telephone number, short enough to keep the request row small.
constexpr int callback_digits_limit = 32;

struct callback_request {
    str state, number, name, var2;
};

callback_request read_request(const str& text)
{
    const json_value value(text);
    return callback_request{json_get_string(value, str("state")), json_get_string(value, str("number")),
                            json_get_string(value, str("name")), json_get_string(value, str("var2"))};
}

str write_request(const callback_request& r)
{
    return format("{\"state\":%j,\"number\":%j,\"name\":%j,\"var2\":%j}", format_arg_str(r.state),
                  format_arg_str(r.number), format_arg_str(r.name), format_arg_str(r.var2));
}

void http_action_done(const str&, const str&, const str&, int status, const str&, const http_headers&)
{
    PBX_LOG(fac_webclient, 8, "ACD: Received http code %d", format_arg_int(status));
}

}  // namespace

void acd_call::playback_end()
{
    if (state == "init") {
        set_state(str("waiting"));
        // The music enter_queue starts is sent once it is known that no
        // agent rings at once: ringing stops it again.
        hold_back_music = true;
        enter_queue();
        if (call_id > 0 && select_next_call(0) == call_id)
            next_stage();
        hold_back_music = false;
        send_held_music();
        return;
    }
    if (state == "waiting" || state == "next" || (state == "ringing" && acd_column(col::acds::ringback) == "false")) {
        int gap = decimal_of(acd_column(col::acds::gap_time).word(0, str(" ")));
        if (gap < 1)
            gap = 30;
        resume_music();
        schedule_call_callback(call_id, gap > 2000000 ? 2000000000 : gap * 1000, str("mute"), str(), false);
        return;
    }
    if (state == "rejecting" || state == "cbcon") {
        hangup_leg(call_id, leg_id, 486, str("Busy Here"));
    } else if (state == "cbreq" || state == "cbent") {
        requeue();
    } else if (state == "obp") {
        set_state(str("obc"));
    } else if (state == "suv2") {
        hangup_call(call_id, 486, str("Busy Here"), false);
    }
}

void acd_call::enter_queue()
{
    ACD_CALL_LOG(7, "Entering queue");
    const str gaps = acd_column(col::acds::gap_time);
    int first = decimal_of(gaps.word(1, str(" ")));
    if (first == 0)
        first = decimal_of(gaps.word(0, str(" "))) / 2;
    if (first == 0)
        first = 15;
    connect_if_ivr();
    resume_music();
    schedule_call_callback(call_id, first < 0 || first > 2000000 ? 2000000000 : first * 1000, str("mute"), str(), false);
    set_state(str("waiting"));
    acd_push_event(acd_id, call_id, state, str());
}

void acd_call::caller_dtmf(const str& key, int leg)
{
    const int row = acd_row();
    if (state == "connected" && decimal_of(tbl_legs.get(leg, col::legs::ext)) == 0) {
        ACD_CALL_LOG(8, "Ignoring DTMF %s in state %s", format_arg_str(key), format_arg_str(state));
        return;
    }
    tbl_cobjs.set(call_id, col::cobjs::loop, str("0"), save::now_and_notify);
    if (state == "wc") {
        if (key == tbl_acds.get(row, col::acds::cuco))
            start_waiting(str());
        return;
    }
    if (state == "init" || state == "waiting" || state == "next" || state == "ringing") {
        if (key == tbl_acds.get(row, col::acds::offer_callback)) {
            const name_addr from(tbl_cobjs.get(call_id, col::cobjs::from));
            const str global = to_global_number(domain_id, from.get_uri().get_user_or_number());
            const str dialable = to_dialable_number(domain_id, global);
            callback_request request{state, dialable, from.get_display_name(), next_prompt};
            if (is_dial_string(dialable) && check_callback_number(global)) {
                next_prompt = write_request(request);
                ask_callback_confirmation();
            } else {
                request.number = str();
                next_prompt = write_request(request);
                play(str("$a/aa_callback_enter.wav $a/aa_callback_cancel.wav space50"), false);
                set_state(str("cbent"));
            }
        } else if (key.length() == 1 && key.at(0) >= '0' && key.at(0) <= '9') {
            key_action(format("act%s", format_arg_str(key)), format("key%s", format_arg_str(key)));
        } else if (key == "F") {
            redirect(normalize_dialed_number(domain_id, tbl_acds.get(row, col::acds::keyf)), str("user"));
        }
        return;
    }
    if (state == "obs" || state == "obc" || state == "obp") {
        const int agent = decimal_of(tbl_legs.get(leg, col::legs::ext));
        if (leg <= 0 || agent <= 0 || key != "#")
            return;
        const int other = find_other_active_leg(call_id, 0);
        if (other > 0)
            hangup_leg(call_id, other, 486, str("Busy Here"));
        if (state == "obc" || state == "obp")
            next_outbound(acd_id, agent, false);
        return;
    }
    if (state == "suv1") {
        if (key.length() != 1 || key.at(0) < '1' || key.at(0) > '5')
            return;
        tbl_cobjs.set(call_id, col::cobjs::rating, key, save::now_and_notify);
        ACD_CALL_LOG(6, "Call was rated %s stars", format_arg_str(key));
        const str target = get_account_setting(acd_id, col::acds::rate_redirect);
        if (!target.is_empty())
            for (const str& trigger : acd_split_blanks(get_account_setting(acd_id, col::acds::rate_trigger)))
                if (!trigger.is_empty() && trigger == key) {
                    redirect(normalize_dialed_number(domain_id, target), str());
                    return;
                }
        play(str("$a/bi_thank_you.wav"), false);
        set_state(str("suv2"));
        return;
    }
    if (state == "cbreq") {
        if (key == "1") {
            confirm_callback();
        } else if (key == "2") {
            callback_request request = read_request(next_prompt);
            request.number = str();
            next_prompt = write_request(request);
            play(str("$a/aa_callback_enter.wav space50"), false);
            set_state(str("cbent"));
        } else if (key == "*") {
            requeue();
        }
        return;
    }
    if (state == "cbent") {
        if (key.length() == 1 && key.at(0) >= '0' && key.at(0) <= '9') {
            stop_prompt();
            callback_request request = read_request(next_prompt);
            // A typed number keeps at most its first digits; the rest is
            // dropped so that no caller can grow the row without bound.
            if (request.number.length() < callback_digits_limit)
                request.number.append(key);
            next_prompt = write_request(request);
        } else if (key == "#") {
            const callback_request request = read_request(next_prompt);
            const str global = to_global_number(domain_id, request.number);
            if (!request.number.is_empty() && check_callback_number(global))
                ask_callback_confirmation();
            else
                play(str("$a/aa_callback_invalid.wav $a/aa_callback_cancel.wav space50"), false);
        } else if (key == "*") {
            requeue();
        }
    }
}

void acd_call::ask_callback_confirmation()
{
    const callback_request request = read_request(next_prompt);
    play(format("$a/aa_callback_confirm1.wav %s space5 $a/aa_callback_confirm2.wav space50",
                format_arg_str(say_phone_number(call_id, domain_id, request.number))),
         false);
    set_state(str("cbreq"));
}

bool acd_call::check_callback_number(const str& global)
{
    int plan = decimal_of(get_account_setting(acd_id, col::acds::callback_dialplan));
    if (plan == 0)
        plan = get_account_dial_plan(acd_id);
    const str glob = tbl_dial_plan.get(plan, col::dial_plan::glob);
    const str candidate = glob.is_empty()
                              ? to_dialable_number(domain_id, global)
                              : format_number(global, glob, tbl_domains.get(domain_id, col::domains::country_code),
                                              tbl_domains.get(domain_id, col::domains::area_code));
    ACD_CALL_LOG(7, "Check if %s can call back on dial plan %s", format_arg_str(candidate),
                 format_arg_str(tbl_dial_plan.get(plan, col::dial_plan::name)));
    int trunk = 0, preference = 0;
    str request_uri, co_line_name;
    bool loopback = false;
    const dial_plan_result result = dial_plan_evaluate(plan, domain_id, acd_id, candidate, 0, trunk, request_uri,
                                                       preference, INT32_MIN, loopback, co_line_name);
    return result.code == 0 || result.code == 5;
}

void acd_call::confirm_callback()
{
    const callback_request request = read_request(next_prompt);
    const str number = to_global_number(domain_id, request.number);
    const int entry = tbl_outbounds.find_first_2col(str("user"), decimal_key(acd_id), str("number"), number);
    if (entry > 0) {
        tbl_outbounds.set(entry, str("pos"), format_seconds_ms(queued_at), false);
        tbl_outbounds.set(entry, str("status"), str(), false);
        tbl_outbounds.set(entry, str("atts"), str(), true);
    } else {
        const int row = tbl_outbounds.new_row(false);
        tbl_outbounds.set(row, str("number"), number, false);
        tbl_outbounds.set(row, str("name"), request.name, false);
        tbl_outbounds.set(row, str("pos"), format_seconds_ms(queued_at), false);
        tbl_outbounds.set(row, str("user"), str(acd_id, 0), true);
    }
    play(str("$a/bi_thank_you.wav"), false);
    set_state(str("cbcon"));
}

void acd_call::stop_prompt()
{
    set_leg_dialog_state(leg_id, {.port = leg_port, .code = 200, .reason = str("Ok")});
    set_call_moh_file(leg_port, str(), str(), 0, -512);
}

void acd_call::key_action(const str& action_column, const str& value_column)
{
    const str action = acd_column(action_column);
    const str value = acd_column(value_column);
    if (action == "text") {
        const name_addr from(tbl_cobjs.get(call_id, col::cobjs::from));
        const str number = to_global_number(domain_id, from.get_uri().get_user());
        const str body = format("{\"type\":\"text\",\"text\":%j,\"date\":%s}", format_arg_str(value),
                                format_arg_str(str(int64_t(time_ms::now().seconds()) * 1000, 0)));
        hooks::post_chat_message(domain_id, acd_id, number, str("application/json"), body);
    } else if (action == "http") {
        str scheme, host, path;
        split_url(value, scheme, host, path);
        if (!host.is_empty())
            http_get(domain_id, str(), scheme, host, path, http_action_done);
    } else if (!value.is_empty()) {
        redirect(normalize_dialed_number(domain_id, value), str("user"));
    }
}

int acd_call::count_ringing_agents()
{
    const int primary = decimal_of(tbl_cobjs.get(call_id, col::cobjs::leg));
    std::set<int> agents;
    for (const int leg : tbl_legs.find_all(col::legs::ref, decimal_key(call_id)))
        if (leg != primary)
            agents.insert(decimal_of(tbl_legs.get(leg, col::legs::ext)));
    return int(agents.size());
}

void acd_call::hangup(int leg, int primary)
{
    acd_clear_cache(domain_id);
    acd_send_user_change(acd_id);
    const str method = get_account_setting(acd_id, col::acds::rate_method);
    if (leg != primary && state == "connected" && !method.is_empty()) {
        if (method == "#") {
            play(str("$a/pb_survey.wav space50"), true);
            schedule_call_callback(call_id, 20000, str("endsurvey"), str(), false);
            set_state(str("suv1"));
            return;
        }
        const str target = get_account_setting(acd_id, col::acds::rate_redirect);
        if (!target.is_empty()) {
            redirect(normalize_dialed_number(domain_id, target), str());
            return;
        }
    }
    const bool ending = leg == primary || (state == "connected" && !tbl_legs.get(leg, col::legs::ext).is_empty() &&
                                           tbl_legs.get(leg, col::legs::ext) == tbl_cobjs.get(call_id, col::cobjs::ia));
    if (ending) {
        record_missed_all();
        str reason("hc"), pushed("normal");
        if (state == "init" || state == "waiting" || state == "next")
            reason = pushed = str("hw");
        else if (state == "ringing")
            reason = pushed = str("hr");
        else if (state == "rejecting")
            reason = pushed = str("hb");
        else if (state == "cbreq" || state == "cbent")
            reason = pushed = str("cb");
        tbl_cobjs.set(call_id, col::cobjs::tr, reason, save::now_and_notify);
        acd_push_event(acd_id, call_id, str("terminated"), pushed);
        if (state != "connected")
            outbound_attempt_failed(str("P"));
        ACD_CALL_LOG(7, "Regular disconnect");
        // A caller who waited behind this call is offered to the agents
        // now: the end of this call's phase comes only once its legs are
        // gone, when nothing is left to serve the queue from.
        serve_next_call();
        if (state != "ringing") {
            hangup_call(call_id, 486, str("Busy Here"), false);
            return;
        }
        const str policy = get_account_setting(acd_id, col::acds::hangup_policy);
        if (policy == "always" || (policy != "never" && count_ringing_agents() <= 1))
            hangup_call(call_id, 486, str("Busy Here"), false);
        else
            hangup_call(call_id, 1487, str("Call Completed Elsewhere"), false);
        return;
    }
    if (state == "obc") {
        ACD_CALL_LOG(7, "Calling next outbound");
        play(str("$a/pb_call_next.wav"), false);
        set_state(str("obp"));
        return;
    }
    ACD_CALL_LOG(7, "Hangup has no impact");
}
