// The call handler's state step and the play list of each state: what the
// caller hears, with which provisional or final code, and how the auto
// attendant's music follows the states.
#include <cstdint>

#include "core/file.h"
#include "core/format.h"
#include "core/str_constant.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/interfaces.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/attendant_files.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/handler_log.h"
#include "pbx/attendant/handler_prompts.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_presentation.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/mailbox/mailbox_paths.h"
#include "pbx/number/number_formats.h"
#include "pbx/srvflag/service_flags.h"
#include "pbx/phrases/spoken_prompts.h"
#include "server/leg_state.h"
#include "server/prompt_commands.h"
#include "server/recording_commands.h"
#include "net/sip/name_addr.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/startup_state.h"

namespace {

namespace hs = handler_state;

// Numbers the name files of callers who did not give their number. Only
// the control half touches it, under ctrl_run_mutex.
int anonymous_recordings = 0;

// The local address spoken in "say_ip" is the one that traffic toward this
// routable address would leave from.
const unsigned char public_probe_address[] = {8, 8, 8, 8};

// Adds the words of a piece to a list, one blank between words, so that a
// list never carries an empty word whatever blanks the piece brings.
void add_words(str& list, const str& piece)
{
    const str words = piece.trim(str_constant<" ">());
    if (words.is_empty())
        return;
    if (!list.is_empty())
        list.append_char(' ');
    list.append(words);
}

str attendant_cell(int attendant, const char* column) { return tbl_attendants.get(attendant, str(column)); }

bool is_in(const str& value, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (value == name)
            return true;
    return false;
}

// A prompt of the language folders named by its stem or file name alone.
// A blank would add words to the play list and a "/" would reach outside
// the folder, so only these characters pass.
bool is_bare_prompt_name(const str& name)
{
    if (name.is_empty() || name.at(0) == '.' || name.find(str_constant<"..">()) >= 0)
        return false;
    for (int i = 0; i < name.length(); i++) {
        const char c = char(name.at(i));
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || c == '.';
        if (!fits)
            return false;
    }
    return true;
}

// The account whose attendant row this is, for its recording names.
int attendant_account(int domain, int attendant)
{
    const int account = tbl_users.find_first_2col(col::users::type, str_constant<"attendants">(), col::users::id, decimal_key(attendant));
    if (account <= 0 || tbl_users.cell(account, col::users::domain).to_int() != domain)
        return 0;
    return account;
}

// Whether a greeting cell names one of the attendant's own recordings.
bool is_own_recording(int domain, int attendant, const str& file)
{
    const int account = attendant_account(domain, attendant);
    if (account == 0)
        return false;
    if (file == attendant_recording_path(account) && !file.is_empty())
        return true;
    for (int slot = 1; slot <= 5; slot++) {
        const str path = attendant_slot_recording_path(account, str(slot, 0));
        if (!path.is_empty() && file == path)
            return true;
    }
    return false;
}

// A greeting cell as a play-list word: the attendant's own recording as it
// stands, a bare prompt name in the call's language folder; anything else
// is refused (empty).
str greeting_word(int domain, int attendant, const str& column, const str& file)
{
    if (is_own_recording(domain, attendant, file))
        return file;
    if (is_bare_prompt_name(file))
        return file.right(4) == ".wav" ? "$a/" + file : "$a/" + file + ".wav";
    PBX_LOG_DOMAIN(fac_app, 4, domain, "Attendant %d: %s \"%s\" is neither its own recording nor a prompt name",
                   format_arg_int(attendant), format_arg_str(column), format_arg_str(file));
    return str();
}

// The destination's recorded name when it has one and wants it played,
// else the text spoken digit by digit.
str spoken_name(int account, const str& text)
{
    if (is_extension(account) && account_setting_view(account, "name_aa").is_empty()) {
        const str path = prompt_name_path(account);
        if (file_exists(path))
            return path;
    }
    return say_digits(text);
}

str reason_for_code(int code)
{
    if (code == 180)
        return str_constant<"Ringing">();
    if (code >= 200)
        return str_constant<"Ok">();
    return str_constant<"Session Progress">();
}

}  // namespace

int get_ringing_response_code(int leg)
{
    const int trunk = tbl_legs.cell(leg, col::legs::trunk).to_int();
    if (trunk != 0)
        return tbl_trunks.get(trunk, col::trunks::ring180).equals_nocase("true") ? 180 : 183;
    if (tbl_legs.cell(leg, col::legs::ext).to_int() == 0)
        return 183;
    return ctrl_read_registry(setting::ring180).equals_nocase("true") ? 180 : 183;
}

