// What the caller hears in each mailbox state, and the predicates the
// prompts and keys share; see mailbox_call.h.
#include <set>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/call/call_language.h"
#include "pbx/caller/caller_display.h"
#include "pbx/locale/display_text.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/mailbox/mailbox_paths.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/number/number_formats.h"
#include "pbx/phrases/spoken_prompts.h"
#include "net/sip/name_addr.h"
#include "system/audio_languages.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

// Appends the words, one blank before them when the list is not empty.
void add(str& list, const str& words)
{
    if (words.is_empty())
        return;
    if (!list.is_empty() && list.right(1) != " ")
        list.append_char(' ');
    list.append(words);
}

void add(str& list, const char* words)
{
    add(list, str(words));
}

}  // namespace

int mailbox_call::new_message_count()
{
    if (!counts_loaded)
        load_message_list();
    return counts.field(0, ' ').to_int();
}

int mailbox_call::saved_message_count()
{
    if (!counts_loaded)
        load_message_list();
    return counts.field(1, ' ').to_int();
}

void mailbox_call::owner_name(str& list)
{
    if (account_setting_view(owner, "name_use") == "true")
        add(list, prompt_name_path(owner));
    else
        add(list, say_digits_lang(get_account_name(owner), tbl_cobjs.get(call, col::cobjs::lang)));
}

void mailbox_call::greeting(str& list, int greeting_number, bool record)
{
    if (account_setting_view(owner, "mb_enable") == "fax") {
        add(list, "space50 $m/bi_ced.wav space50 $m/bi_ced.wav space50 $a/busy.wav");
        return;
    }
    str key;
    if (greeting_number != 0) {
        const str wanted(greeting_number, 0);
        for (const str& word : str_split_list(get_account_setting(owner, "personal_greetings"), ' '))
            if (word == wanted)
                key = wanted;
    }
    if (key.is_empty())
        key = get_account_setting(owner, "personal");
    bool escape_part = true;
    if (!key.is_empty()) {
        add(list, prompt_personal_path(owner, key));
        str announce = get_account_setting(owner, "record_annoucement");
        if (announce.is_empty())
            announce = tbl_domains.get(domain(), col::domains::record_annoucement);
        if (announce.is_empty())
            announce = ctrl_read_registry(setting::record_annoucement);
        if (announce == "false") {
            escape_part = false;
        } else if (record) {
            add(list, "$a/mb_leave_msg_after_tone.wav");
        }
    } else {
        const str name = get_account_name(owner);
        if (account_setting_view(owner, "name_use") == "true" || is_dial_string(name)) {
            add(list, "$a/mb_this_is_the_mailbox_of.wav");
            owner_name(list);
        } else {
            add(list, "$a/mb_you_have_reached.wav");
        }
        if (record)
            add(list, "$a/mb_leave_msg_after_tone.wav");
    }
    if (escape_part) {
        bool added = false;
        if (!get_mailbox_escape(domain(), owner).is_empty()) {
            add(list, "$a/mb_connect_operator.wav $a/bi_press_0.wav");
            added = true;
        }
        const str caller = to_global_number(
            domain(), name_addr(tbl_cobjs.get(call, col::cobjs::from)).get_uri().get_user_or_number());
        if (may_offer_cell_phone(domain(), owner, caller)) {
            add(list, "$a/aa_offer_cellphone.wav");
            added = true;
        }
        if (added)
            add(list, "space20");
    }
    if (record)
        add(list, "$m/mb_beep.wav");
}

