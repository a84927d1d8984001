// The external call's events: keys, ends of prompts, timers, responses of
// the outgoing leg and hang-ups (see extcall_call.h).
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/pin_attempts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/trunk/co_lines.h"
#include "pbx/extcall/calling_card_answers.h"
#include "pbx/extcall/dnc_marks.h"
#include "pbx/extcall/extcall_call.h"
#include "pbx/extcall/extcall_pin.h"
#include "pbx/extcall/place_external_call.h"
#include "pbx/extcall/trunk_failover.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/records/statistics.h"
#include "pbx/caller/wakeup.h"
#include "net/sip/name_addr.h"

namespace {

bool is_key_digit(char k) { return k >= '0' && k <= '9'; }

// The PIN a marker stands for, read from its account.
str marked_pin(const str& marker)
{
    const int account = pin_marker_account(marker);
    return account > 0 ? get_account_setting(account, "mb_pin") : str();
}

}  // namespace

char get_autodial_decision(const str& digits, const str& rule)
{
    const int n = digits.length();
    if (rule == "nanpa") {
        if (digits.left(3) == "011")
            return 'T';
        if (digits.left(1) == "1")
            return n == 11 ? '#' : ' ';
        if (n == 10)
            return '#';
        if (n == 3 && digits.substr(1, 2) == "11" && digits.at(0) > '1')
            return '#';
        return ' ';
    }
    if (rule == "aus") {
        if (digits.left(4) == "0011")
            return 'T';
        // The emergency number first: it begins with "0" as well.
        if (digits == "000")
            return '#';
        if (digits.left(1) == "0")
            return n == 10 ? '#' : ' ';
        if (n == 8)
            return '#';
        return ' ';
    }
    if (rule == "row")
        return 'T';
    return ' ';
}

bool is_valid_cmc(int account, const str& code)
{
    const int domain = get_account_domain(account);
    const str mode = tbl_domains.get(domain, col::domains::cmcmode);
    if (mode.is_integer())
        return code.length() == mode.to_int();
    if (mode == "#")
        return true;
    if (code.is_empty())
        return false;
    if (tbl_adrbook.find_first_2col(col::adrbook::user, decimal_key(account), col::adrbook::cmc, code) > 0)
        return true;
    return tbl_adrbook.find_first_2col(col::adrbook::domain, decimal_key(domain), col::adrbook::cmc, code) > 0;
}

void extcall_call::on_timeout(const str& name, const str& argument, int timer_leg)
{
    if (name == "hang-up") {
        PBX_LOG_DOMAIN(fac_trunk, 5, domain, "Trunk: Disconnect timeout");
        on_hangup(timer_leg, tbl_cobjs.get(call, col::cobjs::leg).to_int());
        if (call <= 0 || !tbl_cobjs.row_exists(call))
            return;
        disconnect_other_legs(call, leg, 486, str("Busy Here"));
        set_state(str("disconnected"));
    } else if (name == "send-input") {
        on_dtmf(argument);
    } else if (name == "request-timeout") {
        on_failure_response(408, str("Request Timeout"), tbl_legs.get(timer_leg, col::legs::id), str());
    } else if (name == "max_call_duration") {
        PBX_LOG_DOMAIN(fac_app, 5, domain, "Hangup: Due to max duration");
        hang_up();
    } else if (name == extcall_input_timer) {
        if (!extcall_is_entry_state(state))
            return;
        PBX_LOG_DOMAIN(fac_app, 5, domain, "Extcall: Call %d: No input in state %s, hanging up",
                       format_arg_int(call), format_arg_str(state));
        hang_up();
    } else {
        PBX_LOG_DOMAIN(fac_app, 0, domain, "Hangup reason: %s", format_arg_str(name));
    }
}