str pause_prompt(const str& gap)
{
    const int code = gap.is_empty() ? 2 : gap.to_int();
    switch (code) {
    case 0: return str_constant<"space5">();
    case 1: return str_constant<"space10">();
    case 2: return str_constant<"space20">();
    case 3: return str_constant<"space20 space10">();
    case 4: return str_constant<"space20 space20">();
    case 5: return str_constant<"space20 space20 space10">();
    default: return str_constant<"space20">();
    }
}

str menu_option_prompt(int call, int attendant, const str& prompt_column, const str& input_column,
                       const str& gap_column)
{
    const str prompt = tbl_attendants.get(attendant, prompt_column);
    str key = tbl_attendants.get(attendant, input_column);
    if (key.right(1) == "#")
        key = key.left(key.length() - 1);
    if (key.is_empty())
        return str();
    if (prompt == "lang") {
        const str second = attendant_cell(attendant, "second_lang");
        if (key.length() != 1 || key.at(0) < '0' || key.at(0) > '9' || second.is_empty())
            return str();
        str language = second;
        if (tbl_cobjs.get(call, col::cobjs::lang) == second) {
            const str first = attendant_cell(attendant, "first_lang");
            language = first.is_empty() ? second : first;
        }
        // The language lands in a folder name: one that is no folder name
        // would lead the play list elsewhere.
        if (!is_bare_prompt_name(language))
            return str();
        return format(" audio_%s/bi_for_language.wav %s", format_arg_str(language),
                      format_arg_str(say_press_key(key, language)));
    }
    if (prompt.is_empty())
        return str();
    if (!is_bare_prompt_name(prompt)) {
        PBX_LOG(fac_app, 4, "Attendant %d: %s \"%s\" is not a prompt name", format_arg_int(attendant),
                format_arg_str(prompt_column), format_arg_str(prompt));
        return str();
    }
    return format(" %s $a/%s.wav %s", format_arg_str(pause_prompt(tbl_attendants.get(attendant, gap_column))),
                  format_arg_str(prompt), format_arg_str(say_digits(key)));
}

bool attendant_greeting_file(int domain, int attendant, const str& file_column, const str& condition_column,
                             str& file)
{
    const str cell = tbl_attendants.get(attendant, file_column);
    if (cell.is_empty())
        return false;
    if (!condition_column.is_empty()) {
        str condition = tbl_attendants.get(attendant, condition_column);
        if (condition.is_empty())
            return false;
        const bool inverted = condition.at(0) == '-';
        if (inverted)
            condition = condition.substr_from(1);
        const int flag = find_account(domain, condition);
        if (flag <= 0)
            return false;
        if (service_flag_state(flag) != (inverted ? "false" : "true"))
            return false;
    }
    const str word = greeting_word(domain, attendant, file_column, cell);
    if (word.is_empty())
        return false;
    file = word;
    return true;
}

void call_handler::set_state(const str& name)
{
    if (name == hs::connected) {
        set_call_state(call, str_constant<"connected">());
        set_call_phase(call, str_constant<"dt">());
    } else {
        const bool ringing = is_in(name, {hs::noise, hs::findapp, hs::ringing, hs::redirecting, hs::ring_redirect});
        set_call_phase(call, ringing ? str_constant<"dr">() : str_constant<"dw">());
    }
    const bool changed = name != state;
    const bool was_recording = state == hs::ask2;
    if (changed && was_recording)
        set_call_recording(port_reference{port_id, str()}, str_constant<"recname">(), str(), str(), false, str());
    state = name;
    if (changed) {
        set_press_timer(0, str());
        set_attendant_music();
        if (state == hs::ask_cb || state == hs::ask_cb2)
            start_timer(str_constant<"offer">(), offer_timeout_s);
    }
    if (state == hs::ask2) {
        if (!changed)
            return;
        if (recording.is_empty())
            recording = format("recordings/anonymous%d.wav", format_arg_int(++anonymous_recordings));
        answer();
        set_call_recording(port_reference{port_id, str()}, str_constant<"recname">(), recording, str_constant<"ulaw">(), false, str());
        return;
    }
    if (state == hs::ring_redirect) {
        const int other = find_other_active_leg(call, leg);
        if (other > 0)
            answer_leg_with_prompt(other, screening_prompt());
        return;
    }
    if (state == hs::connected)
        return;
    play_prompt(prompt_for_state());
}