void mailbox_call::one_message(str& list)
{
    const str entry = messages.field(0, ' ');
    const int row = entry.field(0, ':').to_int();
    if (row == 0)
        return;
    const int sequence = entry.field(1, ':').to_int();
    const str lang = tbl_cobjs.get(call, col::cobjs::lang);
    const str from = get_name_addr_user(tbl_messages.get(row, col::messages::from));
    const str to = get_name_addr_user(tbl_messages.get(row, col::messages::to));
    const str date = say_date(parse_seconds_ms(tbl_messages.get(row, col::messages::start)), time_ms::now(),
                              ctrl_read_registry(setting::language_audio), get_account_timezone(owner));
    if (state == "read_env") {
        add(list, "$a/bi_received.wav");
        add(list, date);
        add(list, "space5");
        if (is_dial_string(from)) {
            add(list, "$a/bi_from.wav space5");
            add(list, say_phone_number(call, domain(), from));
            add(list, "space5");
        }
        if (is_dial_string(to)) {
            add(list, "space5 $a/bi_to.wav space5");
            add(list, say_phone_number(call, domain(), to));
            add(list, "space5");
        }
    } else {
        if (sequence > 0) {
            add(list, "$a/mb_number.wav");
            add(list, say_number(sequence, lang));
            add(list, "space5");
        }
        if (is_play_envelope_on(domain(), owner)) {
            add(list, "$a/bi_received.wav");
            add(list, date);
            add(list, "space5");
        }
        if (is_dial_string(from)) {
            add(list, "$a/bi_from.wav");
            add(list, say_phone_number(call, domain(), from));
            add(list, "space5");
        }
        const int ext = tbl_legs.get(leg, col::legs::ext).to_int();
        const int dest = tbl_messages.get(row, col::messages::dest).to_int();
        if (is_dial_string(to) && is_extension(ext) && dest != 0 && dest != ext) {
            add(list, "$a/bi_to.wav");
            add(list, say_phone_number(call, domain(), to));
            add(list, "space5");
        }
    }
    if (message_has_flag(row, str("urgent")))
        add(list, "$a/mb_marked_urgent.wav");
    if (message_has_flag(row, str("private")))
        add(list, "$a/mb_marked_private.wav");
    if (message_has_flag(row, str("deleted")))
        add(list, "$a/mb_marked_deleted.wav");
    add(list, tbl_messages.get(row, col::messages::filename));
}

