// The keys of a mailbox call in each state, the fax signals, the PIN
// entry and the keys that forward a message to other mailboxes. See
// mailbox_call.h.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/pin_attempts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_language.h"
#include "pbx/call/call_rows.h"
#include "pbx/domain/change_log.h"
#include "pbx/call/dial_number.h"
#include "pbx/locale/display_text.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/mailbox/mailbox_paths.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/mailbox/message_waiting.h"
#include "pbx/number/number_formats.h"
#include "pbx/account/phone_sessions.h"
#include "pbx/phrases/voice_phrases.h"
#include "pbx/phrases/spoken_prompts.h"
#include "server/fax_commands.h"
#include "server/leg_state.h"
#include "server/media_file_commands.h"
#include "server/prompt_commands.h"
#include "net/sip/name_addr.h"
#include "system/audio_languages.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

namespace msg = col::messages;

// The keys of a PIN being typed (to log in, or a new one), by call row.
// Never in a call row or a log line; wiped when the entry ends. Bounded:
// the oldest entry goes when the map is full.
struct typed_pin {
    std::string keys;
    uint64_t touched = 0;
};
std::map<int, typed_pin> typed_pins;
constexpr size_t max_typed_pins = 1024;
constexpr size_t max_pin_keys = 32;

void wipe(std::string& keys)
{
    std::fill(keys.begin(), keys.end(), '\0');
    keys.clear();
}

typed_pin& pin_of(int call)
{
    auto it = typed_pins.find(call);
    if (it == typed_pins.end()) {
        while (typed_pins.size() >= max_typed_pins) {
            auto oldest = typed_pins.begin();
            for (auto i = typed_pins.begin(); i != typed_pins.end(); ++i)
                if (i->second.touched < oldest->second.touched)
                    oldest = i;
            wipe(oldest->second.keys);
            typed_pins.erase(oldest);
        }
        it = typed_pins.emplace(call, typed_pin()).first;
    }
    it->second.touched = time_ms::now().value;
    return it->second;
}

str pin_text(const typed_pin& pin)
{
    return str(pin.keys.data(), int(pin.keys.size()));
}

bool is_digit(char key)
{
    return key >= '0' && key <= '9';
}

void log_change(int owner, int leg, const char* text)
{
    log_account_change(owner, make_leg_session(leg).values, str(text));
}

}  // namespace

void mailbox_pin_forget(int call)
{
    auto it = typed_pins.find(call);
    if (it == typed_pins.end())
        return;
    wipe(it->second.keys);
    typed_pins.erase(it);
}

bool mailbox_key_is_secret(int call, const str& key)
{
    if (key.length() != 1 || !is_digit(key.at(0)) || tbl_cobjs.get(call, col::cobjs::type) != "mailbox")
        return false;
    // A digit during the greeting or the full-mailbox notice may begin the
    // owner's PIN.
    static const char* const states[] = {"ask_pin", "wait_pin", "wrong_pin", "pin_greet", "pin_enter",
                                         "announcement", "anorec", "full"};
    const str state = tbl_cobjs.get(call, col::cobjs::is);
    for (const char* s : states)
        if (state == s)
            return true;
    return false;
}

void mailbox_call::stop_playback()
{
    set_leg_dialog_state(leg, {.port = leg_call_id, .code = 200, .reason = str("Ok")});
}

void mailbox_call::dial_out(const str& number, bool tidy, bool fax_off, bool normalize, bool from_owner)
{
    if (tidy) {
        purge_deleted_messages(owner);
        update_mwi_state(owner);
        delete_unsent_messages();
    }
    if (fax_off)
        set_fax_detection(port_reference{leg_call_id, str()}, false);
    const str to = normalize ? normalize_dialed_number(domain(), number) : number;
    mailbox_pin_forget(call);
    const int row = call;
    // The row belongs to the destination from now on: nothing is written
    // back over it.
    call = 0;
    dial_number(from_owner ? owner : 0, get_account_dial_plan(owner), row, to);
}

