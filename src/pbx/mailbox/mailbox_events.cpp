// What moves a mailbox call apart from keys: entering a state, the end of
// playback, the named timers and the hang-up; and the life of a caller's
// message from recording to release. See mailbox_call.h.
#include <set>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_emails.h"
#include "pbx/call/call_language.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/mailbox/mailbox_notices.h"
#include "pbx/mailbox/mailbox_paths.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/mailbox/message_waiting.h"
#include "server/fax_commands.h"
#include "server/leg_state.h"
#include "server/prompt_commands.h"
#include "server/recording_commands.h"
#include "system/audio_languages.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

namespace msg = col::messages;

bool is_reading(const str& state)
{
    return state == "read_short" || state == "read_env";
}

bool is_recording(const str& state)
{
    return state == "record" || state == "name_rec" || state == "greet_rec" || state == "rec2" ||
           state == "move_rec2";
}

}  // namespace

void mailbox_call::set_state(const str& new_state)
{
    const int limit = max_duration();
    if (is_reading(state) || new_state == "record")
        arm_inactivity_timer(limit >= 1 ? limit : 3300);
    if (new_state == "record") {
        const int cdr = tbl_cdre.find_first_2col(col::cdre::i, tbl_cobjs.get(call, col::cobjs::id), col::cdre::u,
                                                 str(owner, 0));
        if (cdr > 0 && tbl_cdre.get(cdr, col::cdre::ct) == "m") {
            tbl_cdre.set(cdr, col::cdre::rd, str("true"), false);
            tbl_cdre.save_row(cdr);
        }
    }
    if (new_state == "menu")
        delete_unsent_messages();
    set_call_phase(call, mailbox_state_phase(new_state));
    if (new_state != state && state == "record")
        finish_recording(0);
    const str old = state;
    state = new_state;
    if (is_reading(new_state))
        speed = str("1");
    else if (new_state == "wait_pin")
        schedule_call_callback(call, 5000, str("nopin"), str(), false);
    if (is_reading(old))
        set_playback_speed(leg_call_id, 1);
    prompts = state_prompts(0);
    const port_reference port{leg_call_id, str()};
    if (!prompts.is_empty()) {
        if (is_recording(old))
            set_call_recording(port, str("mailbox"), str(), str(), false, str());
        send_prompts();
        return;
    }
    auto answer = [&] {
        set_leg_dialog_state(leg, {.port = leg_call_id, .code = 200, .reason = str("Ok")});
    };
    const str compress = tbl_domains.get(domain(), col::domains::mb_compress);
    if (new_state == "record") {
        message = create_message(call, owner, str("com"), str("wav"));
        answer();
        set_call_recording(port, str("mailbox"), tbl_messages.get(message, msg::filename), compress, false, str());
        if (limit >= 1)
            schedule_call_callback(call, seconds_as_delay_ms(limit), str("stop"), str(), false);
    } else if (new_state == "rec2") {
        answer();
        message = create_message(call, owner, str("msg"), str("wav"));
        set_call_recording(port, str("mailbox"), tbl_messages.get(message, msg::filename), str("ulaw"), false,
                           str());
    } else if (new_state == "name_rec") {
        answer();
        set_call_recording(port, str("mailbox"), prompt_name_path(owner), str("ulaw"), false, str());
    } else if (new_state == "greet_rec") {
        answer();
        std::set<str> words;
        for (const str& word : str_split_list(get_account_setting(owner, "personal_greetings"), ' '))
            if (!word.is_empty())
                words.insert(word);
        words.insert(str("1"));
        str joined;
        for (const str& word : words) {
            if (!joined.is_empty())
                joined.append_char(' ');
            joined.append(word);
        }
        set_account_setting(owner, str("personal_greetings"), joined);
        set_call_recording(port, str("mailbox"), prompt_personal_path(owner, str("1")), str("ulaw"), false, str());
    } else if (new_state == "move_rec2") {
        const int row = current_message();
        if (row != 0) {
            const str file = message_comment_path(row);
            tbl_messages.set(row, msg::comment, file, save::now);
            answer();
            set_call_recording(port, str("mailbox"), file, compress, false, str());
            if (limit >= 1)
                schedule_call_callback(call, seconds_as_delay_ms(limit), str("comment"), str(), false);
        }
    }
}

