// The IVR node call: loading and writing back its row, answering, prompts
// played item by item, the input time-out, keys matched against the
// node's rules, and the node's trunk failover. See ivrnode_call.h.
#include "pbx/ivrnode/ivrnode_call.h"

#include <climits>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/account/domain_files.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_events.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_recording.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/call_start.h"
#include "pbx/call/dial_number.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/extcall/place_external_call.h"
#include "pbx/extcall/trunk_failover.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/number/number_formats.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/records/statistics.h"
#include "server/leg_state.h"
#include "net/sip/name_addr.h"
#include "sip/pattern.h"

#define IVR_LOG(level, ...) PBX_LOG_DOMAIN(fac_app, (level), domain(), __VA_ARGS__)

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

}  // namespace

ivrnode_call::ivrnode_call(int call_row, int leg_row) : call(call_row), leg(leg_row)
{
    if (leg == 0)
        leg = decimal_of(tbl_cobjs.get(call, col::cobjs::leg));
    port = tbl_legs.get(leg, col::legs::id);
    node_account = decimal_of(tbl_cobjs.get(call, col::cobjs::iu));
    node = decimal_of(tbl_users.get(node_account, col::users::id));
    state = loaded_state = tbl_cobjs.get(call, col::cobjs::is);
    input = loaded_input = tbl_cobjs.get(call, col::cobjs::i1);
    remaining = loaded_remaining = tbl_cobjs.get(call, col::cobjs::if_);
}

ivrnode_call::~ivrnode_call()
{
    if (call <= 0 || !tbl_cobjs.row_exists(call))
        return;
    bool wrote = false;
    const struct {
        const str& column;
        const str& now;
        const str& loaded;
    } cells[] = {{col::cobjs::is, state, loaded_state},
                 {col::cobjs::i1, input, loaded_input},
                 {col::cobjs::if_, remaining, loaded_remaining}};
    for (const auto& c : cells)
        if (c.now != c.loaded) {
            tbl_cobjs.set(call, c.column, c.now, save::later);
            wrote = true;
        }
    if (wrote)
        tbl_cobjs.save_row(call, true);
}

str ivrnode_call::node_column(const str& column) const
{
    return tbl_ivrnodes.get(node, column);
}

int ivrnode_call::domain() const
{
    return get_account_domain(node_account);
}

str ivrnode_call::get_wavfile() const
{
    // The prompts as the node's administrator set them, less a file of
    // another tenant: the recordings folder and the stored audio files hold
    // every domain's.
    const str prompts = node_column(col::ivrnodes::wavfile);
    const int node_domain = domain();
    str kept;
    for (const str& item : str_split_list(prompts, ' ')) {
        if (item.is_empty())
            continue;
        if (item.at(0) != '$' && !is_file_of_domain(item, node_domain)) {
            IVR_LOG(4, "IVR Node: Refusing prompt %s of another domain", format_arg_str(item));
            continue;
        }
        if (!kept.is_empty())
            kept.append_char(' ');
        kept.append(item);
    }
    return kept;
}

void ivrnode_call::answer()
{
    set_call_phase(call, str("dt"));
    set_call_state(call, str("connected"));
    state = str("announcement");
    remaining = get_wavfile();
    play_next_prompt();
}

void ivrnode_call::start()
{
    set_call_phase(call, str());
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
    cancel_call_callbacks(call, false);
    const str language = node_column(col::ivrnodes::language);
    if (!language.is_empty()) {
        IVR_LOG(7, "IVR Node: Set language to %s", format_arg_str(language));
        tbl_cobjs.set(call, col::cobjs::lang, language, save::now_and_notify);
    }
    input = str();
    const str match_from = node_column(col::ivrnodes::match_from);
    if (!match_from.is_empty() &&
        initial_match(name_addr(tbl_cobjs.get(call, col::cobjs::from)).get_uri().get_user_or_number(), match_from))
        return;
    const str match_to = node_column(col::ivrnodes::match_to);
    if (!match_to.is_empty() &&
        initial_match(name_addr(tbl_cobjs.get(call, col::cobjs::to)).get_uri().get_user_or_number(), match_to))
        return;
    if (node_account > 0 && is_auto_record_on(node_account, str("rec"), domain(), str("rec_acd")))
        start_leg_recording(call, leg, node_account, 'i', node_account, true);
    if (node_column(col::ivrnodes::csta) == "true") {
        IVR_LOG(7, "IVR Node: CSTA mode");
        set_call_phase(call, str("dr"));
        set_call_state(call, str("alerting"));
    } else {
        answer();
    }
    arm_timeout();
}

bool ivrnode_call::initial_match(const str& text, const str& rules)
{
    for (const str& rule : str_split_list(rules, ' ')) {
        const str result = pattern_substitute(text, rule);
        if (result.is_empty())
            continue;
        IVR_LOG(7, "IVR Node: Go to %s because of initial match", format_arg_str(result));
        if (node_column(col::ivrnodes::soap_uri).is_empty()) {
            run_actions(result, false);
        } else {
            answer();
            if (call > 0)
                run_actions(result, true);
        }
        return true;
    }
    return false;
}