bool mailbox_call::greeting_escape(char key)
{
    const str callcell = tbl_domains.get(domain(), col::domains::code_callcell);
    switch (key) {
    case '0': {
        const str escape = get_mailbox_escape(domain(), owner);
        if (escape.is_empty())
            return false;
        dial_out(escape, false, true, true, true);
        return true;
    }
    case '3': {
        const str caller = to_global_number(
            domain(), name_addr(tbl_cobjs.get(call, col::cobjs::from)).get_uri().get_user_or_number());
        if (!may_offer_cell_phone(domain(), owner, caller) || callcell.is_empty())
            return false;
        dial_out(callcell + get_account_name(owner), false, true, false, true);
        return true;
    }
    case '9':
        if (account_setting_view(owner, "mailbox_escape9") != "true")
            return false;
        set_fax_detection(port_reference{leg_call_id, str()}, false);
        if (callcell.is_empty())
            return false;
        dial_out(callcell + get_account_name(owner), false, false, false, false);
        return true;
    default: return false;
    }
}

void mailbox_call::on_dtmf(const str& text)
{
    if (text.length() != 1) {
        PBX_LOG_DOMAIN(fac_app, 0, domain(), "Received unknown DTMF %s", format_arg_str(text));
        return;
    }
    arm_inactivity_timer(0);
    cancel_call_callback(call, str("nopin"));
    const char key = char(text.to_upper().at(0));
    const str& s = state;
    if (s == "fax") {
        if (key == 'G') {
            PBX_LOG_DOMAIN(fac_app, 5, domain(), "Received FAX T38 offer after CNG");
            receive_fax(false);
        }
        return;
    }
    const bool greeting_state = s == "announcement" || s == "announcement2" || s == "announcement3" ||
                                s == "anorec" || s == "full" || s == "annfax";
    if (greeting_state && key == 'F') {
        PBX_LOG_DOMAIN(fac_app, 5, domain(), "Received FAX CNG tone");
        set_state(str("fax"));
        return;
    }
    if (greeting_state && key == 'G') {
        PBX_LOG_DOMAIN(fac_app, 5, domain(), "Received FAX T38 offer");
        set_state(str("fax"));
        receive_fax(false);
        return;
    }
    // A T.38 offer once the greeting is over (a fax machine that waited
    // for the beep): the media side has answered it and the fax comes in
    // whatever the state, so it becomes the message instead of a file that
    // no message names; the recording of its tones goes.
    if (s == "record" && key == 'G') {
        PBX_LOG_DOMAIN(fac_app, 5, domain(), "Received FAX T38 offer while recording a message");
        const int recording = message;
        set_state(str("fax"));
        delete_message(recording);
        message = 0;
        receive_fax(false);
        return;
    }
    if (s == "announcement" || s == "anorec") {
        if (greeting_escape(key))
            return;
        if (key == '*') {
            digits = str();
            mailbox_pin_forget(call);
            set_state(str("ask_pin"));
        } else if (key == '#' && s == "announcement") {
            set_leg_dialog_state(leg, {.port = leg_call_id, .play_list = str("$m/mb_beep.wav"), .report_end = true,
                                       .code = 200, .reason = str("Ok")});
        } else if (ctrl_registry_cell(setting::mb_pinstar) != "true" &&
                   account_setting_view(owner, "mb_pin").length() >= 2) {
            stop_playback();
            digits = str();
            mailbox_pin_forget(call);
            if (is_digit(key))
                pin_of(call).keys.push_back(key);
            set_state(str("wait_pin"));
        }
        return;
    }
    if (s == "full") {
        if (key == '*' || is_digit(key)) {
            if (is_digit(key))
                stop_playback();
            digits = str();
            mailbox_pin_forget(call);
            if (is_digit(key))
                pin_of(call).keys.push_back(key);
            set_state(str("ask_pin"));
        }
        return;
    }
    if (s == "announcement2" || s == "announcement3" || s == "annfax" || s == "thanks" || s == "thanks2" ||
        s == "message_deleted" || s == "name_prerec" || s == "greet_prerec" || s == "rec1")
        return;
    if (s == "ask_pin" || s == "wait_pin") {
        pin_key(key);
        return;
    }
    if (s == "record" || s == "after_recording" || s == "name_rec" || s == "greet_rec" || s == "rec2" ||
        s == "name_postrec" || s == "name_play" || s == "greet_postrec" || s == "greet_play") {
        recording_key(key);
        return;
    }
    if (s == "read_short" || s == "read_env" || s == "next_message" || s == "call_back") {
        reading_key(key);
        return;
    }
    if (s == "move_mb2" || s == "mm1" || s == "mm2" || s == "mm3" || s == "cc1" || s == "cc2" ||
        s == "move_mailbox" || s == "move_confirm" || s == "move_rec1" || s == "move_rec2") {
        forwarding_key(key);
        return;
    }
    owner_key(key);
}