void mailbox_call::on_eof()
{
    if (send_prompts())
        return;
    const str& s = state;
    auto end_call = [&] {
        set_call_phase(call, str());
        set_leg_dialog_state(leg, {.port = leg_call_id, .code = 487, .reason = str("Temporarily Unavailable")});
    };
    const bool move2 = is_prompt_available(str("$a/mb_to_move2.wav"), get_call_language(call));
    if (s == "menu" || s == "name_greet" || s == "name_postrec" || s == "greet_postrec" || s == "after_recording" ||
        s == "move_mb2") {
        set_state(str(s));
    } else if (s == "full" || s == "thanks" || s == "thanks2" || s == "anorec" || s == "annfax") {
        end_call();
    } else if (s == "announcement" || s == "announcement2" || s == "announcement3") {
        if (account_setting_view(owner, "mb_enable") == "fax")
            end_call();
        else
            set_state(str("record"));
    } else if (s == "record") {
        set_state(str("thanks"));
    } else if (s == "read_messages" || s == "message_deleted" || s == "move_confirm") {
        read_message(false);
    } else if (is_reading(s)) {
        set_state(str("next_message"));
    } else if (s == "next_message") {
        const int row = current_message();
        read_message(true);
        if (tbl_messages.row_exists(row))
            tbl_messages.set(row, msg::new_, str("false"), save::now);
    } else if (s == "rec1") {
        set_state(str("rec2"));
    } else if (s == "name_prerec") {
        set_state(str("name_rec"));
    } else if (s == "greet_prerec") {
        set_state(str("greet_rec"));
    } else if (s == "name_rec" || s == "name_play") {
        set_state(str("name_postrec"));
    } else if (s == "greet_rec" || s == "greet_play") {
        set_state(str("greet_postrec"));
    } else if (s == "wrong_pin") {
        set_state(str("ask_pin"));
    } else if (s == "move_rec1") {
        set_state(str("move_rec2"));
    } else if (s == "move_rec2") {
        set_state(str(move2 ? "move_mb2" : "move_confirm"));
    } else if (s == "mm1") {
        set_state(str("mm3"));
    } else if (s == "mm2" || s == "cc2") {
        set_state(str(messages.is_empty() ? "menu" : "move_mb2"));
    } else if (s == "mm3") {
        if (tbl_messages.row_exists(message) && tbl_messages.get(message, msg::type) == "msg")
            set_state(str("menu"));
        else
            read_message(false);
    } else if (s == "fax") {
        receive_fax(false);
    }
}

void mailbox_call::on_timeout(const str& name, const str&)
{
    if (name == "stop") {
        if (state == "record") {
            schedule_call_callback(call, 30000, str("inactive"), str(), false);
            set_state(str("after_recording"));
        }
    } else if (name == "comment") {
        if (state == "move_rec2")
            set_state(str(is_prompt_available(str("$a/mb_to_move2.wav"), get_call_language(call)) ? "move_mb2"
                                                                                                    : "move_confirm"));
    } else if (name == "nopin") {
        if (state == "wait_pin" || state == "ask_pin")
            set_state(str("wrong_pin"));
    } else if (name == "inactive") {
        if (is_reading(state) || state == "next_message") {
            schedule_call_callback(call, 300000, str("inactive"), str(), false);
        } else {
            const int row = call;
            on_hangup();
            hangup_call(row, 486, str("Busy Here"), false);
        }
    } else if (name == "force_t38") {
        if (state == "annfax") {
            state = str("fax");
            receive_fax(true);
        }
    }
}

