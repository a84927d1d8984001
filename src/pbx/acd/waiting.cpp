// What a waiting caller hears: the composed entry list (callback notice,
// welcome, recording notice, waiting time, callback offer, position), the
// rhythm of music and announcements, and the dispatcher of every named
// timer of a queue call.
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_log.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_recording.h"
#include "pbx/call/call_rows.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/paging/paging.h"
#include "pbx/phrases/voice_phrases.h"
#include "server/prompt_commands.h"
#include "system/audio_languages.h"

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

// The music level while an announcement plays, 65536 being the music at
// its own volume. 64-bit, so that no configured value wraps.
int announcement_level(const str& muting, int volume)
{
    int64_t level = muting.is_empty() ? int64_t(volume) * 8192 / 100
                                      : muting.to_int64() * 65536 * int64_t(volume) / 10000;
    if (level < 0)
        level = 0;
    if (level > 65536 * 100)
        level = 65536 * 100;
    return int(level);
}

str position_prompt(int64_t position, const str& language)
{
    if (position == 1)
        return str("$a/pb_one_caller_ahead.wav");
    return format("$a/pb_there_are.wav %s $a/pb_callers_ahead.wav", format_arg_str(say_number(position, language)));
}

void add_piece(str& list, const str& piece)
{
    if (!list.is_empty())
        list.append_cstr(" space10 ");
    list.append(piece);
}

}  // namespace

str say_waiting_time(int64_t minutes, const str& language)
{
    return format("$a/pb_wait_time1.wav %s %s", format_arg_str(say_number(minutes, language)),
                  format_arg_cstr(minutes == 1 ? "$a/pb_wait_time3.wav" : "$a/pb_wait_time2.wav"));
}

int64_t acd_estimate_waiting_time(int acd, time_ms reference)
{
    const int row = decimal_of(tbl_users.get(acd, col::users::id));
    int64_t sum = 0, count = 0;
    str kept;
    for (const str& entry : acd_split_blanks(tbl_acds.get(row, col::acds::lastwait))) {
        if (entry.is_empty())
            continue;
        const int colon = entry.find_char(':');
        const int64_t seconds = colon < 0 ? entry.to_int64() : entry.left(colon).to_int64();
        const time_ms when = colon < 0 ? time_ms() : parse_seconds_ms(entry.substr_from(colon + 1));
        const int64_t age = (int64_t(reference.value) - int64_t(when.value)) / 1000;
        if (age > 7199) {
            ACD_LOG(acd, 9, "Ignore waiting duration %ss because it is %ss ago", format_arg_str(str(seconds, 0)),
                    format_arg_str(str(age, 0)));
            continue;
        }
        sum += seconds;
        count++;
        if (!kept.is_empty())
            kept.append_cstr(", ");
        kept.append(format("%ss", format_arg_str(str(seconds, 0))));
    }
    if (count == 0) {
        ACD_LOG(acd, 6, "No data available for estimating waiting time");
        return 0;
    }
    const int64_t result = sum / count;
    ACD_LOG(acd, 7, "Estimated waiting time based on %s is %ss", format_arg_str(kept), format_arg_str(str(result, 0)));
    return result;
}

int acd_call::queue_position()
{
    ACD_CALL_LOG(9, "Calculating waiting position for %s", format_arg_str(tbl_cobjs.get(call_id, col::cobjs::id)));
    const str own_from = tbl_cobjs.get(call_id, col::cobjs::from);
    int ahead = 0;
    for (const int other : tbl_cobjs.find_all_2col(col::cobjs::iu, decimal_key(acd_id), col::cobjs::type, str("acd"))) {
        if (other == call_id)
            continue;
        const str is = tbl_cobjs.get(other, col::cobjs::is);
        if (is != "waiting" && is != "next" && is != "init")
            continue;
        const time_ms when = parse_seconds_ms(tbl_cobjs.get(other, col::cobjs::i7));
        if (when.value >= queued_at.value)
            continue;
        ACD_CALL_LOG(9, "%s is ahead of %s (%sms)", format_arg_str(tbl_cobjs.get(other, col::cobjs::from)),
                     format_arg_str(own_from), format_arg_str(str(int64_t(queued_at.value - when.value), 0)));
        ahead++;
    }
    return ahead;
}