void mailbox_call::pin_key(char key)
{
    schedule_call_callback(call, 10000, str("nopin"), str(), false);
    typed_pin& typed = pin_of(call);
    if (typed.keys.empty())
        stop_playback();
    if (is_digit(key) && typed.keys.size() < max_pin_keys)
        typed.keys.push_back(key);
    else if (key == '*')
        wipe(typed.keys);
    const str pin = get_account_setting(owner, "mb_pin");
    if (key != '#' && int(typed.keys.size()) != pin.length())
        return;
    const uint64_t now = time_ms::now().value;
    // A locked PIN is not compared at all: every entry counts as wrong.
    const bool right = !typed.keys.empty() && !pin.is_empty() && !is_pin_locked(owner, now) &&
                       pin_equals(pin_text(typed), pin);
    mailbox_pin_forget(call);
    digits = str();
    if (right) {
        pin_success(owner);
        set_state(str(new_message_count() < 1 ? "menu" : "read_messages"));
        return;
    }
    pin_failure(owner, now);
    const int limit = tbl_domains.get(domain(), col::domains::mb_fail_count).to_int();
    if (limit <= 0) {
        set_state(str("wrong_pin"));
        return;
    }
    const int old = pin_failures;
    pin_failures = old + 1;
    if (old < limit) {
        set_state(str("wrong_pin"));
        return;
    }
    pin_failures = 0;
    PBX_LOG_DOMAIN(fac_app, 3, domain(), "User %s failed %d times trying to access the mailbox. Hangup cobj %d",
                   format_arg_str(get_account_address(owner)), format_arg_int(limit), format_arg_int(call));
    hangup_call(call, 486, str("Busy Here"), false);
}