void mailbox_call::on_hangup()
{
    if (state == "record") {
        const str min_text = tbl_domains.get(domain(), col::domains::mb_min_dur);
        finish_recording(min_text.is_integer() ? min_text.to_int() : 1);
        tbl_cobjs.set(call, col::cobjs::sc, str("200"), save::now);
        release_message(message);
    } else if (state == "announcement" || state == "announcement2" || state == "announcement3" ||
               state == "anorec" || state == "full") {
        send_missed_calls_notice(owner, call);
    } else if (state == "after_recording") {
        tbl_cobjs.set(call, col::cobjs::sc, str("200"), save::now);
        release_message(message);
    } else if (state == "fax") {
        drop_fax_message_unless_written(message, call, fax_file_grace_ms);
    }
    purge_deleted_messages(owner);
    update_mwi_state(owner);
    delete_unsent_messages();
    set_call_phase(call, str());
    mailbox_pin_forget(call);
}

void mailbox_call::read_message(bool drop)
{
    // Each pass drops one entry, so the skips end with the list.
    for (;;) {
        if (drop) {
            const int blank = messages.find_char(' ');
            messages = blank < 0 ? str() : messages.substr_from(blank + 1);
        }
        if (messages.is_empty()) {
            set_state(str("menu"));
            return;
        }
        message = current_message();
        if (tbl_messages.row_exists(message))
            break;
        drop = true;
    }
    if (tbl_messages.get(message, msg::delcopy) == "true")
        delete_message_copies(message);
    set_state(str("read_short"));
}

void mailbox_call::finish_recording(int min_seconds)
{
    set_call_recording(port_reference{leg_call_id, str()}, str("mailbox"), str(), str(), false, str());
    const str start = tbl_messages.get(message, msg::start);
    if (!tbl_messages.row_exists(message) || start.is_empty()) {
        PBX_LOG_DOMAIN(fac_app, 3, domain(), "Mailbox call %d: message %d is gone or has no start, nothing kept",
                       format_arg_int(call), format_arg_int(message));
        return;
    }
    const time_ms began = parse_seconds_ms(start);
    const time_ms now = time_ms::now();
    // 64 bits: a start far in the past must not wrap into a short message.
    const int64_t elapsed = now.value > began.value ? int64_t(now.value - began.value) : 0;
    if (min_seconds <= 0 || elapsed >= int64_t(min_seconds) * 1000) {
        tbl_messages.set(message, msg::type, str("vmail"), save::later);
        tbl_messages.set(message, msg::callid, tbl_legs.get(leg, col::legs::cid), save::later);
        tbl_messages.set(message, msg::duration, str(int64_t(elapsed / 1000), 0), save::now);
        return;
    }
    const int user = tbl_messages.get(message, msg::user).to_int();
    PBX_LOG_DOMAIN(fac_app, 5, get_account_domain(user), "Voicemail from %s to %s too short, discarding it",
                   format_arg_str(tbl_messages.get(message, msg::from)), format_arg_str(get_account_name(user)));
    delete_message(message);
}

void mailbox_call::release_message(int row)
{
    if (!tbl_messages.row_exists(row)) {
        PBX_LOG_DOMAIN(fac_app, 5, domain(), "Voice mail message %d may be too short, not sending MWI",
                       format_arg_int(row));
        return;
    }
    if (tbl_messages.get(row, msg::avail).is_empty())
        tbl_messages.set(row, msg::when, str("send"), save::later);
    else
        send_voicemail_message(row);
    if (tbl_messages.row_exists(row)) {
        const int user = tbl_messages.get(row, msg::user).to_int();
        update_mwi_state(user);
        schedule_voicemail_callbacks(user);
    }
}

void mailbox_call::receive_fax(bool answer_tone)
{
    cancel_call_callbacks(call, false);
    const int row = create_message(call, owner, str("fax"), str("pdf"));
    // The fax is known by its call, as a voicemail is: the owner's mail and
    // the stored-file callout name it.
    tbl_messages.set(row, msg::callid, tbl_legs.get(leg, col::legs::cid), save::now);
    // The call's end looks whether its file came.
    message = row;
    const str file = tbl_messages.get(row, msg::filename);
    const int trunk = tbl_legs.get(leg, col::legs::trunk).to_int();
    const str value = trunk != 0 ? tbl_trunks.get(trunk, col::trunks::t38_enabled)
                                 : ctrl_read_registry(setting::t38_enabled);
    start_t38(port_reference{leg_call_id, str()}, file, answer_tone, value != "false");
}