void extcall_call::on_hangup(int hung_up_leg, int primary_leg)
{
    if (hung_up_leg == primary_leg) {
        clear_calling_card_pin(call);
        tbl_cobjs.set(call, col::cobjs::sc, str("487"), save::later);
        hangup_call(call, 487, str("Request Terminated"), false);
        return;
    }
    if (state != "connected")
        return;
    const str trunk = tbl_legs.get(leg, col::legs::trunk);
    const str ext = tbl_legs.get(leg, col::legs::ext);
    if (trunk.is_empty() || ext.is_empty() || account_setting_view(ext.to_int(), "euse") == "teams") {
        hangup_call(call, 486, str("Busy Here"), false);
        return;
    }
    const str menu = tbl_domains.get(domain, col::domains::code_cm);
    if (tbl_legs.get(leg, col::legs::cell_leg) == "confirmed" && !menu.is_empty()) {
        PBX_LOG_DOMAIN(fac_app, 7, domain, "Call %d: Go back to cell phone menu", format_arg_int(call));
        tbl_cobjs.set(call, col::cobjs::iu, ext, save::later);
        tbl_cobjs.set(call, col::cobjs::type, str("starcode"), save::later);
        // The call belongs to the star-code dialogue from here on.
        const int handed = call;
        call = 0;
        process_star_code(handed, menu, true);
        return;
    }
    set_state(str("busy"));
}

void extcall_call::on_prompt_end()
{
    if (play_next_prompt())
        return;
    if (state == "notallowed" || state == "enter_extension" || state == "enter_pin" || state == "ap" ||
        state == "ac" || state == "num" || state == "empty" || state == "dncu" || state == "dncd" || state == "cb1") {
        set_state(state);
    } else if (state == "numw") {
        set_state(str("num"));
    } else if (state == "wrong_pin" || state == "wap") {
        // A spent PIN entry ends the call once the caller heard the refusal.
        if (pin == "!") {
            hang_up();
            return;
        }
        set_state(str(state == "wap" ? "ap" : "enter_pin"));
    } else if (state == "wac") {
        set_state(str("ac"));
    } else if (state == "wait") {
        dial(number, str());
    } else if (state == "disconnected" || state == "dnc2" || state == "rmeg") {
        hang_up();
    } else if (state == "busy" || state == "error") {
        if (tbl_legs.get(leg, col::legs::cell_leg) == "confirmed") {
            digits.clear();
            set_state(str("num"));
        } else {
            hang_up();
        }
    }
}

// What one key does in the current state; the entry time-out restarts
// with every key of an entry state.
class extcall_key {
public:
    extcall_key(extcall_call& object, char key) : x(object), k(key) {}

    void run()
    {
        const str& s = x.state;
        if (s == "notallowed")
            notallowed();
        else if (s == "dncu")
            dncu();
        else if (s == "enter_extension")
            enter_extension();
        else if (s == "enter_pin" || s == "wrong_pin" || s == "ap" || s == "wap")
            pin_key();
        else if (s == "ac" || s == "wac")
            cmc_key();
        else if (s == "numw" || s == "num")
            number_key();
        else if (s == "busy" || s == "error")
            after_failure();
        else if (s == "cb1")
            callback_choice();
        else if (s == "cb2")
            callback_number();
        else if (s == "connected" || s == "ringing2" || s == "ringing1")
            call_again();
    }

private:
    extcall_call& x;
    char k;

    void stop_if_first()
    {
        if (x.digits.is_empty())
            x.stop_prompt();
    }

    void notallowed()
    {
        if (!is_key_digit(k)) {
            x.set_state(str("notallowed"));
            return;
        }
        x.stop_prompt();
        x.state = str("enter_extension");
        x.digits = str(k, 1);
    }

    void dncu()
    {
        if (k != '1')
            return;
        clear_personal_dnc(x.domain, x.user, x.number);
        x.set_state(str("dnc2"));
    }

    void enter_extension()
    {
        stop_if_first();
        if (!is_key_digit(k)) {
            x.digits.clear();
            x.set_state(str("enter_extension"));
            return;
        }
        x.digits += k;
        const int account = find_account(x.domain, x.digits);
        if (account > 0 && is_extension(account)) {
            x.user_name = x.digits;
            x.digits.clear();
            x.pin = pin_marker(account);
            pin_entry_restart(extcall_pin_key(x.call));
            x.set_state(str("enter_pin"));
        }
    }