void mailbox_call::recording_key(char key)
{
    const str& s = state;
    if (s == "record") {
        if (key == '*' || key == '#') {
            schedule_call_callback(call, 30000, str("inactive"), str(), false);
            set_state(str("after_recording"));
        } else if (key == 'S') {
            const int row = call;
            on_hangup();
            hangup_call(row, 486, str("Busy Here"), false);
        }
        return;
    }
    if (s == "after_recording") {
        switch (key) {
        case '0': {
            const str escape = get_mailbox_escape(domain(), owner);
            if (escape.is_empty())
                return;
            tbl_cobjs.set(call, col::cobjs::sc, str("200"), save::now);
            release_message(message);
            dial_out(escape, false, true, true, false);
            return;
        }
        case '1':
            delete_message(message);
            set_state(str("thanks2"));
            return;
        case '2':
            delete_message(message);
            set_state(str("announcement3"));
            return;
        case '3':
            set_message_flag(message, str("urgent"));
            send_list(str("$a/mb_message_urgent.wav space10"));
            return;
        case '4':
            set_message_flag(message, str("private"));
            send_list(str("$a/mb_message_private.wav space10"));
            return;
        case '9':
            tbl_cobjs.set(call, col::cobjs::sc, str("200"), save::now);
            release_message(message);
            set_state(str("thanks"));
            return;
        default: return;
        }
    }
    if (s == "name_rec") {
        if (key == '#' || key == '*')
            set_state(str("name_postrec"));
        return;
    }
    if (s == "greet_rec") {
        if (key == '#' || key == '*')
            set_state(str("greet_postrec"));
        return;
    }
    if (s == "rec2") {
        if (key == '#' || key == '*') {
            messages = str(message, 0) + str(":1");
            set_state(str("move_mb2"));
        }
        return;
    }
    const bool name = s == "name_postrec" || s == "name_play";
    const bool playing = s == "name_play" || s == "greet_play";
    if (playing && (key == '#' || key == '*')) {
        set_state(str(name ? "name_postrec" : "greet_postrec"));
        return;
    }
    if (playing && !(key >= '1' && key <= '8'))
        return;
    switch (key) {
    case '1': set_state(str(name ? "name_play" : "greet_play")); return;
    case '2':
        if (name) {
            if (!has_name_recording(owner))
                return;
            log_change(owner, leg, "Mailbox use name");
            set_account_setting(owner, str("name_use"), str("true"));
        } else {
            log_change(owner, leg, "Mailbox use personal recording");
            set_account_setting(owner, str("personal"), str("1"));
        }
        set_state(first_menu_state());
        return;
    case '3': set_state(str(name ? "name_prerec" : "greet_prerec")); return;
    case '4':
        if (name) {
            log_change(owner, leg, "Mailbox don't use name");
            set_account_setting(owner, str("name_use"), str("false"));
            delete_media_file(domain(), prompt_name_path(owner), false);
        } else {
            delete_media_file(domain(), prompt_personal_path(owner, str("1")), false);
            str kept;
            for (const str& word : str_split_list(get_account_setting(owner, "personal_greetings"), ' ')) {
                if (word.is_empty() || word == "1")
                    continue;
                if (!kept.is_empty())
                    kept.append_char(' ');
                kept.append(word);
            }
            set_account_setting(owner, str("personal_greetings"), kept);
        }
        set_state(first_menu_state());
        return;
    case '*':
        if (!playing)
            set_state(first_menu_state());
        return;
    default: return;
    }
}