void call_handler::set_attendant_music()
{
    str source, position;
    int volume = 100;
    get_attendant_moh(source, position, volume);
    if (source.is_empty())
        return;
    if (state == hs::welcome || state == hs::ask_extension) {
        set_call_moh_file(port_id, source, position, int(int64_t(volume) * 65536 / 100), 4);
        return;
    }
    const str muting = attendant_cell(attendant, "muting");
    if (muting.is_empty()) {
        set_call_moh_file(port_id, str(), str(), 0, -512);
        return;
    }
    int64_t target = int64_t(muting.to_int()) * 65536 * volume / 10000;
    if (target < 0)
        target = 0;
    if (target > INT32_MAX)
        target = INT32_MAX;
    set_call_moh_file(port_id, source, position, int(target), -128);
}

str call_handler::welcome_prompt()
{
    str greeting;
    static const char* const slots[][2] = {{"wf1", "wc1"}, {"wf2", "wc2"}, {"wf3", "wc3"}, {"wf4", "wc4"}, {"wf5", "wc5"}};
    bool found = false;
    for (const auto& slot : slots)
        if (attendant_greeting_file(domain, attendant, str(slot[0]), str(slot[1]), greeting)) {
            found = true;
            break;
        }
    if (!found)
        found = attendant_greeting_file(domain, attendant, str_constant<"wavfile">(), str(), greeting);
    if (!found && attendant_cell(attendant, "play_def") != "false") {
        const str def_file = attendant_cell(attendant, "def_file");
        if (def_file.is_empty()) {
            greeting = str_constant<"$a/aa_welcome_auto.wav">();
        } else if (is_bare_prompt_name(def_file)) {
            greeting = "$a/" + def_file;
        } else {
            HANDLER_LOG(4, "def_file \"%s\" is not a prompt name", format_arg_str(def_file));
            greeting = str_constant<"$a/aa_welcome_auto.wav">();
        }
        found = true;
    }
    if (!found)
        return str_constant<"space5">();
    str list = greeting;
    add_words(list, pause_prompt(attendant_cell(attendant, "def_gap")));
    return list;
}

str call_handler::menu_prompt()
{
    str list;
    if (attendant_cell(attendant, "se") != "false")
        add_words(list, str(attendant_cell(attendant, "completion") != "pound"
                                ? "$a/aa_enter_extension_number.wav"
                                : "$a/aa_enter_extension_number_pound.wav"));
    for (int option = 0; option <= 9; option++)
        add_words(list, menu_option_prompt(call, attendant, format("prompt_%d", format_arg_int(option)),
                                           format("input_%d", format_arg_int(option)),
                                           format("gap_%d", format_arg_int(option))));
    const str trigger = attendant_cell(attendant, "name_trigger");
    if (attendant_cell(attendant, "sd") != "false" && !trigger.is_empty()) {
        add_words(list, str_constant<"space10 $a/aa_dial_name_prompt.wav">());
        add_words(list, say_digits(trigger));
    }
    if (attendant_cell(attendant, "sl") != "false" && attendant_cell(attendant, "timeout").is_integer() &&
        !attendant_cell(attendant, "operator").field(0, ' ').is_empty())
        add_words(list, str_constant<"space10 $a/aa_general_assistance.wav">());
    add_words(list, str_constant<"space20">());
    return list;
}

str call_handler::callback_offer_prompt()
{
    str list(state == hs::ask_cb ? "$a/aa_busy_callback.wav" : "$a/aa_no_answer.wav");
    add_words(list, str_constant<"space10 $a/aa_receive_callback.wav">());
    if (has_voice_mailbox(account))
        add_words(list, str_constant<"$a/aa_leave_message.wav">());
    if (state == hs::ask_cb2 && is_extension(account)) {
        const str caller = name_addr(tbl_cobjs.get(call, col::cobjs::from)).get_uri().get_user_or_number();
        if (may_offer_cell_phone(domain, account, to_global_number(domain, caller)))
            add_words(list, str_constant<"$a/aa_offer_cellphone.wav">());
    }
    add_words(list, str_constant<"space50">());
    return list;
}