void acd_call::moh_source(str& source, str& seek, int& volume, int& row)
{
    const int music = decimal_of(acd_column(col::acds::moh));
    if (music > 0 && tbl_mohs.row_exists(music)) {
        const str owner = tbl_mohs.get(music, col::mohs::domain);
        if (owner.is_empty() || decimal_of(owner) == domain_id) {
            source = format_moh_source(tbl_mohs.get(music, col::mohs::type), tbl_mohs.get(music, col::mohs::file));
            seek = tbl_mohs.get(music, col::mohs::seek);
            const str level = tbl_mohs.get(music, col::mohs::volume);
            if (!level.is_empty())
                volume = decimal_of(level);
            row = music;
            return;
        }
    }
    source = ::moh_source(domain_id, seek, volume, row);
}

void acd_call::connect_if_ivr()
{
    if (acd_column(col::acds::contyp) == "ivr")
        set_call_state(call_id, str("connected"));
}

void acd_call::fade_music(int step)
{
    str source, seek;
    int volume = 100, row = 0;
    moh_source(source, seek, volume, row);
    set_call_moh_file(leg_port, source, seek, announcement_level(acd_column(col::acds::muting), volume), step);
}

void acd_call::start_waiting(const str& welcome)
{
    const int row = acd_row();
    const str language = tbl_cobjs.get(call_id, col::cobjs::lang);
    str list = welcome;
    if (outbound_entry != 0 && !tbl_outbounds.get(outbound_entry, str("pos")).is_empty())
        list = format("$a/aa_callback_fulfill.wav %s", format_arg_str(list));
    const str readrec = tbl_acds.get(row, col::acds::readrec);
    if (readrec == "always" ||
        (readrec != "never" && is_auto_record_on(acd_id, str("rec"), domain_id, str("rec_acd"))))
        add_piece(list, str("$a/bi_recording2.wav space10 $a/bi_recording3.wav"));

    const str readwait = tbl_acds.get(row, col::acds::readwait);
    const str announce_callback = tbl_acds.get(row, col::acds::announce_callback);
    int64_t minutes = 0;
    if (readwait.is_integer() || announce_callback.to_int64() > 0) {
        const int64_t seconds = acd_estimate_waiting_time(acd_id, queued_at);
        minutes = (seconds + 30) / 60;
    }
    if (minutes > 0 && readwait.is_integer() && minutes >= readwait.to_int64())
        add_piece(list, say_waiting_time(minutes, language));

    const str offer_key = tbl_acds.get(row, col::acds::offer_callback);
    if (announce_callback != "false" && outbound_entry == 0 && !offer_key.is_empty()) {
        const int waiting = tbl_cobjs.count_2col(col::cobjs::iu, decimal_key(acd_id), col::cobjs::is, str("waiting"));
        const bool offer = waiting > 1 || primary_agents_logged_out() || all_agents_unregistered();
        if (offer) {
            const int64_t threshold = readwait.to_int64();
            if (threshold > 0 && minutes < threshold) {
                ACD_CALL_LOG(7, "Waiting time %s is less than %s minutes", format_arg_str(str(minutes, 0)),
                             format_arg_str(str(threshold, 0)));
            } else {
                list.append_cstr(" $a/mb_leave_callback_number.wav ");
                list.append(say_press_key(offer_key, language));
            }
        }
    }
    const str readpos = tbl_acds.get(row, col::acds::readpos);
    if (readpos == "true" || readpos == "always") {
        const int position = queue_position();
        if (position >= decimal_of(tbl_acds.get(row, col::acds::posthres)))
            add_piece(list, position_prompt(position, language));
    }
    announce_call_by_paging(call_id, tbl_acds.get(row, col::acds::announce));
    if (!list.is_empty()) {
        connect_if_ivr();
        fade_music(-128);
        play(str("space10 ") + list, false);
        set_state(str("init"));
        return;
    }
    play(str(), false);
    set_state(str("init"));
    playback_end();
}