    // The keys of a PIN stay in the attempt counter, never in the row; the
    // counter compares in constant time and counts wrong PINs per call and
    // per account.
    void pin_key()
    {
        const bool dial_plan_pin = x.state == "ap" || x.state == "wap";
        const char* ask = dial_plan_pin ? "ap" : "enter_pin";
        const char* wrong = dial_plan_pin ? "wap" : "wrong_pin";
        const int account = pin_marker_account(x.pin);
        const bool card = x.pin == calling_card_pin_marker;
        if (account == 0 && !card)
            return;  // no PIN due, or the tries are spent
        if (x.state == "wap")
            x.state = str("ap");
        // The prompt stops at the first key of an entry.
        x.stop_prompt();
        const str entry = extcall_pin_key(x.call);
        if (k == '*') {
            pin_entry_restart(entry);
            x.set_state(str(ask));
            return;
        }
        if (!is_key_digit(k) && k != '#') {
            if (!dial_plan_pin)
                x.set_state(str(ask));
            return;
        }
        const pin_result result =
            pin_entry_key(entry, card ? x.user : account,
                          card ? calling_card_pin(x.call) : get_account_setting(account, "mb_pin"), k,
                          time_ms::now().value);
        switch (result) {
        case pin_result::incomplete: return;
        case pin_result::wrong: x.set_state(str(wrong)); return;
        case pin_result::wrong_final:
        case pin_result::locked:
            PBX_LOG_DOMAIN(fac_app, 5, x.domain, "Extcall: Call %d: %s, ending the call", format_arg_int(x.call),
                           format_arg_cstr(result == pin_result::locked ? "PIN locked" : "Too many wrong PINs"));
            x.pin = str("!");
            clear_calling_card_pin(x.call);
            x.set_state(str(wrong));
            return;
        case pin_result::right: break;
        }
        x.digits.clear();
        if (card) {
            // The card's own PIN: the caller now gives the number.
            clear_calling_card_pin(x.call);
            x.pin = str();
            set_call_verified(x.call, str("p"));
            x.set_state(str("numw"));
            return;
        }
        set_call_verified(x.call, str("p"));
        if (dial_plan_pin) {
            x.set_state(str("wait"));
            return;
        }
        pin_accepted();
    }

    void pin_accepted()
    {
        if (is_callingcard(x.user)) {
            const int card = tbl_users.get(x.user, col::users::id).to_int();
            x.set_state(str(tbl_callingcards.get(card, col::callingcards::callback) == "true" ? "cb1" : "numw"));
            return;
        }
        tbl_legs.set(x.leg, col::legs::ext, str(x.user, 0), save::later);
        add_max_calls_account(time_ns::now(), x.user);
        x.set_state(str("numw"));
    }

    void cmc_key()
    {
        if (x.state == "wac")
            x.state = str("ac");
        stop_if_first();
        if (is_key_digit(k)) {
            x.digits += k;
            const str mode = tbl_domains.get(x.domain, col::domains::cmcmode);
            if (mode.is_integer() && x.digits.length() == mode.to_int())
                accept_cmc();
        } else if (k == '#') {
            if (is_valid_cmc(x.user, x.digits)) {
                accept_cmc();
            } else {
                x.digits.clear();
                x.set_state(str("wac"));
            }
        } else if (k == '*') {
            x.digits.clear();
            x.set_state(str("ac"));
        }
    }

    void accept_cmc()
    {
        tbl_cobjs.set(x.call, col::cobjs::cmc, x.digits, save::later);
        set_call_verified(x.call, str("c"));
        x.set_state(str("wait"));
    }

    void number_key()
    {
        stop_if_first();
        if (is_key_digit(k)) {
            x.digits += k;
            if (!is_callingcard(x.user))
                return;
            const int card = tbl_users.get(x.user, col::users::id).to_int();
            const char decision = get_autodial_decision(x.digits, tbl_callingcards.get(card, col::callingcards::autodial));
            if (decision == '#') {
                x.on_dtmf(str("#"));
            } else if (decision == 'T') {
                cancel_call_callback(x.call, str("send-input"));
                schedule_call_callback(x.call, 5000, str("send-input"), str("#"), false);
            }
            return;
        }
        cancel_call_callbacks(x.call, false);
        if (k == '#') {
            number_complete();
            return;
        }
        if (x.digits.is_empty()) {
            x.digits = str(k, 1);
        } else {
            x.digits.clear();
            x.set_state(str("num"));
        }
    }