str call_handler::match_list_prompt()
{
    str list;
    for (int i = 0;; i++) {
        const int match = name_matches.field(i, ' ').to_int();
        if (match == 0)
            break;
        if (i > 0)
            add_words(list, str_constant<"space10">());
        add_words(list, str_constant<"$a/aa_for.wav">());
        add_words(list, spoken_name(match, get_account_name(match)));
        add_words(list, say_press_digit(i + 1));
    }
    add_words(list, str_constant<"space50">());
    return list;
}

str call_handler::address_prompt()
{
    str list("$a/aa_your_ip_is.wav");
    const str local = get_ip_adr(str(public_probe_address, 4));
    const str language = tbl_cobjs.get(call, col::cobjs::lang);
    for (int i = 0; i < 4; i++) {
        if (i > 0)
            add_words(list, str_constant<"$a/bi_dot.wav">());
        add_words(list, say_number(local.length() >= 4 ? int(local.at(i)) : 0, language));
    }
    add_words(list, str_constant<"space50">());
    return list;
}

str call_handler::prompt_for_state()
{
    if (state == hs::wait) {
        const int seconds = attendant_cell(attendant, "answer_wait").to_int();
        start_timer(str_constant<"wait">(), seconds < 1 ? 1 : seconds);
        return seconds < 1 ? str_constant<"$m/noise.wav">() : get_ringback_file(account);
    }
    if (state == hs::welcome)
        return welcome_prompt();
    if (state == hs::ask_extension)
        return menu_prompt();
    if (is_in(state, {hs::wait_digits, hs::ask2, hs::connected, hs::special}))
        return str();
    if (state == hs::say_name) {
        str list("$a/aa_say_extension.wav");
        if (account != 0)
            add_words(list, spoken_name(account, number));
        return list;
    }
    if (state == hs::ringing)
        return get_ringback_file(account);
    if (state == hs::ask_cb || state == hs::ask_cb2)
        return callback_offer_prompt();
    if (state == hs::select_name)
        return match_list_prompt();
    if (state == hs::say_ip)
        return address_prompt();
    if (state == hs::say_ver)
        return say_digits(str(pbx_version));
    static const struct {
        const char* state;
        const char* list;
    } fixed[] = {
        {hs::action_pin, "$a/ex_enter_access_code.wav space20"},
        {hs::action_wrong_pin, "$a/ex_wrong_pin_try_again.wav space20"},
        {hs::action_thanks, "$a/aa_thanks.wav"},
        {hs::pdenied, "$a/code_unavailable.wav"},
        {hs::redirecting, "$a/pb_hold_redirect.wav"},
        {hs::noise, "$m/noise.wav"},
        {hs::findapp, "$m/searchapp.wav"},
        {hs::busy, "$a/aa_busy_callback.wav space50"},
        {hs::blocked, "$a/aa_no_anonymous.wav $a/aa_try_valid.wav space50"},
        {hs::no_answer, "$a/aa_no_answer.wav space50"},
        {hs::callback_active, "$a/bi_active.wav"},
        {hs::not_existing, "$a/aa_not_existing.wav space20"},
        {hs::name_not_existing, "$a/aa_not_existing.wav space20"},
        {hs::search_name, "$a/aa_enter_first_name.wav space50"},
        {hs::ask1, "$a/aa_say_name.wav $m/mb_beep.wav"},
        {hs::ask3, "$a/pb_hold.wav space50"},
        {hs::ask4, "$a/pb_hold.wav space50"},
        {hs::callback_added, "$a/aa_callback_added.wav"},
        {hs::action_failed, "$a/busy.wav"},
    };
    for (const auto& entry : fixed)
        if (state == entry.state)
            return str(entry.list);
    HANDLER_LOG(7, "Unhandled state %s", format_arg_str(state));
    return str();
}

void call_handler::play_prompt(const str& list)
{
    int code = 200;
    bool loop = false, cache = false;
    if (state == hs::noise) {
        code = 100, loop = true, cache = true;
    } else if (is_in(state, {hs::ringing, hs::findapp, hs::wait})) {
        code = get_ringing_response_code(leg), loop = true, cache = true;
    } else if (state == hs::busy) {
        code = get_ringing_response_code(leg), loop = true;
    }
    set_leg_dialog_state(leg, {.port = port_id, .play_list = list, .loop = loop, .report_end = !loop, .cache = cache,
                               .code = code, .reason = reason_for_code(code)});
}
