// The caller's keys on a call-handler call: typing an extension or a name
// on an auto attendant's menu, picking a name, the service sequences, a PIN
// before an attendant action, returning to the menu while the destination
// rings, the callback offer, ending the name intercept, and the door key
// during the conversation. A "press" timer hands a pending "#" back here
// after the attendant's digit time-out.
//
// Control half, ctrl_run_mutex held.
#include <climits>

#include "core/clock.h"
#include "core/format.h"
#include "core/str_constant.h"
#include "core/time_text.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/attendant/forward_conditions.h"
#include "pbx/attendant/handler_log.h"
#include "pbx/attendant/handler_offer.h"
#include "pbx/attendant/name_search.h"
#include "pbx/attendant/pin_attempts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_display.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/extcall/extcall_call.h"
#include "pbx/leg/join_legs.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/number/number_formats.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/leg/ring_accounts.h"
#include "pbx/phrases/ring_melodies.h"
#include "pbx/leg/ringing_seams.h"
#include "server/prompt_commands.h"
#include "net/sip/name_addr.h"
#include "net/sip/uri.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

namespace hs = handler_state;

str attendant_cell(int attendant, const char* column) { return tbl_attendants.get(attendant, str(column)); }

bool is_digit(char key) { return key >= '0' && key <= '9'; }

bool is_one_of(const str& value, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (value == name)
            return true;
    return false;
}

// The user part of the URI (a "tel" URI's number) of a name-addr text.
str user_of(const str& address)
{
    const name_addr a(address);
    return a.get_uri().get_user_or_number();
}

// Timers take milliseconds in an int: a configured number of seconds
// beyond that is as good as never.
int to_delay_ms(int seconds) { return seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000; }

// The entry of the call in the PIN list: the row number alone could be
// reused by a later call.
str pin_call_key(int call)
{
    return format("%d %s", format_arg_int(call), format_arg_str(tbl_cobjs.get(call, col::cobjs::id)));
}

}  // namespace

void call_handler::set_press_timer(int seconds, const str& key)
{
    if (call == 0)
        return;
    if (seconds <= 0)
        cancel_call_callback(call, str_constant<"press">());
    else
        schedule_call_callback(call, to_delay_ms(seconds), str_constant<"press">(), key, false);
}

void call_handler::start_timer(const str& name, int seconds)
{
    if (call == 0)
        return;
    schedule_call_callback(call, to_delay_ms(seconds), name, str(), false);
}

namespace {

// The work of one key, with the handler's fields at hand. Returns false
// when the digit time-out step of the event is to be skipped.
class key_event {
public:
    key_event(call_handler& handler, char key) : h(handler), key(key) {}

    bool run(const str& state)
    {
        if (is_one_of(state, {hs::ask_extension, hs::blocked, hs::busy, hs::no_answer, hs::not_existing}))
            menu_key();
        else if (state == hs::special)
            special_key();
        else if (state == hs::wait_digits)
            wait_digits_key();
        else if (state == hs::search_name || state == hs::name_not_existing)
            name_key(state);
        else if (state == hs::select_name)
            select_key();
        else if (is_ringing_state(state))
            ringing_key();
        else if (state == hs::ask_cb || state == hs::ask_cb2)
            return callback_offer_key(state);
        else if (state == hs::action_pin)
            pin_key();
        else if (state == hs::connected)
            connected_key();
        else if (state == hs::ask2)
            return intercept_key();
        return true;
    }

private:
    call_handler& h;
    const char key;

    str key_text() const { return str(&key, 1); }
    bool name_search_first() const { return attendant_cell(h.attendant, "name_trigger").to_lower() == "start"; }

    // The outcome of the menu evaluation; false when there was none.
    bool dispatch(const str& verdict)
    {
        if (verdict == "n") {
            h.name_digits.clear();
            h.set_state(str_constant<hs::search_name>());
        } else if (verdict == "c") {
            h.connect_or_action(h.number);
        } else if (verdict == "s") {
            h.set_state(str_constant<hs::select_name>());
        } else if (verdict == "m") {
            h.to_mailbox(str_constant<"unconditional">(), 0);
        } else if (verdict == "r") {
            h.redirect_to_number();
        } else if (verdict == "l") {
            h.set_state(str_constant<hs::ask_extension>());
        } else {
            return false;
        }
        return true;
    }

    // "*#" and the keys after it lead to the service sequences.
    void service_step()
    {
        h.name_digits.append_char(key);
        if (h.name_digits == "*#") {
            h.set_state(str_constant<hs::special>());
        } else {
            h.number.clear();
            h.set_state(str_constant<hs::ask_extension>());
        }
    }