    void number_complete()
    {
        if (x.digits.is_empty())
            return;
        if (x.digits.at(0) == '*' && x.digits.length() > 5)
            x.digits = x.digits.substr_from(1);
        x.number = x.digits;
        // A card's caller who logged in as an extension calls on that
        // extension's account: its credit is the one the card read out,
        // and it pays. Without a login the card's own account does.
        if (!is_callingcard(x.user) || find_account(x.domain, x.user_name) <= 0)
            x.user_name = get_account_name(x.user);
        if (x.digits.at(0) == '*') {
            int entry = tbl_adrbook.find_first_3col(col::adrbook::domain, decimal_key(x.domain), col::adrbook::speed,
                                                    x.digits, col::adrbook::user, str(x.user, 0));
            if (entry <= 0)
                entry = tbl_adrbook.find_first_3col(col::adrbook::domain, decimal_key(x.domain), col::adrbook::speed,
                                                    x.digits, col::adrbook::user, str());
            x.digits = entry > 0 ? tbl_adrbook.get(entry, col::adrbook::number) : str();
        }
        if (x.digits.is_empty()) {
            x.set_state(str("error"));
            return;
        }
        const str to = x.digits;
        x.digits.clear();
        x.dial(to, str());
    }

    void after_failure()
    {
        if (tbl_legs.get(x.leg, col::legs::trunk).is_empty() || tbl_legs.get(x.leg, col::legs::ext).is_empty())
            return;
        x.digits = str(k, 1);
        x.set_state(str("num"));
    }

    void callback_choice()
    {
        if (k == '1') {
            callback(name_addr(tbl_cobjs.get(x.call, col::cobjs::from)).get_uri().get_user());
        } else if (k == '2') {
            x.digits.clear();
            x.set_state(str("cb2"));
        }
    }

    void callback_number()
    {
        stop_if_first();
        if (is_key_digit(k)) {
            x.digits += k;
        } else if (k == '#') {
            if (!x.digits.is_empty())
                callback(x.digits);
        } else if (k == '*') {
            x.digits.clear();
            x.set_state(str("cb2"));
        }
    }

    void callback(const str& to)
    {
        const time_ms due(time_ms::now().value + 10000);
        add_wakeup_element(due, find_account(x.domain, x.user_name), str("callback"), to, str(x.user, 0));
        x.hang_up();
    }

    // Only the last keys, as many as the PIN has, are kept; they are
    // compared in constant time. A call without a PIN never matches.
    void call_again()
    {
        const str secret = marked_pin(x.pin);
        if (secret.is_empty()) {
            x.digits.clear();
            return;
        }
        x.digits += k;
        if (x.digits.length() > secret.length())
            x.digits = x.digits.right(secret.length());
        if (x.digits.length() != secret.length() || !pin_equals(x.digits, secret))
            return;
        const bool ringing = x.state == "ringing2" || x.state == "ringing1";
        disconnect_other_legs(x.call, x.leg, 486, str("Busy Here"));
        cancel_call_callbacks(x.call, false);
        for (const str* c : {&col::cobjs::dw, &col::cobjs::dr, &col::cobjs::dt, &col::cobjs::dh})
            tbl_cobjs.set(x.call, *c, str(), save::later);
        tbl_legs.set(x.leg, col::legs::cc, str(), save::later);
        set_call_phase(x.call, str("dw"));
        x.digits.clear();
        x.set_state(str(ringing ? "num" : "numw"));
    }
};

void extcall_call::on_dtmf(const str& key)
{
    if (key.length() != 1) {
        PBX_LOG_DOMAIN(fac_app, 0, domain, "Received unknown DTMF %s", format_arg_str(key));
        return;
    }
    extcall_key(*this, char(key.at(0))).run();
    if (call > 0 && extcall_is_entry_state(state))
        arm_input_timer(call);
}