bool ivrnode_call::play_next_prompt()
{
    str item;
    const bool more = !remaining.is_empty();
    if (more) {
        const str rest = remaining.trim_left(str(" "));
        const int cut = rest.find_char(' ');
        item = cut < 0 ? rest : rest.substr(0, cut);
        remaining = cut < 0 ? str() : rest.substr_from(cut).trim(str(" \t\r\n"));
    }
    set_leg_dialog_state(leg, {.port = port, .play_list = item, .report_end = true, .code = 200, .reason = str("Ok")});
    return more;
}

void ivrnode_call::arm_timeout()
{
    const str seconds = node_column(col::ivrnodes::timeout);
    if (seconds.is_empty())
        return;
    cancel_call_callback(call, str("ivrto"));
    const int64_t ms = int64_t(decimal_of(seconds)) * 1000;
    schedule_call_callback(call, ms > INT_MAX ? INT_MAX : int(ms), str("ivrto"), str("T"), false);
}

void ivrnode_call::on_timer(const str& name, const str& argument)
{
    if (name == "ivrto")
        on_input(argument);
}

void ivrnode_call::on_input(const str& key)
{
    if (key.length() != 1) {
        IVR_LOG(0, "IVR Node: Received unknown DTMF %s", format_arg_str(key));
        return;
    }
    IVR_LOG(6, "IVR Node: Received DTMF %s", format_arg_str(key));
    // The caller may pass through menus again and again without reaching
    // the redirection limit.
    tbl_cobjs.set(call, col::cobjs::loop, str("0"), save::now_and_notify);
    if (input.is_empty() && node_column(col::ivrnodes::mute) != "false")
        set_leg_dialog_state(leg, {.port = port, .code = 200, .reason = str("Ok")});
    input.append(key);
    for (const str& rule : str_split_list(node_column(col::ivrnodes::match), ' ')) {
        const str result = pattern_substitute(input, rule);
        if (result.is_empty())
            continue;
        run_actions(result == "-" ? str() : result, true);
        return;
    }
    if (key != "E" && key != "T")
        arm_timeout();
    const char c = key.at(0);
    if ((c >= '0' && c <= '9') || c == '#' || c == '*')
        hooks::csta_dtmf_detected(node_account, call, key);
}

void ivrnode_call::on_eof()
{
    if (play_next_prompt())
        return;
    remaining = get_wavfile();
    play_next_prompt();
    on_input(str("E"));
}

void ivrnode_call::connect()
{
    answer();
}

void ivrnode_call::on_leg_ringing()
{
    set_call_state(call, str("alerting"));
}

void ivrnode_call::bye()
{
    hangup_call(call, 486, str("Busy Here"), false);
}

void ivrnode_call::on_leg_failed(int code, const leg_response& response)
{
    const int failed = tbl_legs.first_match(col::legs::id, decimal_key(response.port));
    if (failed <= 0)
        return;
    const int trunk = decimal_of(tbl_legs.get(failed, col::legs::trunk));
    if (trunk == 0)
        return;
    const str number = tbl_legs.get(failed, col::legs::number);
    if (!check_trunk_failover(trunk, code, number, response.response))
        return;
    dial_plan_result result;
    int new_leg = 0;
    place_external_call(result, new_leg, call, failed, node_account, number,
                        decimal_of(tbl_legs.get(failed, col::legs::prio)),
                        !tbl_legs.get(failed, col::legs::cell_leg).is_empty());
    if (result.code != 0 || new_leg <= 0)
        return;
    tbl_legs.set(new_leg, col::legs::party, tbl_legs.get(failed, col::legs::party), save::now_and_notify);
    const int extension = decimal_of(tbl_legs.get(failed, col::legs::ext));
    if (is_extension(extension)) {
        tbl_legs.set(new_leg, col::legs::ext, str(extension, 0), save::now_and_notify);
        add_max_calls_account(monotonic_now(), extension);
        calculate_dialog_state(extension);
    }
}

namespace {

void ivrnode_playback_ended(int call) { ivrnode_call(call, 0).on_eof(); }

void ivrnode_dtmf_received(int call, int leg, const str& key) { ivrnode_call(call, leg).on_input(key); }

void ivrnode_timeout_expired(int call, int, const str& name, const str& argument)
{
    ivrnode_call(call, 0).on_timer(name, argument);
}

void ivrnode_leg_ringing(int call, const leg_response&) { ivrnode_call(call, 0).on_leg_ringing(); }

bool ivrnode_leg_answered(int call, const leg_response& response, bool)
{
    // A click call to an extension rings all of its phones and has no leg
    // of its own until one answers: that phone's leg becomes the call's,
    // so that the node plays to it and hears its keys, and the others stop
    // ringing (answered elsewhere).
    const int answered = tbl_legs.first_match(col::legs::id, decimal_key(response.port));
    if (answered > 0 && decimal_of(tbl_cobjs.get(call, col::cobjs::leg)) <= 0) {
        tbl_cobjs.set(call, col::cobjs::leg, str(answered, 0), save::now_and_notify);
        disconnect_other_legs(call, answered, 1487, str("Request Terminated"));
    }
    ivrnode_call(call, 0).connect();
    return true;
}

void ivrnode_leg_failed(int call, const leg_response& response)
{
    ivrnode_call(call, 0).on_leg_failed(response.code, response);
}

void ivrnode_start(int call, const call_start& how)
{
    if (how.kind == call_start_kind::ivr_node) {
        ivrnode_call(call, how.leg).start();
        return;
    }
    PBX_LOG_DOMAIN(fac_app, 3, tbl_cobjs.get(call, col::cobjs::domain).to_int(),
                   "Call %d: No application for type %s (%s)", format_arg_int(call), format_arg_cstr("ivrnode"),
                   format_arg_cstr(call_start_kind_name(how.kind)));
    hangup_call(call, 404, str("Not Found"), false);
}

}  // namespace