    void menu_key()
    {
        const bool star_in_menu = attendant_cell(h.attendant, "special_key") == "false";
        const bool typed = is_digit(key) || key == 'F' || key == 'f' || (star_in_menu && key == '*');
        if (!typed) {
            if (h.attendant != 0)
                service_step();
            return;
        }
        h.answer();
        h.number = key_text();
        if (dispatch(h.evaluate_extension_digits(key)))
            return;
        if (key == '*' && h.attendant != 0)
            service_step();
        else
            h.set_state(str_constant<hs::wait_digits>());
    }

    void special_key()
    {
        h.name_digits.append_char(key);
        if (key != '#')
            return;
        if (h.name_digits == ctrl_read_registry(setting::code_ipadr))
            h.set_state(str_constant<hs::say_ip>());
        else if (h.name_digits == ctrl_read_registry(setting::code_version))
            h.set_state(str_constant<hs::say_ver>());
    }

    void wait_digits_key()
    {
        if (is_digit(key)) {
            h.number.append_char(key);
            if (!dispatch(h.evaluate_extension_digits(key)))
                h.set_state(str_constant<hs::wait_digits>());
        } else if (key == '#') {
            const str verdict = h.evaluate_extension_digits(key);
            if (verdict == "c" || !dispatch(verdict))
                h.connect_or_action(h.number);
        } else if (key == '*') {
            h.number.clear();
            h.set_state(str_constant<hs::ask_extension>());
        }
    }

    void name_key(const str& state)
    {
        if (is_digit(key)) {
            if (state == hs::name_not_existing)
                h.name_digits.clear();
            if (h.name_digits.is_empty())
                h.answer();
            h.name_digits.append_char(key);
            const str verdict = h.evaluate_name_digits(key);
            if (verdict == "c") {
                if (h.account != 0) {
                    h.number = get_account_name(h.account);
                    h.connect_or_action(h.number);
                } else {
                    h.name_digits.clear();
                    h.set_state(str_constant<hs::name_not_existing>());
                }
            } else if (verdict == "s") {
                h.set_state(str_constant<hs::select_name>());
            } else if (verdict == "r") {
                h.redirect_to_number();
            } else if (verdict == "l") {
                h.name_digits.clear();
                h.set_state(str_constant<hs::search_name>());
            }
        } else if (key == '*') {
            if (h.name_digits.is_empty() && !name_search_first()) {
                h.number.clear();
                h.set_state(str_constant<hs::ask_extension>());
            } else {
                h.name_digits.clear();
                h.set_state(str_constant<hs::search_name>());
            }
        } else if (key == '#' && !h.name_digits.is_empty()) {
            name_matches_map matches;
            find_name_matches(h.user, h.domain, matches, h.name_digits);
            join_match_ids(h.name_matches, matches);
            h.set_state(str_constant<hs::select_name>());
        }
    }

    void select_key()
    {
        if (key >= '1' && key <= '9') {
            h.account = h.name_matches.field(key - '1', ' ').to_int();
            if (h.account != 0) {
                h.number = get_account_name(h.account);
                h.connect_or_action(h.number);
            }
            return;
        }
        if (key == '0' || name_search_first()) {
            h.name_matches.clear();
            h.name_digits.clear();
            h.set_state(str_constant<hs::search_name>());
        } else {
            h.set_state(str_constant<hs::ask_extension>());
        }
    }

    void ringing_key()
    {
        if (key != '*' || h.attendant == 0)
            return;
        h.number.clear();
        h.drop_ringing_legs();
        h.set_state(str_constant<hs::ask_extension>());
    }

    str caller_global_number() const
    {
        return to_global_number(h.domain, user_of(tbl_cobjs.get(h.call, col::cobjs::from)));
    }

    void add_callback_request()
    {
        const str caller_ext = tbl_legs.get(h.leg, col::legs::ext);
        const int row = tbl_autocallback.new_row(false);
        tbl_autocallback.set(row, col::autocallback::active,
                             str(count_account_legs(h.account) == 0 ? "true" : "false"), save::later);
        tbl_autocallback.set(row, col::autocallback::fuser, caller_ext, save::later);
        const str number = caller_ext.is_empty() ? caller_global_number() : get_account_name(caller_ext.to_int());
        tbl_autocallback.set(row, col::autocallback::number, number, save::later);
        tbl_autocallback.set(row, col::autocallback::tuser, str(h.account, 0), save::later);
        tbl_autocallback.set(row, col::autocallback::ts, format_seconds_ms(time_ms::now()), save::later);
        tbl_autocallback.save_row(row, true);
        h.set_state(str_constant<hs::callback_active>());
    }