str mailbox_call::state_prompts(int greeting_number)
{
    const str lang = tbl_cobjs.get(call, col::cobjs::lang);
    const str language = get_call_language(call);
    auto available = [&](const char* prompt) { return is_prompt_available(str(prompt), language); };
    str list;
    logged_prompts = str();
    const str& s = state;
    if (s == "announcement" || s == "anorec") {
        greeting(list, greeting_number, s == "announcement");
    } else if (s == "announcement2" || s == "announcement3") {
        add(list, "$a/mb_leave_msg_after_tone.wav $m/mb_beep.wav");
    } else if (s == "annfax") {
        add(list, "space10 $m/bi_ced.wav space50 $m/bi_ced.wav space50 $a/busy.wav");
    } else if (s == "full") {
        add(list, "$a/mb_full.wav");
    } else if (s == "ask_pin") {
        add(list, "$a/ex_enter_access_code.wav");
    } else if (s == "record" || s == "wait_pin" || s == "pin_enter" || s == "name_rec" || s == "greet_rec" ||
               s == "rec2" || s == "move_rec2") {
    } else if (s == "thanks") {
        add(list, "$a/mb_thank_you_for_message.wav");
    } else if (s == "thanks2" || s == "message_deleted") {
        add(list, "$a/mb_message_deleted.wav");
    } else if (s == "menu") {
        add(list, "$a/mb_main_menu.wav $a/mb_main_menu1.wav");
        if (account_setting_view(owner, "euse") != "hotel") {
            add(list, "$a/mb_main_menu2.wav $a/mb_main_menu3.wav $a/mb_main_menu4.wav");
            if (available("$a/mb_enter_choice2.wav"))
                add(list, "$a/mb_enter_choice2.wav $a/bi_press_5.wav");
            if (!tbl_domains.get(domain(), col::domains::code_cm).is_empty() &&
                is_caller_cell_phone_of(domain(), owner, call))
                add(list, "$a/ex_call_vpa.wav $a/bi_press_8.wav");
            add(list, "$a/mb_main_menu9.wav");
        }
        add(list, "space50");
    } else if (s == "greet_list") {
        std::set<str> words;
        for (const str& word : str_split_list(get_account_setting(owner, "personal_greetings"), ' '))
            if (!word.is_empty())
                words.insert(word);
        std::set<str> kept;
        for (const str& word : words) {
            const int number = word.is_digits() ? word.to_int() : 0;
            const str file = prompt_personal_path(owner, word);
            if (number >= 1 && number <= 5 && file_exists(file)) {
                add(list, "$a/aa_for.wav");
                add(list, file);
                add(list, say_press_digit(number));
                add(list, "space10");
                kept.insert(word);
            } else {
                // The word comes from a cell: the deletion confines the name.
                delete_confined_media_file(domain(), file);
            }
        }
        if (kept.size() != words.size()) {
            str joined;
            for (const str& word : kept)
                add(joined, word);
            set_account_setting(owner, str("personal_greetings"), joined);
        }
        if (account_setting_view(owner, "name_use") == "true" || is_dial_string(get_account_name(owner))) {
            add(list, "$a/aa_for.wav $a/mb_this_is_the_mailbox_of.wav");
            owner_name(list);
            add(list, "$a/bi_press_0.wav space10");
        }
        add(list, "$a/aa_for.wav $a/mb_you_have_reached.wav $a/bi_press_9.wav space50");
    } else if (s == "read_messages") {
        const int n = new_message_count();
        const int saved = saved_message_count();
        add(list, "$a/mb_you_have.wav");
        if (n > 0) {
            add(list, n == 1 ? str("$a/bi_1f.wav") : say_number(n, lang));
            add(list, "$a/mb_new.wav");
        }
        if (n > 0 && saved > 0)
            add(list, "$a/mb_and.wav");
        if (saved > 0) {
            add(list, saved == 1 ? str("$a/bi_1f.wav") : say_number(saved, lang));
            add(list, "$a/mb_saved.wav");
        }
        if (n + saved == 0) {
            add(list, say_number(0, lang));
            add(list, "$a/mb_messages.wav space20");
        } else {
            add(list, n + saved == 1 ? "$a/mb_message.wav" : "$a/mb_messages.wav");
        }
    } else if (s == "read_short" || s == "read_env") {
        one_message(list);
    } else if (s == "next_message") {
        add(list, "$a/mb_end_of_message.wav $a/mb_to_repeat.wav $a/bi_press_4.wav space5 $a/mb_to_delete.wav "
                  "$a/bi_press_7.wav space5");
        const int row = current_message();
        const str from = tbl_messages.row_exists(row) ? get_name_addr_user(tbl_messages.get(row, col::messages::from))
                                                       : str();
        if (tbl_messages.row_exists(row) && is_dial_string(from) && may_call_back(from))
            add(list, "$a/mb_to_callback.wav $a/bi_press_8.wav space5");
        if (is_play_envelope_on(domain(), owner))
            add(list, "$a/mb_to_envelope.wav $a/bi_press_5.wav space5");
        add(list, "$a/mb_to_help.wav $a/bi_press_0.wav space20");
    } else if (s == "wrong_pin") {
        add(list, "$a/mb_wrong_pin.wav space20");
    } else if (s == "name_greet") {
        add(list, "$a/mb_no_name_ask1.wav $a/mb_no_name_ask2.wav $a/mb_no_name_ask3.wav space20");
    } else if (s == "name_prerec") {
        add(list, "$a/mb_record_name_start.wav $m/mb_beep.wav");
    } else if (s == "greet_prerec") {
        add(list, "$a/mb_record_greet_start.wav $m/mb_beep.wav");
    } else if (s == "rec1") {
        add(list, "$a/mb_recordmessage.wav $m/mb_beep.wav");
    } else if (s == "name_postrec" || s == "greet_postrec") {
        add(list, "$a/mb_record_name_verify.wav space20");
    } else if (s == "name_play") {
        add(list, prompt_name_path(owner));
    } else if (s == "greet_play") {
        add(list, prompt_personal_path(owner, str("1")));
    } else if (s == "pin_greet") {
        add(list, "$a/mb_pin_greet.wav space20");
    } else if (s == "pin_verify") {
        // The new PIN is spoken back: the list goes to the leg at once and
        // never stays in the call row (send_prompts empties it).
        // The log hears "[PIN]" in place of its digits.
        add(list, "$a/mb_pin_verify1.wav");
        logged_prompts = list;
        add(list, say_digits_lang(digits, lang));
        add(logged_prompts, "[PIN]");
        for (str* spoken : {&list, &logged_prompts})
            add(*spoken, "$a/mb_pin_verify2.wav space20");
    } else if (s == "after_recording") {
        add(list, "$a/mb_after_recording.wav");
        if (!get_mailbox_escape(domain(), owner).is_empty())
            add(list, "$a/mb_connect_operator.wav $a/bi_press_0.wav");
        add(list, "space10 $a/mb_to_send.wav");
        if (account_setting_view(owner, "name_use") == "true" || is_dial_string(get_account_name(owner)))
            owner_name(list);
        add(list, "$a/bi_press_9.wav space20");
    } else if (s == "move_mailbox") {
        add(list, "$a/mb_move_mailbox.wav space20");
    } else if (s == "move_mb2") {
        add(list, "$a/mb_move.wav $a/bi_press_1.wav $a/mb_copy.wav $a/bi_press_2.wav");
        if (tbl_messages.get(message, col::messages::type) != "msg")
            add(list, "$a/mb_to_comment.wav $a/bi_press_3.wav");
        if (available("$a/mb_to_mark_urgent.wav"))
            add(list, "$a/mb_to_mark_urgent.wav $a/bi_press_4.wav");
        if (available("$a/mb_to_mark_private.wav"))
            add(list, "$a/mb_to_mark_private.wav $a/bi_press_5.wav");
        add(list, "space20");
    } else if (s == "move_confirm") {
        add(list, "$a/mb_to_send.wav");
        add(list, say_digits_lang(digits, lang));
        add(list, "$a/bi_press_1.wav space10 $a/mb_to_comment.wav space10 $a/mb_to_copy.wav space20");
    } else if (s == "move_rec1") {
        add(list, "$a/code_record_start.wav $m/mb_beep.wav");
    } else if (s == "mm1") {
        add(list, "$a/code_speeda.wav space20");
    } else if (s == "mm2" || s == "cc2") {
        add(list, "$a/aa_not_existing.wav space20");
    } else if (s == "mm3") {
        add(list, "space10");
    } else if (s == "cc1") {
        add(list, "$a/mb_sendmessagerecipalm.wav space20");
    } else if (s == "starcode") {
        add(list, "space20");
    } else if (s == "fax") {
        add(list, "space5 $m/bi_ced.wav space5");
    } else if (s == "call_back") {
        add(list, "$a/mb_callback_number.wav");
        add(list, say_digits_lang(digits, lang));
        add(list, "$a/mb_confirm.wav $a/bi_press_1.wav $a/mb_cancel.wav $a/bi_press_star.wav space20");
    } else {
        PBX_LOG_DOMAIN(fac_app, 7, domain(), "Mailbox: Illegal state %s", format_arg_str(s));
    }
    return list;
}