void mailbox_call::owner_key(char key)
{
    const str& s = state;
    if (s == "wrong_pin") {
        digits = str();
        mailbox_pin_forget(call);
        if (is_digit(key))
            pin_of(call).keys.push_back(key);
        set_state(str("wait_pin"));
    } else if (s == "menu") {
        switch (key) {
        case '1': set_state(str("read_messages")); break;
        case '2': set_state(str("pin_greet")); break;
        case '3': set_state(str("name_prerec")); break;
        case '4': set_state(str("greet_prerec")); break;
        case '5': set_state(str("rec1")); break;
        case '8': {
            const str code = tbl_domains.get(domain(), col::domains::code_cm);
            if (!code.is_empty() && is_caller_cell_phone_of(domain(), owner, call))
                dial_out(code, true, false, false, true);
            break;
        }
        case '9': set_state(str("greet_list")); break;
        case '*':
            digits = str("*");
            set_state(str("starcode"));
            break;
        default: break;
        }
    } else if (s == "read_messages") {
        if (key == '*')
            set_state(str("menu"));
        else if (key == '#')
            read_message(false);
    } else if (s == "starcode") {
        if (is_digit(key)) {
            digits.append_char(key);
        } else if (key == '*') {
            if (digits == tbl_domains.get(domain(), col::domains::code_rec))
                digits.append_char('*');
            else
                set_state(str("menu"));
        } else if (key == '#') {
            dial_out(digits, true, true, true, true);
        }
    } else if (s == "greet_list") {
        if (key == '0') {
            if (!has_name_recording(owner))
                return;
            log_change(owner, leg, "Mailbox use name greeting");
            set_account_setting(owner, str("personal"), str());
            set_account_setting(owner, str("name_use"), str("true"));
            set_state(str("menu"));
        } else if (key >= '1' && key <= '5') {
            const str wanted(key, 1);
            bool found = false;
            for (const str& word : str_split_list(get_account_setting(owner, "personal_greetings"), ' '))
                found |= word == wanted;
            if (!found)
                return;
            log_change(owner, leg, "Mailbox set personal greeting");
            set_account_setting(owner, str("personal"), wanted);
            set_state(str("menu"));
        } else if (key == '9') {
            log_change(owner, leg, "Mailbox use anonymous greeting");
            set_account_setting(owner, str("personal"), str());
            set_account_setting(owner, str("name_use"), str("false"));
            set_state(str("menu"));
        } else if (key == '*') {
            set_state(str("menu"));
        }
    } else if (s == "name_greet") {
        if (key == '1') {
            set_state(str("name_prerec"));
        } else if (key == '2') {
            log_change(owner, leg, "Mailbox don't use name");
            set_account_setting(owner, str("name_use"), str("false"));
            set_state(first_menu_state());
        }
    } else if (s == "pin_greet") {
        if (is_digit(key)) {
            mailbox_pin_forget(call);
            pin_of(call).keys.push_back(key);
            set_state(str("pin_enter"));
        } else if (key == '*') {
            set_state(str("menu"));
        }
    } else if (s == "pin_enter") {
        if (is_digit(key)) {
            typed_pin& typed = pin_of(call);
            if (typed.keys.size() < max_pin_keys)
                typed.keys.push_back(key);
            int size = tbl_domains.get(domain(), col::domains::mb_pinsize).to_int();
            if (size <= 0)
                size = 4;
            if (int(typed.keys.size()) >= size) {
                // The new PIN is spoken back from memory; digits holds it
                // only while this event builds the prompts.
                digits = pin_text(typed);
                set_state(str("pin_verify"));
                digits = str();
            }
        } else if (key == '*') {
            mailbox_pin_forget(call);
            set_state(str("pin_greet"));
        }
    } else if (s == "pin_verify") {
        if (key == '1') {
            log_change(owner, leg, "Mailbox set new PIN");
            set_account_setting(owner, str("mb_pin"), pin_text(pin_of(call)));
            mailbox_pin_forget(call);
            set_state(str("menu"));
        } else if (key == '*') {
            mailbox_pin_forget(call);
            set_state(str("menu"));
        }
    }
}