    // The destination's first cell phone that takes calls gets the call.
    void call_cell_phone()
    {
        for (int row : tbl_cells.find_all(col::cells::user, decimal_key(h.account))) {
            if (tbl_cells.cell(row, col::cells::out) == "false")
                continue;
            const int call = h.call;
            h.call = 0;
            set_call_type(call, h.account, str_constant<"extcall">(), 0);
            extcall_call external(call, 0);
            external.start(tbl_cells.get(row, col::cells::number));
            return;
        }
    }

    bool callback_offer_key(const str& state)
    {
        if (key == '1') {
            add_callback_request();
        } else if (key == '2') {
            if (has_voice_mailbox(h.account))
                h.to_mailbox(str_constant<"deflection">(), 0);
        } else if (key == '3') {
            if (state == hs::ask_cb2 && is_extension(h.account) &&
                may_offer_cell_phone(h.domain, h.account, caller_global_number())) {
                call_cell_phone();
                return false;
            }
        } else if (key == '*' && h.attendant != 0) {
            h.number.clear();
            h.set_state(str_constant<hs::ask_extension>());
        }
        return true;
    }

    // The typed PIN lives in pin_attempts only, never in the call row.
    void pin_key()
    {
        const str entry = pin_call_key(h.call);
        if (key == '*') {
            pin_entry_restart(entry);
            h.name_matches.clear();
            h.set_state(str_constant<hs::action_pin>());
            return;
        }
        if (!is_digit(key) && key != '#')
            return;
        if (key != '#')
            h.answer();
        const str pin = get_account_setting(h.account, "mb_pin");
        const pin_result result = pin_entry_key(entry, h.account, pin, key, time_ms::now().value);
        switch (result) {
        case pin_result::incomplete: break;
        case pin_result::right: h.run_action(); break;
        case pin_result::wrong: h.set_state(str_constant<hs::action_wrong_pin>()); break;
        case pin_result::wrong_final:
        case pin_result::locked: {
            const char* line = result == pin_result::locked ? "The PIN of %s is locked, ending the call"
                                                          : "Too many wrong PINs for %s, ending the call";
            PBX_LOG_DOMAIN(fac_app, 5, h.domain, "%s",
                           format_arg_str(h.log_text(format(line, format_arg_str(get_account_name(h.account))))));
            h.set_state(str_constant<hs::action_failed>());
            break;
        }
        }
    }

    void connected_key()
    {
        if (key == '#' && tbl_legs.cell(h.leg, col::legs::cell_leg).is_empty()) {
            const str url = get_account_setting(h.account, "door_url");
            if (!url.is_empty()) {
                const str caller = get_account_name(tbl_legs.cell(h.leg, col::legs::ext).to_int());
                http_get_url(h.domain, caller, url, door_opening_done);
            }
        }
        h.start_timer(str_constant<"on_dtmf_timeout">(), 5);
    }