bool mailbox_call::may_call_back(const str& number) const
{
    if (number.length() <= 5)
        return true;
    if (tbl_legs.get(leg, col::legs::trunk).is_empty())
        return true;
    return ctrl_registry_cell(setting::mailbox_callback) == "true";
}

void mailbox_call::delete_unsent_messages()
{
    const resultset rows = tbl_messages.find_all_2col(col::messages::user, decimal_key(owner), col::messages::type,
                                                      str("msg"));
    for (int row : rows)
        delete_message(row);
}

bool may_offer_cell_phone(int domain, int account, const str& caller_number)
{
    if (tbl_cells.find_first(col::cells::user, decimal_key(account)) == 0)
        return false;
    if (!is_cell_phone_allowed(account, caller_number) || !is_cell_phone_time_allowed(account))
        return false;
    const str own = get_account_setting(account, "mb_offer_cell");
    if (own == "false")
        return false;
    if (own == "true")
        return true;
    return tbl_domains.get(domain, col::domains::mb_offer_cell) != "false";
}

bool is_caller_cell_phone_of(int domain, int account, int call)
{
    const str number =
        to_global_number(domain, name_addr(tbl_cobjs.get(call, col::cobjs::from)).get_uri().get_user_or_number());
    if (number.is_empty())
        return false;
    return find_cell_phone_owner(domain, number) == account;
}

bool is_play_envelope_on(int domain, int account)
{
    const str own = get_account_setting(account, "mb_play_env");
    if (own == "true" || own == "false")
        return own == "true";
    return tbl_domains.get(domain, col::domains::play_envelope) == "true";
}
