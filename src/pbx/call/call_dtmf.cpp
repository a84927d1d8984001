// Keys on a call: history, sequences and system sequences ("##" to park the
// other party, the domain's recording codes), the key actions of the
// music on hold a held party hears, and otherwise the call's application.
// Control half, ctrl_run_mutex held (job thread).
#include "pbx/call/call_dtmf.h"

#include <map>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_rows.h"
#include "pbx/call/dial_number.h"
#include "pbx/presence/dialog_event_calls.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/number/number_formats.h"
#include "pbx/park/orbit_call.h"
#include "server/prompt_commands.h"
#include "net/sip/name_addr.h"
#include "core/braced_variables.h"
#include "core/url.h"

namespace {

// Keys closer together than this form one sequence.
constexpr int64_t sequence_gap_ms = 2000;
// A caller can press keys for hours: the history keeps its newest entries
// within this many bytes, the sequence its newest keys.
constexpr int max_history_bytes = 1024;
constexpr int max_sequence_bytes = 32;

str bounded_history(str history)
{
    while (history.length() > max_history_bytes) {
        const int blank = history.find_char(' ');
        if (blank < 0)
            return str();
        history = history.substr_from(blank + 1);
    }
    return history;
}

struct moh_key_columns {
    char key;
    const str* action;
    const str* value;
};

const moh_key_columns moh_keys[] = {
    {'0', &col::mohs::act0, &col::mohs::key0}, {'1', &col::mohs::act1, &col::mohs::key1},
    {'2', &col::mohs::act2, &col::mohs::key2}, {'3', &col::mohs::act3, &col::mohs::key3},
    {'4', &col::mohs::act4, &col::mohs::key4}, {'5', &col::mohs::act5, &col::mohs::key5},
    {'6', &col::mohs::act6, &col::mohs::key6}, {'7', &col::mohs::act7, &col::mohs::key7},
    {'8', &col::mohs::act8, &col::mohs::key8}, {'9', &col::mohs::act9, &col::mohs::key9},
    {'*', &col::mohs::acts, &col::mohs::keys}, {'#', &col::mohs::actp, &col::mohs::keyp},
};

str user_of(const str& name_addr_text)
{
    return name_addr(name_addr_text).get_uri().get_user_or_number();
}

// Returns true when "##" parked the other party: the key then goes
// nowhere else.
bool park_on_double_pound(int call, int leg, int domain)
{
    const int extension = tbl_legs.cell(leg, col::legs::ext).to_int();
    if (!is_extension(extension))
        return false;
    if (tbl_legs.cell(leg, col::legs::cell_leg).is_empty() && get_account_setting(extension, "pound2") != "true")
        return false;
    const int other = find_other_active_leg(call, leg);
    if (other == 0)
        return false;
    park_call_in_orbit(domain, extension, call, other, leg, extension, true);
    split_to_cell_menu(domain, call, leg);
    return true;
}

void post_moh_text(int call, int domain, const str& value, time_ms now)
{
    // The date is in milliseconds: 64 bits, a 32-bit "%d" would wrap.
    const str body = format("{\"type\":\"text\",\"text\":%j,\"date\":%s}", format_arg_str(value),
                            format_arg_str(str(int64_t(now.seconds()) * 1000, 0)));
    const str from = to_global_number(domain, user_of(tbl_cobjs.get(call, col::cobjs::from)));
    hooks::post_chat_message(domain, tbl_cobjs.cell(call, col::cobjs::iu).to_int(), from, str("application/json"), body);
}

void fetch_moh_url(int call, int leg, int domain, const str& value)
{
    const str from = tbl_cobjs.get(call, col::cobjs::from);
    const bool inbound = tbl_legs.cell(leg, col::legs::inbound) == "true";
    std::map<str, str> variables;
    variables[str("cnam")] = url_encode(name_addr(from).get_display_name());
    variables[str("from")] = url_encode(user_of(from));
    variables[str("to")] = url_encode(user_of(tbl_cobjs.get(call, col::cobjs::to)));
    variables[str("remote")] = inbound ? variables[str("from")] : variables[str("to")];
    variables[str("local")] = inbound ? variables[str("to")] : variables[str("from")];
    variables[str("inbound")] = str(inbound ? "true" : "false");
    variables[str("account")] = get_account_name(tbl_cobjs.cell(call, col::cobjs::iu).to_int());
    variables[str("domain")] = get_domain_name(domain);
    const str url = expand_braced_variables(value, variables);
    if (is_log_enabled(fac_webclient, 8) || is_domain_log_enabled(fac_webclient, 8, domain)) {
        str detail;
        for (const auto& [name, text] : variables)
            detail += format("%s: %s\n", format_arg_str(name), format_arg_str(text));
        const str line = format("Converted MoH URL %s to %s", format_arg_str(value), format_arg_str(url));
        if (is_log_enabled(fac_webclient, 8))
            log_add_message_global(fac_webclient, 8, domain, line, detail);
        if (is_domain_log_enabled(fac_webclient, 8, domain))
            log_add_message_domain(fac_webclient, 8, domain, line, detail);
    }
    str scheme, host, path;
    split_url(url, scheme, host, path);
    if (host.is_empty())
        return;  // not an http(s) URL: nothing to fetch
    http_get(domain, str("moh key"), scheme, host, path, nullptr);
}

void transfer_by_moh_key(int call, int leg, int domain, const str& value)
{
    if (leg != get_primary_leg(call))
        return;
    const str number = normalize_dialed_number(domain, value);
    // The hold ends here: the party that held this caller is hung up by the
    // dial. Left "onhold" with its music's row, the caller would talk to the
    // new party as a held leg, and its next key would run the music's
    // action again.
    if (tbl_legs.cell(leg, col::legs::state) == "onhold")
        set_leg_state(leg, str("connected"));
    tbl_legs.set(leg, col::legs::moh, str(), save::now);
    tbl_cobjs.set(call, col::cobjs::tr, str("user"), save::later);
    if (tbl_cobjs.cell(call, col::cobjs::type) == "acd")
        acd_call(call, leg).set_caller_id();
    const int owner = tbl_cobjs.cell(call, col::cobjs::iu).to_int();
    dial_number(owner, get_account_dial_plan(owner), call, number);
}

// True when the held party's music source has an action for the key (and
// it was carried out).
bool run_moh_key(int call, int leg, int domain, const str& key, time_ms now)
{
    const int source = tbl_legs.cell(leg, col::legs::moh).to_int();
    if (source <= 0 || key.length() != 1 || !tbl_mohs.row_exists(source))
        return false;
    for (const moh_key_columns& k : moh_keys) {
        if (k.key != char(key.at(0)))
            continue;
        const str action = tbl_mohs.get(source, *k.action);
        const str value = tbl_mohs.get(source, *k.value);
        if (action.is_empty() || value.is_empty())
            return false;
        if (action == "text")
            post_moh_text(call, domain, value, now);
        else if (action == "http")
            fetch_moh_url(call, leg, domain, value);
        else
            transfer_by_moh_key(call, leg, domain, value);
        return true;
    }
    return false;
}

void hand_to_call_object(int call, int leg, const dtmf_event& event)
{
    const bool primary = leg == get_primary_leg(call);
    call_object_dtmf(call, leg, event, event.key);
    // A prompt that a CSTA client started plays until a key stops it.
    if (primary && call_exists(call) && tbl_cobjs.cell(call, col::cobjs::dtmf) == "true") {
        tbl_cobjs.set(call, col::cobjs::dtmf, str(), save::now);
        play_prompts(event.port, str(), true, false, str());
    }
}

}  // namespace