call_class ivrnode_call_class()
{
    // A hang-up ends the call (the default); holds are not passed on.
    return call_class{"ivrnode",           nullptr,             ivrnode_playback_ended, nullptr,
                      ivrnode_dtmf_received, nullptr,           ivrnode_timeout_expired, nullptr,
                      ivrnode_leg_ringing, ivrnode_leg_answered, ivrnode_leg_failed,    ivrnode_start};
}

namespace {

// Numbers from a request go into a header's URI: only the characters of a
// dialled number or an account name pass.
bool is_plain_number(const str& text)
{
    if (text.is_empty() || text.length() > 64)
        return false;
    for (int i = 0; i < text.length(); i++) {
        const char c = text.at(i);
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
                        c == '*' || c == '#' || c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

bool click_to_node(const str& call_id, int node_account, const str& number, const str& ani)
{
    const int domain = get_account_domain(node_account);
    PBX_LOG_DOMAIN(fac_app, 7, domain, "IVR node: Click to node %s", format_arg_str(number));
    if (!is_ivrnode(node_account) || call_id.is_empty())
        return false;
    const bool dialable = is_plain_number(number);
    const int callee = dialable ? find_account(domain, number) : 0;
    const str to = callee > 0 ? get_account_name_addr(callee) : make_domain_user_uri(domain, number);
    str from = get_account_name_addr(node_account);
    if (!ani.is_empty()) {
        if (is_plain_number(ani)) {
            const str display = format_display_name(node_account);
            from = str();
            if (has_printable_display_name(display)) {
                from += quote_display_name(display, true);
                from += ' ';
            }
            from += format("<sip:%s@%s>", format_arg_str(to_global_number(domain, ani)),
                           format_arg_str(get_domain_name(domain)));
        } else {
            PBX_LOG_DOMAIN(fac_app, 4, domain, "IVR node: Calling number %s refused, the node calls as itself",
                           format_arg_str(ani));
        }
    }
    const int call = tbl_cobjs.new_row(false);
    tbl_cobjs.set(call, col::cobjs::id, call_id, save::later);
    tbl_cobjs.set(call, col::cobjs::domain, str(domain, 0), save::later);
    tbl_cobjs.set(call, col::cobjs::lang, get_domain_language(domain), save::later);
    tbl_cobjs.set(call, col::cobjs::ofrom, from, save::later);
    tbl_cobjs.set(call, col::cobjs::from, from, save::later);
    tbl_cobjs.set(call, col::cobjs::oto, to, save::later);
    tbl_cobjs.set(call, col::cobjs::to, to, save::later);
    const int dial_plan = get_account_dial_plan(node_account);
    tbl_cobjs.set(call, col::cobjs::dialplan, dial_plan > 0 ? str(dial_plan, 0) : str(), save::now_and_notify);
    set_call_type(call, node_account, str("ivrnode"), 0);
    set_call_state(call, str("idle"));

    // An extension of the domain rings on its own phones, as a call to it
    // would; anything else goes out through the node's dial plan.
    if (callee > 0 && is_extension(callee)) {
        contact_lists contacts;
        get_account_contacts(callee, contacts);
        if (contacts.is_empty() ||
            ring_accounts(contacts, call, 0, name_addr(from), name_addr(to), callee, false, true).is_empty()) {
            PBX_LOG_DOMAIN(fac_app, 7, domain, "IVR node: Number not found %s", format_arg_str(number));
            hangup_call(call, 486, str("Busy Here"), false);
            return false;
        }
        set_call_phase(call, str("dr"));
        return true;
    }
    dial_plan_result result;
    int new_leg = 0;
    if (dialable)
        place_external_call(result, new_leg, call, 0, node_account, number, INT_MIN, false);
    if (!dialable || result.code != 0 || new_leg <= 0) {
        PBX_LOG_DOMAIN(fac_app, 7, domain, "IVR node: Number not found %s", format_arg_str(number));
        hangup_call(call, 486, str("Busy Here"), false);
        return false;
    }
    set_call_phase(call, str("dr"));
    tbl_cobjs.set(call, col::cobjs::leg, str(new_leg, 0), save::now_and_notify);
    tbl_legs.set(new_leg, col::legs::ref, str(call, 0), save::now_and_notify);
    return true;
}