    bool intercept_key();
};

// The name intercept ends with "#": the destination is rung as an offer
// would ring it, announcing the recorded name once it answers.
bool key_event::intercept_key()
{
    if (key != '#')
        return true;
    const int call = h.call;
    const int domain = h.domain;
    const int account = h.account;
    const int leg = h.leg;
    const str caller_ext_text = tbl_legs.get(leg, col::legs::ext);
    const int caller_ext = caller_ext_text.to_int();

    contact_lists contacts;
    get_account_contacts(account, contacts);
    bool cells_allowed = false;
    if (!is_cell_phone_time_allowed(account)) {
        PBX_LOG_DOMAIN(fac_app, 8, domain, "%s",
                       format_arg_str(h.log_text(format("Extension %s is outside of working hours",
                                                        format_arg_str(get_account_name(account))))));
        contacts.push_tokens = resultset();
        resultset desk = contacts.registrations;
        desk.subtract(contacts.push_registrations);
        contacts.registrations = desk;
    } else {
        cells_allowed = is_cell_phone_allowed(account, caller_global_number());
    }
    if (contacts.is_empty() && !cells_allowed) {
        PBX_LOG_DOMAIN(fac_app, 5, domain, "%s",
                       format_arg_str(h.log_text(str_constant<"Registration lost while anonymous call intercept">())));
        h.on_unavailable();
        return false;
    }

    const contact_lists hunt_contacts = hunt_list_contacts(h);
    if (!has_free_line(account, true, false, !caller_ext_text.is_empty())) {
        PBX_LOG_DOMAIN(fac_app, 5, domain, "%s",
                       format_arg_str(h.log_text(str_constant<"Extension has too many calls to complete anonymous intercept">())));
        h.on_unavailable();
        return false;
    }

    mark_call_private(call, account);
    str no_answer_target;
    if (check_forward_condition(domain, account, get_account_setting(account, "cfn_times"), leg,
                                get_account_setting(account, "cfn_numbers")))
        no_answer_target = normalize_dialed_number(domain, get_account_setting(account, "cfn"));
    const int mailbox_timeout = get_mailbox_timeout(account);
    const int extension_timeout = no_answer_target.is_empty() ? no_timeout : get_cfn_timeout(account);
    const int no_answer_timeout = no_answer_target.is_empty() ? get_cfn_timeout(account) : no_timeout;
    if (mailbox_timeout != no_timeout)
        h.start_timer(str_constant<"mailbox">(), mailbox_timeout);
    else if (no_answer_timeout != no_timeout)
        h.start_timer(str_constant<"noanswer">(), no_answer_timeout);
    if (extension_timeout != no_timeout)
        h.start_timer(str_constant<"extension">(), extension_timeout);

    const int64_t contact_count =
        int64_t(contacts.registrations.size()) + int64_t(hunt_contacts.registrations.size());
    const resultset cells = tbl_cells.find_all(col::cells::user, decimal_key(account));
    const str cell_time = get_account_setting(account, "cell_time");
    if (cells_allowed && !cells.is_empty() && contact_count > 0 && cell_time.to_int() > 0)
        h.start_timer(str_constant<"cell">(), cell_time.to_int());
    set_call_state(call, str_constant<"alerting">());

    const bool has_attendant = h.attendant > 0 && tbl_attendants.row_exists(h.attendant);
    str label = tbl_user_alias.get(tbl_cobjs.cell(call, col::cobjs::il).to_int(), col::user_alias::text);
    if (label.is_empty() && has_attendant)
        label = tbl_attendants.get(h.attendant, col::attendants::display);
    const str from_override = has_attendant ? tbl_attendants.get(h.attendant, col::attendants::from_header)
                                            : get_account_setting(account, "from_header");
    const str clip = tbl_cobjs.get(call, col::cobjs::clip);
    const name_addr from = format_caller_display(domain, call, account, label, from_override);
    sip_uri to_uri(str_constant<"sip:x@x">());
    to_uri.set_host(get_domain_name(domain));
    to_uri.set_user(get_account_name(account));
    name_addr to;
    to.set_uri(to_uri);
    to.set_display_name(format_display_name(account));

    const bool secure = tbl_legs.cell(leg, col::legs::sec) == "true";
    set_ring_melody(call, account, caller_ext > 0);

    ring_with_hunt_list(contacts, hunt_contacts, call, leg, from, to, account, secure);
    if (cells_allowed && !cell_time.is_empty() && !(contact_count > 0 && cell_time.to_int() != 0)) {
        for (int row : cells) {
            if (tbl_cells.cell(row, col::cells::out) == "false")
                continue;
            h.dial_external(tbl_cells.get(row, col::cells::number));
            if (h.call == 0)
                return false;
        }
    }
    if (h.call == 0)
        return false;
    tbl_cobjs.set(call, col::cobjs::clip, clip, save::now_and_notify);
    h.set_state(str_constant<hs::ask3>());
    return true;
}

}  // namespace

void call_handler::on_dtmf(const str& key)
{
    if (key.length() != 1) {
        HANDLER_LOG(0, "Received unknown DTMF %s", format_arg_str(key));
        return;
    }
    const char k = char(key.at(0));

    const str muting = tbl_attendants.get(attendant, str_constant<"muting">());
    if (muting.is_empty()) {
        set_call_moh_file(port_id, str(), str(), 0, -512);
    } else {
        str source, start_position;
        int volume = 100;
        get_attendant_moh(source, start_position, volume);
        const int64_t gain = int64_t(muting.to_int()) * volume * 65536 / 10000;
        set_call_moh_file(port_id, source, start_position, int(gain), -128);
    }

    tbl_cobjs.set(call, col::cobjs::loop, str_constant<"0">(), save::now_and_notify);
    if (k != 'F') {
        cancel_call_callbacks(call, false);
        schedule_hangup_timer();
    }

    const str current = state == handler_state::welcome ? str_constant<handler_state::ask_extension>() : state;
    key_event event(*this, k);
    if (!event.run(current))
        return;

    if (state == handler_state::wait_digits || (state == handler_state::search_name && !name_digits.is_empty())) {
        const str seconds = tbl_attendants.get(attendant, str_constant<"digit_timeout">());
        set_press_timer(seconds.is_empty() ? 3 : seconds.to_int(), str_constant<"#">());
    } else if (call != 0) {
        cancel_call_callback(call, str_constant<"press">());
        HANDLER_LOG(8, "Ignoring the DTMF %s in the state %s", format_arg_str(key), format_arg_str(state));
    }
}