void mailbox_call::reading_key(char key)
{
    const str& s = state;
    const str language = get_call_language(call);
    if (s == "call_back") {
        if (key == '1')
            dial_out(digits, true, true, true, true);
        else if (key == '*')
            set_state(str("next_message"));
        return;
    }
    const bool reading = s == "read_short" || s == "read_env";
    switch (key) {
    case '0': {
        str list;
        const char* items[] = {"$a/mb_reverse.wav", "$a/mb_stop_playback.wav", "$a/mb_fastforward.wav",
                               "$a/mb_to_repeat.wav", "$a/mb_to_envelope.wav", nullptr,
                               "$a/mb_to_delete.wav", "$a/mb_to_callback.wav", "$a/mb_to_save.wav"};
        for (int i = 0; i < 9; i++) {
            const char* item = items[i];
            if (item == nullptr)
                item = is_prompt_available(str("$a/mb_to_move2.wav"), language) ? "$a/mb_to_move2.wav"
                                                                                  : "$a/mb_to_move.wav";
            list.append(str(item) + str(" ") + say_press_digit(i + 1) + str(" "));
        }
        list.append(str("space20"));
        send_list(list);
        return;
    }
    case '4': set_state(str("read_short")); return;
    case '5': set_state(str("read_env")); return;
    case '6':
        digits = str();
        set_state(str(is_prompt_available(str("$a/mb_to_move2.wav"), language) ? "move_mb2" : "move_mailbox"));
        return;
    case '7': {
        const int row = current_message();
        const int blank = messages.find_char(' ');
        messages = blank < 0 ? str() : messages.substr_from(blank + 1);
        if (row != 0 && tbl_messages.row_exists(row)) {
            set_message_flag(row, str("deleted"));
            delete_message_copies(row);
        }
        set_state(str("message_deleted"));
        return;
    }
    case '8': {
        const int row = current_message();
        if (row == 0 || !tbl_messages.row_exists(row))
            return;
        const str number = get_name_addr_user(tbl_messages.get(row, msg::from));
        if (!is_dial_string(number) || !may_call_back(number))
            return;
        tbl_messages.set(row, msg::new_, str("false"), save::now);
        update_mwi_state(owner);
        digits = number;
        set_state(str("call_back"));
        return;
    }
    case '9': {
        const int row = current_message();
        if (row != 0 && tbl_messages.row_exists(row)) {
            clear_message_flag(row, str("deleted"));
            if (!tbl_messages.get(row, msg::callid).is_empty()) {
                mark_copies_heard(row);
            } else {
                tbl_messages.set(row, msg::new_, str("false"), save::now);
                update_mwi_state(owner);
            }
        }
        read_message(true);
        return;
    }
    case '#': read_message(true); return;
    case '*': set_state(str("menu")); return;
    default: break;
    }
    if (!reading)
        return;
    int v = 0;
    switch (key) {
    case '1': {
        const int now = speed.to_int();
        v = now < 0 ? now - 1 : -1;
        break;
    }
    case '2': v = (speed.is_empty() || speed == "1") ? 0 : 1; break;
    case '3': {
        const int now = speed.to_int();
        v = now < 2 ? 2 : now + 1;
        break;
    }
    default: return;
    }
    // Bounded so that repeated keys never wrap the posted value.
    v = std::clamp(v, -64, 64);
    set_playback_speed(leg_call_id, v);
    speed = str(v, 0);
}

void mailbox_call::copy_or_move_prompts(const char* first, int target)
{
    str list(first);
    if (account_setting_view(target, "name_use") == "true") {
        list.append(str(" $a/bi_to.wav ") + prompt_name_path(target));
    } else if (is_dial_string(get_account_name(target))) {
        list.append(str(" $a/bi_to.wav $a/aa_extension.wav ") +
                    say_digits_lang(get_account_name(target), tbl_cobjs.get(call, col::cobjs::lang)));
    }
    send_list(list);
}

void mailbox_call::go_to_move_choice()
{
    set_state(str(is_prompt_available(str("$a/mb_to_move2.wav"), get_call_language(call)) ? "move_mb2"
                                                                                            : "move_confirm"));
}