void extcall_call::on_provisional_response(bool has_sdp, const str& early_media)
{
    const str call_state = tbl_cobjs.get(call, col::cobjs::state);
    if (!is_answered_state(call_state) && call_state != "alerting")
        set_call_state(call, str("alerting"));
    bool media = has_sdp;
    const int out = find_other_active_leg(call, leg);
    const int trunk = out > 0 ? tbl_legs.get(out, col::legs::trunk).to_int() : 0;
    if (trunk > 0) {
        const str rule = tbl_trunks.get(trunk, col::trunks::ignore_18x_sdp);
        const str name = tbl_trunks.get(trunk, col::trunks::name);
        if (rule == "true") {
            PBX_LOG_DOMAIN(fac_trunk, 6, domain, "Trunk %s: Ignoring the SDP due to the trunk setting",
                           format_arg_str(name));
            media = false;
        } else if (rule == "early") {
            if (early_media == "inactive" || early_media == "recvonly") {
                media = false;
                PBX_LOG_DOMAIN(fac_trunk, 6, domain, "Trunk %s: P-Early-Media uses local ringback (%s)",
                               format_arg_str(name), format_arg_str(early_media));
            } else {
                PBX_LOG_DOMAIN(fac_trunk, 6, domain, "Trunk %s: P-Early-Media uses early media (%s)",
                               format_arg_str(name), format_arg_str(early_media));
            }
        }
    }
    if ((state == "noise" || state == "ringing1") && media) {
        digits.clear();
        set_state(str("ringing2"));
    } else if (state == "noise") {
        digits.clear();
        set_state(str("ringing1"));
    }
}

void extcall_call::on_answer()
{
    set_call_state(call, str("connected"));
    tbl_cobjs.set(call, col::cobjs::sc, str("200"), save::later);
    if (state != "connected") {
        digits.clear();
        set_state(str("connected"));
    }
}

void extcall_call::on_failure_response(int code, const str& reason, const str& failed_port, const str& extra)
{
    const int l = failed_port.is_empty() ? 0 : tbl_legs.first_match(col::legs::id, failed_port);
    if (l <= 0 || tbl_legs.get(l, col::legs::ref).to_int() != call)
        return;
    tbl_cobjs.set(call, col::cobjs::sc, str(code, 0), save::later);
    // The time-out names the caller's leg: the outgoing leg is the other.
    // Any other leg failed itself: one without a trunk row (the loopback
    // into the exchange, an extension's phone) has no failover, and the
    // other leg is then the caller's, whose trunk (a carrier's caller) is
    // not the one that failed: taking its rule would place the call again
    // and again on the same entry.
    int failed = l;
    int trunk = l == leg ? 0 : tbl_legs.get(l, col::legs::trunk).to_int();
    if (l == leg) {
        failed = find_other_active_leg(call, leg);
        trunk = failed > 0 ? tbl_legs.get(failed, col::legs::trunk).to_int() : 0;
    }
    if (trunk > 0) {
        const int preference = tbl_legs.get(failed, col::legs::prio).to_int();
        const str failed_number = tbl_legs.get(failed, col::legs::number);
        const bool cell = !tbl_legs.get(l, col::legs::cell_leg).is_empty();
        // The failed leg goes before the next attempt: no second outside leg
        // rings, and its CO line is free for the next one.
        if (failed != leg && tbl_legs.get(failed, col::legs::state) != "terminated") {
            hangup_leg(call, failed, 487, str("Request Terminated"));
            release_co_line(failed);
        }
        const bool failover = check_trunk_failover(trunk, code, failed_number, extra);
        if (failover && place_call(number, preference, cell))
            return;
        if (call > 0 && !number_tail.is_empty()) {
            number = number_tail.word(0, str(" "));
            number_tail = number_tail.words_from(1, str(" ")).trim(str(" \t\r\n"));
            if (place_call(number, int(-2147483647 - 1), cell))
                return;
        }
    }
    if (call <= 0)
        return;
    if (tbl_cobjs.get(call, col::cobjs::state) != "connected") {
        hangup_call(call, code, reason, false);
        return;
    }
    set_state(str(code == 486 ? "busy" : "error"));
}

void extcall_call::on_hold() {}