void acd_call::timeout(const str& name, const str& argument)
{
    const int row = acd_row();
    const bool ringback_off = tbl_acds.get(row, col::acds::ringback) == "false";
    const bool silenced = state == "ringing" && !ringback_off;
    if (name == "mute") {
        if (silenced)
            return;
        const str language = tbl_cobjs.get(call_id, col::cobjs::lang);
        int64_t index = announce_progress.word(0, str(" ")).to_int64();
        int64_t position = 0;
        next_prompt = str();
        const str readpos = tbl_acds.get(row, col::acds::readpos);
        const bool positions = readpos == "true" || readpos == "always";
        if (positions) {
            position = queue_position();
            if (position >= decimal_of(tbl_acds.get(row, col::acds::posthres)) &&
                (position != announce_progress.word(1, str(" ")).to_int64() || readpos == "always")) {
                announce_progress = format("%s %s", format_arg_str(str(index, 0)), format_arg_str(str(position, 0)));
                next_prompt = position_prompt(position, language);
            }
        }
        for (int tries = 0; tries < 10 && next_prompt.is_empty(); tries++) {
            index = index > 8 ? 1 : index + 1;
            const str file = acd_announcement_file(domain_id, row, str(index, 0));
            if (!file.is_empty()) {
                announce_progress = format("%s %s", format_arg_str(str(index, 0)), format_arg_str(str(position, 0)));
                next_prompt = file;
            }
        }
        if (positions && next_prompt.is_empty())
            next_prompt = str("$a/pb_hold_wait.wav");
        if (!next_prompt.is_empty()) {
            fade_music(-4);
            schedule_call_callback(call_id, 2000, str("prompt"), str(), false);
        }
        return;
    }
    if (name == "prompt") {
        if (!silenced && !next_prompt.is_empty())
            play(next_prompt, false);
        return;
    }
    if (name == "user") {
        logout_unanswered();
        const str destination = normalize_dialed_number(domain_id, tbl_acds.get(row, col::acds::redirect));
        const int target = destination.is_empty() ? 0 : find_account(domain_id, destination);
        if (target == acd_id && target > 0) {
            if (state == "ringing" || state == "next")
                send_back();
        } else if (!destination.is_empty()) {
            record_missed_all();
            acd_push_event(acd_id, call_id, state, str("rr"));
            redirect(destination, str("rr"));
        }
        return;
    }
    if (name == "next_stage") {
        if (state == "ringing" || state == "next")
            next_stage();
        return;
    }
    if (name == "waittimeout") {
        if (state != "waiting" && state != "init" && state != "next")
            return;
        const str destination = normalize_dialed_number(domain_id, tbl_acds.get(row, col::acds::wait_dest));
        if (destination.is_empty())
            return;
        ACD_CALL_LOG(7, "Caller waited too long, redirecting to %s", format_arg_str(destination));
        acd_push_event(acd_id, call_id, state, str("rw"));
        redirect(destination, str("rw"));
        return;
    }
    if (name == "hangout_timeout") {
        if (state == "wc") {
            outbound_attempt_failed(str("P"));
            hangup_call(call_id, 486, str("Busy Here"), false);
        }
        return;
    }
    if (name == "endsurvey") {
        hangup_call(call_id, 486, str("Busy Here"), false);
        return;
    }
    // The colour timers. The hold rule of a two-colour call is armed under
    // the plain name "holding" (so that a resume cancels exactly it); it
    // applies like the "holding " names.
    if (name.left(8) == "talking " || name.left(8) == "holding " || name == "holding") {
        set_color(argument);
    } else if (name.left(5) == "wait ") {
        if (state == "waiting" || state == "next")
            set_color(argument);
    } else if (name.left(8) == "ringing ") {
        if (state == "ringing")
            set_color(argument);
    }
}

void acd_call::send_back()
{
    ACD_CALL_LOG(7, "Send call back to the ACD");
    std::set<str> missed;
    for (const str& item : acd_split_blanks(tbl_cobjs.get(call_id, col::cobjs::missed)))
        if (!item.is_empty())
            missed.insert(item);
    const int primary = decimal_of(tbl_cobjs.get(call_id, col::cobjs::leg));
    for (const int leg : tbl_legs.find_all(col::legs::ref, decimal_key(call_id))) {
        if (leg == primary)
            continue;
        const str agent = tbl_legs.get(leg, col::legs::ext);
        if (!is_extension(decimal_of(agent)) || missed.count(agent))
            continue;
        ACD_CALL_LOG(7, "Agent %s missed a call", format_arg_str(get_account_name(decimal_of(agent))));
        missed.insert(agent);
    }
    str joined;
    for (const str& item : missed) {
        if (!joined.is_empty())
            joined.append_char(' ');
        joined.append(item);
    }
    tbl_cobjs.set(call_id, col::cobjs::missed, joined, save::now_and_notify);
    disconnect_other_legs(call_id, 0, 486, str("Busy Here"));
    next_stage();
}

void acd_call::resume_music()
{
    str source, seek;
    int volume = 100, row = 0;
    moh_source(source, seek, volume, row);
    const int gain = int(int64_t(volume) * 65536 / 100);
    if (hold_back_music) {
        held_source = source;
        held_seek = seek;
        held_gain = gain;
        music_held = true;
        return;
    }
    set_call_moh_file(leg_port, source, seek, gain, 4);
}

void acd_call::send_held_music()
{
    if (!music_held)
        return;
    music_held = false;
    set_call_moh_file(leg_port, held_source, held_seek, held_gain, 4);
}