void mailbox_call::forwarding_key(char key)
{
    const str& s = state;
    const bool is_msg = tbl_messages.row_exists(message) && tbl_messages.get(message, msg::type) == "msg";
    if (s == "move_mb2") {
        switch (key) {
        case '1': digits = str(); set_state(str("mm1")); return;
        case '2': digits = str(); set_state(str("cc1")); return;
        case '3': set_state(str("move_rec1")); return;
        case '4':
            set_message_flag(message, str("urgent"));
            send_list(str("$a/mb_message_urgent.wav space20"));
            return;
        case '5':
            set_message_flag(message, str("private"));
            send_list(str("$a/mb_message_private.wav space20"));
            return;
        case '*': set_state(str(is_msg ? "menu" : "next_message")); return;
        default: return;
        }
    }
    if (s == "mm1") {
        stop_playback();
        if (is_digit(key)) {
            digits.append_char(key);
        } else if (key == '#') {
            const int target = find_account(domain(), digits);
            if (!is_extension(target)) {
                set_state(str("mm2"));
                return;
            }
            const int row = current_message();
            const int blank = messages.find_char(' ');
            messages = blank < 0 ? str() : messages.substr_from(blank + 1);
            if (row == 0)
                return;
            tbl_messages.set(row, msg::type, str("vmail"), save::later);
            tbl_messages.set(row, msg::user, str(target, 0), save::later);
            tbl_messages.set(row, msg::new_, str("true"), save::now);
            release_message(row);
            copy_or_move_prompts("$a/mb_moving.wav", target);
            digits = str();
            update_mwi_state(owner);
        } else {
            set_state(str("move_mb2"));
        }
        return;
    }
    if (s == "mm2" || s == "mm3" || s == "cc2") {
        if (key == '#' || key == '*') {
            if (is_msg)
                set_state(str("menu"));
            else
                read_message(false);
        }
        return;
    }
    if (s == "cc1") {
        stop_playback();
        if (is_digit(key)) {
            digits.append_char(key);
        } else if (key == '*') {
            digits = str();
            set_state(str("cc1"));
        } else if (key == '#' && digits.is_empty()) {
            const str type = tbl_messages.get(message, msg::type);
            if (tbl_messages.row_exists(message) && (type == "msg" || type == "vmail"))
                set_state(str("menu"));
            else
                read_message(false);
        } else if (key == '#') {
            const int target = find_account(domain(), digits);
            const int row = current_message();
            if (target != 0 && row != 0 && copy_message_to_mailbox(target, owner, row, digits)) {
                if (is_extension(target))
                    copy_or_move_prompts("$a/mb_copied.wav", target);
                else
                    send_list(str("$a/mb_copied.wav"));
            } else {
                send_list(str("$a/aa_not_existing.wav"));
            }
            digits = str();
        } else {
            set_state(str("move_mb2"));
        }
        return;
    }
    if (s == "move_mailbox") {
        stop_playback();
        bool confirm = key == '#';
        if (is_digit(key)) {
            digits.append_char(key);
            confirm = find_account(domain(), digits) != 0;
        } else if (key == '*') {
            if (!digits.is_empty()) {
                digits = str();
                set_state(str("move_mailbox"));
            } else {
                set_state(str("next_message"));
            }
            return;
        }
        if (!confirm)
            return;
        if (find_account(domain(), digits) != 0) {
            set_state(str("move_confirm"));
        } else {
            digits = str();
            send_list(str("$a/mb_move_noexist.wav"));
        }
        return;
    }
    if (s == "move_confirm") {
        if (key == '1' || key == '3') {
            const int target = find_account(domain(), digits);
            if (target == 0)
                return;
            const int row = current_message();
            if (row == 0)
                return;
            if (key == '1') {
                const int blank = messages.find_char(' ');
                messages = blank < 0 ? str() : messages.substr_from(blank + 1);
                if (is_extension(target)) {
                    tbl_messages.set(row, msg::user, str(target, 0), save::later);
                    tbl_messages.set(row, msg::new_, str("true"), save::now);
                    release_message(row);
                    send_list(str("$a/mb_moving.wav"));
                } else {
                    send_list(str("$a/mb_move_noexist.wav"));
                }
            } else if (copy_message_to_mailbox(target, owner, row, digits)) {
                digits = str();
                set_state(str("move_mailbox"));
            } else {
                send_list(str("$a/mb_move_noexist.wav"));
            }
        } else if (key == '2') {
            digits = str();
            set_state(str("move_rec1"));
        } else if (key == '*') {
            digits = str();
            set_state(str("next_message"));
        }
        return;
    }
    if (s == "move_rec1") {
        if (key == '#')
            set_state(str("move_rec2"));
        else if (key == '*')
            go_to_move_choice();
        return;
    }
    if (s == "move_rec2") {
        if (key == '#') {
            go_to_move_choice();
        } else if (key == '*') {
            const int row = current_message();
            if (tbl_messages.row_exists(row))
                tbl_messages.set(row, msg::comment, str(), save::now);
            go_to_move_choice();
        }
    }
}