void handle_dtmf(const dtmf_event& event)
{
    handle_dtmf_at(event, time_ms::now());
}

void handle_dtmf_at(const dtmf_event& event, time_ms now)
{
    const int leg = tbl_legs.find_first(col::legs::id, event.port);
    if (leg == 0 || event.port.is_empty()) {
        PBX_LOG(fac_app, 1, "DTMF: Call %s not found", format_arg_str(event.port));
        return;
    }
    const int call = tbl_legs.cell(leg, col::legs::ref).to_int();
    const int domain = tbl_cobjs.cell(call, col::cobjs::domain).to_int();
    // A digit of a mailbox PIN is shown as "x" in the log and the leg's
    // key history (which reaches the call records).
    const str shown = mailbox_key_is_secret(call, event.key) ? str("x") : event.key;
    PBX_LOG_DOMAIN(fac_app, 6, domain, "Call %d: Received DTMF %s, call type %s", format_arg_int(call),
                   format_arg_str(shown), format_arg_str(tbl_cobjs.get(call, col::cobjs::type)));

    const str stamp = format_seconds_ms(now);
    str history = tbl_legs.get(leg, col::legs::dtmfhist);
    if (!history.is_empty())
        history += str(" ");
    history += shown + str(":") + stamp;
    tbl_legs.set(leg, col::legs::dtmfhist, bounded_history(history), save::later);

    const str last_stamp = tbl_legs.get(leg, col::legs::stamp);
    const int64_t since = int64_t(now.value) - int64_t(parse_seconds_ms(last_stamp).value);
    if (last_stamp.is_empty() || since >= sequence_gap_ms) {
        tbl_legs.set(leg, col::legs::stamp, stamp, save::later);
        tbl_legs.set(leg, col::legs::last, shown, save::later);
    } else {
        const str sequence = (tbl_legs.get(leg, col::legs::last) + shown).right(max_sequence_bytes);
        tbl_legs.set(leg, col::legs::stamp, stamp, save::now);
        tbl_legs.set(leg, col::legs::last, sequence, save::now);
        PBX_LOG_DOMAIN(fac_app, 9, domain, "Call %d: DTMF sequence %s", format_arg_int(call), format_arg_str(sequence));
        if (sequence == "##" && park_on_double_pound(call, leg, domain))
            return;
        if (sequence == tbl_domains.get(domain, col::domains::record_start)) {
            PBX_LOG_DOMAIN(fac_app, 6, domain, "Call %d: DTMF call record start", format_arg_int(call));
            handle_record_request(event.port, str("on"));
        } else if (sequence == tbl_domains.get(domain, col::domains::record_end)) {
            PBX_LOG_DOMAIN(fac_app, 6, domain, "Call %d: DTMF call record stop", format_arg_int(call));
            handle_record_request(event.port, str("off"));
        }
    }
    if (!run_moh_key(call, leg, domain, event.key, now))
        hand_to_call_object(call, leg, event);
    hooks::csta_play_stopped(call);
}
