// Conference rooms; see conference_call.h.
#include "pbx/conference/conference_call.h"

#include <cstdint>
#include <map>
#include <set>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "crypto/secret_compare.h"
#include "db/large_table.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/web_files.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/account/deferred_delete.h"
#include "pbx/call/dial_number.h"
#include "pbx/conference/conference_schedules.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/locale/locale.h"
#include "pbx/phrases/spoken_prompts.h"
#include "pbx/locale/timezones.h"
#include "pbx/caller/wakeup.h"
#include "server/leg_state.h"
#include "server/media_paths.h"
#include "media/port_lookup.h"
#include "server/prompt_commands.h"
#include "server/recording_commands.h"
#include "net/sip/name_addr.h"
#include "pbx/mail/email_messages.h"
#include "pbx/mail/email_outbox.h"
#include "pbx/mail/email_templates.h"
#include "system/audio_languages.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/websocket_frame.h"

namespace {

// Each name recording since the start takes the next number.
int name_file_counter = 0;

// The calls that have left the room through a hang-up of their leg, until
// they are finished; a row that becomes a conference call anew starts out
// of it.
std::set<int> calls_left;

str cobj(int call, const str& column)
{
    return tbl_cobjs.get(call, column);
}

// The leg is named so that its row follows the answer the first play gives
// (code, state, connect time): the call records read them.
void play_on(int leg, const str& port, const str& list, bool report_end, const str& room = str(),
             bool moderator = false)
{
    set_leg_dialog_state(leg, {.port = port, .play_list = list, .report_end = report_end, .conference_room = room,
                             .code = 200, .reason = str("Ok"), .talk_when_muted = moderator});
}

// The calls of one conference: same owner, and the same number when it has one.
resultset conference_calls(int owner, const str& number)
{
    if (number.is_empty())
        return tbl_cobjs.find_all(col::cobjs::iu, decimal_key(owner));
    return tbl_cobjs.find_all_2col(col::cobjs::iu, decimal_key(owner), col::cobjs::i4, number);
}

str role_of(int call)
{
    return cobj(call, col::cobjs::i3).word(0, str(" "));
}

// The conference number as the mixer and the recordings know it.
int recording_number(const str& number)
{
    return int(number.to_int64());
}

// Notes to the web clients that watch the call (their connection's
// "conference_watch" holds it); a removal also ends the watch.
void tell_watchers(int call, const str& text, bool remove)
{
    for (auto& [id, connection] : connection_map) {
        if (connection.kind != connection_websocket)
            continue;
        const auto watched = connection.conference_watch.find(call);
        if (watched == connection.conference_watch.end())
            continue;
        websocket_send(connection, 1, text);
        if (remove)
            connection.conference_watch.erase(watched);
    }
}

}  // namespace

str conference_recording_path(int number)
{
    return format("%s/conference%d.wav", format_arg_cstr("recordings"), format_arg_int(number));
}

bool is_conference_recording(int number)
{
    return is_conference_recorded(number);
}

conference_call::conference_call(int call_row, int leg_row) : call(call_row), leg(leg_row)
{
    if (leg == 0)
        leg = cobj(call, col::cobjs::leg).to_int();
    port_id = tbl_legs.get(leg, col::legs::id);
    state = orig_is = cobj(call, col::cobjs::is);
    prompts = orig_if = cobj(call, col::cobjs::if_);
    digits = orig_i1 = cobj(call, col::cobjs::i1);
    command = orig_i2 = cobj(call, col::cobjs::i2);
    orig_i3 = cobj(call, col::cobjs::i3);
    role = orig_i3.word(0, str(" "));
    schedule = orig_i3.word(1, str(" ")).to_int();
    conference = orig_i4 = cobj(call, col::cobjs::i4);
    name_file = orig_i6 = cobj(call, col::cobjs::i6);
}

conference_call::~conference_call()
{
    if (call == 0 || !tbl_cobjs.row_exists(call))
        return;
    str i3 = role;
    if (schedule != 0)
        i3 = i3 + str(" ") + str(schedule, 0);
    bool changed = false;
    const struct {
        const str& column;
        const str& now;
        const str& loaded;
    } cells[] = {
        {col::cobjs::is, state, orig_is},     {col::cobjs::if_, prompts, orig_if},
        {col::cobjs::i1, digits, orig_i1},    {col::cobjs::i2, command, orig_i2},
        {col::cobjs::i3, i3, orig_i3},        {col::cobjs::i4, conference, orig_i4},
        {col::cobjs::i6, name_file, orig_i6},
    };
    for (const auto& c : cells)
        if (c.now != c.loaded) {
            tbl_cobjs.set(call, c.column, c.now, save::later);
            changed = true;
        }
    if (changed)
        tbl_cobjs.save_row(call, true);
}

int conference_call::domain()
{
    return get_call_domain(call);
}

void conference_call::store_conference(const str& number)
{
    // Stored at once: the counts and tests of the conference read the rows.
    conference = number;
    orig_i4 = number;
    tbl_cobjs.set(call, col::cobjs::i4, number, save::now_and_notify);
}

str conference_call::room_cell(const str& column)
{
    const int room = cobj(call, col::cobjs::iu).to_int();
    return tbl_conferences.get(tbl_users.get(room, col::users::id).to_int(), column);
}

str conference_call::schedule_cell(const str& column)
{
    return schedule ? tbl_schedules.get(schedule, column) : str();
}

str conference_call::intro()
{
    return room_cell(col::conferences::intro);
}

bool conference_call::recording_enabled()
{
    return (schedule ? schedule_cell(col::schedules::record) : room_cell(col::conferences::record)) == "true";
}

bool conference_call::needs_pin()
{
    if (room_cell(col::conferences::type) == "scheduled")
        return true;
    return !room_cell(col::conferences::upin).is_empty() || !room_cell(col::conferences::pin).is_empty();
}

int conference_call::count_participants(bool in_room_only)
{
    const resultset calls = conference_calls(cobj(call, col::cobjs::iu).to_int(), conference);
    int n = 0;
    for (int c : calls) {
        if (!in_room_only)
            n++;
        else if ((c == call ? state : cobj(c, col::cobjs::is)) == "conference")
            n++;
    }
    return n;
}

void conference_languages(int call, std::vector<str>& out)
{
    out.clear();
    const int room = cobj(call, col::cobjs::iu).to_int();
    const str offered = tbl_conferences.get(tbl_users.get(room, col::users::id).to_int(), col::conferences::conflangs);
    const str available = ctrl_read_registry(setting::languages_audio);
    for (int i = 0;; i++) {
        const str language = offered.word(i, str(" "));
        if (language.is_empty())
            break;
        for (int j = 0;; j++) {
            const str known = available.word(j, str(" "));
            if (known.is_empty())
                break;
            if (known == language) {
                out.push_back(language);
                break;
            }
        }
    }
}

str conference_call::initial_state()
{
    const str limit = room_cell(col::conferences::limit);
    if (limit.is_integer() && count_participants(false) > limit.to_int())
        return str("later");
    const str usage = get_account_setting(tbl_legs.get(leg, col::legs::ext).to_int(), "euse");
    if (usage == "hotel" || usage == "resident")
        return str("later");
    return str(room_cell(col::conferences::conflangs).is_empty() ? "welcome" : "sellang");
}

str conference_call::state_prompts()
{
    if (state == "sellang") {
        std::vector<str> languages;
        conference_languages(call, languages);
        str list;
        for (size_t n = 0; n < languages.size(); n++) {
            const str folder = str("audio_") + languages[n];
            if (!list.is_empty())
                list.append(" ");
            list.append(format("%s/bi_for_language.wav %s/bi_press_%d.wav %s/mb_record_menu4b.wav",
                               format_arg_str(folder), format_arg_str(folder), format_arg_int(int(n + 1)),
                               format_arg_str(folder)));
        }
        return list;
    }
    if (state == "welcome") {
        if (intro() == "none" && !needs_pin()) {
            store_conference(str("-") + cobj(call, col::cobjs::iu));
            set_state(str("conference"));
            return str();
        }
        return str("space10 $a/co_welcome_conference.wav");
    }
    if (state == "enterpin")
        return str("$a/co_enter_pin.wav");
    if (state == "wrongpin")
        return str("$a/co_wrong_pin.wav");
    if (state == "ask")
        return str("$a/co_say_name.wav $m/mb_beep.wav");
    if (state == "entconf") {
        const int n = count_participants(true);
        str list("$a/co_right_pin.wav");
        if (n == 0)
            list.append(" $a/co_only_one.wav");
        else if (n == 1)
            list.append(" $a/co_there_is.wav");
        else
            list.append(format(" $a/co_there_are.wav %s $a/co_more_participants.wav",
                               format_arg_str(say_number(n, cobj(call, col::cobjs::lang)))));
        if (recording_enabled())
            list.append(" $a/co_record.wav");
        return list;
    }
    if (state == "later")
        return str("$a/aa_try_later.wav");
    return str();  // "rec" and "conference" play nothing here
}

bool conference_call::play_next_prompt()
{
    const str first = prompts.word(0, str(" "));
    if (first.is_empty()) {
        prompts = str();
        return false;
    }
    prompts = prompts.words_from(1, str(" ")).trim(str(" \t\r\n"));
    play_on(leg, port_id, first, true);
    return true;
}

void conference_call::set_state(const str& next)
{
    if (next == state)
        return;
    set_call_phase(call, str(next == "conference" ? "dt" : "dw"));
    if (state == "rec")
        set_call_recording(port_reference{port_id, str()}, str("recname"), str(), str(), false, str());
    if (next == "rec") {
        name_file = format("%s/conf%d.wav", format_arg_cstr("recordings"), format_arg_int(++name_file_counter));
        add_file_wiper(domain(), str("c:") + conference, name_file);
        play_on(leg, port_id, str(), false);
        set_call_recording(port_reference{port_id, str()}, str("recname"), name_file, str("ulaw"), false, str());
    }
    state = next;
    tbl_cobjs.set(call, col::cobjs::is, state, save::now_and_notify);
    orig_is = state;
    if (next == "conference") {
        enter_room();
        return;
    }
    prompts = state_prompts();
    if (!prompts.is_empty())
        play_next_prompt();
}

void conference_call::start()
{
    calls_left.erase(call);
    set_call_phase(call, str());
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
    set_call_state(call, str("connected"));
    tbl_cobjs.set(call, col::cobjs::sc, str("200"), save::now_and_notify);
    digits = command = role = str();
    schedule = 0;
    const str language = room_cell(col::conferences::language);
    if (!language.is_empty())
        tbl_cobjs.set(call, col::cobjs::lang, language, save::now_and_notify);
    state = initial_state();
    prompts = state_prompts();
    play_next_prompt();
    schedule_call_callback(call, 90000, str(), str(), false);
}

void conference_call::admit()
{
    // The typed PIN has done its work: it is not kept in the row.
    digits = str();
    const str how = intro();
    if (how == "ask_name")
        set_state(str("ask"));
    else if (how == "none")
        set_state(str("conference"));
    else
        set_state(str("entconf"));
}

void conference_call::enter(int owner)
{
    calls_left.erase(call);
    set_call_state(call, str("connected"));
    digits = command = role = str();
    schedule = 0;
    store_conference(str(-owner, 0));
    admit();
    tell_watchers(call,
                  format("{\"action\":\"conf-add-id\",\"id\":%j,\"from\":%j,\"to\":%j,\"inbound\":%j}",
                         format_arg_int(call), format_arg_str(cobj(call, col::cobjs::from)),
                         format_arg_str(cobj(call, col::cobjs::to)),
                         format_arg_str(tbl_legs.get(cobj(call, col::cobjs::leg).to_int(), col::legs::inbound))),
                  false);
}

void conference_call::join_from_callout(int owner, const str& number, int schedule_row)
{
    calls_left.erase(call);
    set_call_state(call, str("connected"));
    digits = command = str();
    // A schedule names its moderator by account number: the moderator's own
    // number called out comes in as the chair, every other as a participant.
    const int moderator =
        schedule_row != 0 ? tbl_schedules.get(schedule_row, col::schedules::moderator).to_int() : 0;
    if (moderator > 0 && tbl_users.row_exists(moderator))
        role = str(get_account_name(moderator) == number ? "chair" : "participant");
    schedule = schedule_row;
    if (schedule_row != 0 && tbl_schedules.row_exists(schedule_row)) {
        // A schedule's call-outs join the callers who dialled its room
        // with its PIN: same owner (the room) and the schedule's number.
        const int room = tbl_schedules.get(schedule_row, col::schedules::id).to_int();
        if (room != 0)
            tbl_cobjs.set(call, col::cobjs::iu, str(room, 0), save::now_and_notify);
        store_conference(str(schedule_row, 0));
    } else {
        store_conference(str(-owner, 0));
    }
    admit();
}

void conference_call::on_playback_end()
{
    if (play_next_prompt())
        return;
    if (state == "welcome") {
        if (needs_pin()) {
            set_state(str("enterpin"));
        } else {
            store_conference(str("-") + cobj(call, col::cobjs::iu));
            admit();
        }
    } else if (state == "wrongpin") {
        set_state(str("enterpin"));
    } else if (state == "entconf") {
        command = str();
        set_state(str("conference"));
    } else if (state == "ask") {
        set_state(str("rec"));
    } else if (state == "later") {
        // Nothing else would end the call: it would hold its port for ever.
        const int row = call;
        call = 0;
        hangup_call(row, 486, str("Busy Here"), false);
    }
}

void conference_call::on_dtmf(const str& key)
{
    if (state == "conference") {
        on_room_key(key);
        return;
    }
    // An admitted caller's keys (the "#" that ends a PIN already taken) and
    // a refused caller's are no PIN entry: they neither declare the PIN
    // wrong nor open a full room, and the prompt whose end moves the caller
    // on is not stopped.
    if (state == "ask" || state == "entconf" || state == "later")
        return;
    if (state == "rec") {
        if (key.left(1) == "#")
            set_state(str("entconf"));
        return;
    }
    const bool plain = ctrl_registry_cell(setting::terminate_dtmf) == "false";
    const bool digit = key.length() == 1 && key.at(0) >= '0' && key.at(0) <= '9';
    if (state == "wrongpin") {
        // The key begins the next PIN, but only as the PIN entry takes keys:
        // where "#" ends a PIN and "*" is no part of one, the "#" or "*" that
        // cuts the prompt short would make the right PIN wrong.
        if (!plain || digit)
            digits.append(key);
        set_state(str("enterpin"));
        return;
    }
    if (state == "sellang") {
        digits.append(key);
        if (digits.right(1) != "#")
            return;
        // A number too long for any choice chooses nothing: read whole it
        // would wrap onto one of the languages.
        const str typed = digits.left(digits.length() - 1);
        const int choice = typed.length() <= 9 ? typed.to_int() - 1 : -1;
        std::vector<str> languages;
        conference_languages(call, languages);
        if (choice < 21 && unsigned(choice) < languages.size() && !languages[size_t(choice)].is_empty())
            tbl_cobjs.set(call, col::cobjs::lang, languages[size_t(choice)], save::now_and_notify);
        digits = str();
        set_state(str("welcome"));
        return;
    }
    // PIN entry. The first key cuts the prompt short, but only where a PIN
    // is wanted: in a room without one the welcome's end lets the caller in.
    if (digits.is_empty() && needs_pin())
        play_on(leg, port_id, str(), false);
    if (!plain || digit)
        digits.append(key);
    const int room = cobj(call, col::cobjs::iu).to_int();
    if (room_cell(col::conferences::type) == "scheduled") {
        // The schedules' PINs have the length their creation gave them.
        const bool complete =
            plain ? key == "#" : digits.length() == conference_pin_length(room_cell(col::conferences::length));
        if (!complete)
            return;
        const resultset schedules = tbl_schedules.find_all(col::schedules::id, decimal_key(room));
        int admitted = 0;
        str as;
        for (int s : schedules)
            if (!tbl_schedules.get(s, col::schedules::upin).is_empty() &&
                secrets_equal(tbl_schedules.get(s, col::schedules::upin), digits)) {
                admitted = s;
                as = str("participant");
                break;
            }
        if (admitted == 0)
            for (int s : schedules)
                if (!tbl_schedules.get(s, col::schedules::mpin).is_empty() &&
                    secrets_equal(tbl_schedules.get(s, col::schedules::mpin), digits)) {
                    admitted = s;
                    as = str("chair");
                    break;
                }
        if (admitted == 0) {
            digits = str();
            set_state(str("wrongpin"));
            return;
        }
        role = as;
        schedule = admitted;
        store_conference(str(admitted, 0));
        admit();
        return;
    }
    const str pin = room_cell(col::conferences::pin);
    const str upin = room_cell(col::conferences::upin);
    // An empty moderator PIN admits nobody as moderator while a participant
    // PIN is set: "#" alone would make any caller the chair.
    const bool chair = !(pin.is_empty() && !upin.is_empty()) && digits.length() == pin.length() &&
                       secrets_equal(digits, pin);
    const bool participant = !chair && digits.length() == upin.length() && secrets_equal(digits, upin);
    if (chair || participant) {
        role = str(chair ? "chair" : "participant");
        store_conference(str("-") + str(room, 0));
        admit();
        return;
    }
    const bool declared = plain ? key == "#"
                                : (digits.length() == pin.length() || digits.length() == upin.length());
    if (declared) {
        digits = str();
        set_state(str("wrongpin"));
    }
}

void conference_call::on_timeout()
{
    if (state == "sellang" || state == "welcome" || state == "enterpin" || state == "wrongpin" || state == "ask" ||
        state == "rec") {
        const int row = call;
        call = 0;
        hangup_call(row, 486, str("Busy Here"), false);
    }
}

// --- In the room ---------------------------------------------------------------

str conference_call::moderator_enter_rule()
{
    str rule = schedule_cell(col::schedules::mod_enter);
    if (rule.is_empty())
        rule = room_cell(col::conferences::mod_enter);
    return rule.is_empty() ? str("no_mod") : rule;
}

str conference_call::moderator_exit_rule()
{
    str rule = schedule_cell(col::schedules::mod_exit);
    if (rule.is_empty())
        rule = room_cell(col::conferences::mod_exit);
    return rule.is_empty() ? str("no_change") : rule;
}

bool conference_call::moderator_present()
{
    if (conference.is_empty())
        return false;
    for (int c : conference_calls(cobj(call, col::cobjs::iu).to_int(), conference))
        if ((c == call ? role : role_of(c)) == "chair")
            return true;
    return false;
}

bool conference_call::is_last_moderator()
{
    if (conference.is_empty())
        return false;
    for (int c : conference_calls(cobj(call, col::cobjs::iu).to_int(), conference))
        if (c != call && role_of(c) != "participant")
            return false;
    return true;
}

bool conference_call::music_source(hold_music& music)
{
    const int row = room_cell(col::conferences::moh).to_int();
    if (row <= 0 || !tbl_mohs.row_exists(row))
        return false;
    const str row_domain = tbl_mohs.get(row, col::mohs::domain);
    if (!row_domain.is_empty() && row_domain != cobj(call, col::cobjs::domain))
        return false;
    music.file = format_moh_source(tbl_mohs.get(row, col::mohs::type), tbl_mohs.get(row, col::mohs::file));
    music.extra = tbl_mohs.get(row, col::mohs::seek);
    const str volume = tbl_mohs.get(row, col::mohs::volume);
    if (!volume.is_empty())
        music.volume = volume.to_int();
    music.index = row;
    return true;
}

void conference_call::start_music()
{
    hold_music music;
    if (music_source(music) && !music.file.is_empty())
        set_call_moh_file(port_id, music.file, music.extra, hold_music_gain(music.volume), 4);
}

void conference_call::stop_music_of_others(int spared)
{
    if (conference.is_empty())
        return;
    for (int c : tbl_cobjs.find_all(col::cobjs::i4, conference)) {
        if (c == spared)
            continue;
        const str port = tbl_legs.get(cobj(c, col::cobjs::leg).to_int(), col::legs::id);
        set_call_moh_file(port, str(), str(), 0, -512);
    }
}

void conference_call::music_rule()
{
    if (count_participants(true) == 1)
        start_music();
    else
        stop_music_of_others(call);
}

static str tone_list(const str& tone, const str& name_file, const str& intro)
{
    if (name_file.is_empty())
        return intro == "none" ? str() : tone;
    if (name_file == "false")
        return tone;
    return tone + str(" ") + name_file;
}

void conference_call::enter_room()
{
    const int log_domain = domain();
    const bool moderator = role == "chair";
    play_on(leg, port_id, str(), false, conference, moderator);
    tbl_cobjs.set(call, col::cobjs::i5, format_seconds_ms(time_ms::now()), save::now_and_notify);
    const str entry = tone_list(str("$m/dingdong.wav"), name_file, intro());
    if (!entry.is_empty())
        play_conference_announcement(port_id, conference, entry);
    const int number = recording_number(conference);
    if (count_participants(true) == 2 && !is_conference_recording(number) && recording_enabled()) {
        const int owner = cobj(call, col::cobjs::iu).to_int();
        str format_name = get_account_setting(owner, "compress");
        if (format_name.is_empty())
            format_name = str("gsm");
        const str file = schedule ? conference_recording_path(number)
                                  : format("%s/conf-%s-%s.wav", format_arg_cstr("recordings"),
                                           format_arg_str(str(int64_t(time_ms::now().value / 1000), 0)),
                                           format_arg_str(str(owner, 0)));
        set_conference_recording(number, str("conference"), file, format_name, true);
    }
    const str rule = moderator_enter_rule();
    if (rule == "mute_all") {
        PBX_LOG_DOMAIN(fac_app, 8, log_domain, "Conference %s is configured to mute participants when entering",
                       format_arg_str(conference));
        mute_call(port_id, true, tbl_legs.get(leg, col::legs::ext).to_int());
        music_rule();
    } else if (moderator) {
        if (rule == "unmute_enter") {
            PBX_LOG_DOMAIN(fac_app, 8, log_domain, "Conference %s is configured to unmute when the moderator enters",
                           format_arg_str(conference));
            conference_mute(conference, false);
        } else if (rule == "unmute_explicit") {
            PBX_LOG_DOMAIN(fac_app, 8, log_domain,
                           "Conference %s is configured to unmute explicitily by the moderator",
                           format_arg_str(conference));
            conference_mute(conference, true);
        }
        music_rule();
    } else if (!moderator_present()) {
        if (rule == "unmute_enter" || rule == "unmute_explicit") {
            PBX_LOG_DOMAIN(fac_app, 8, log_domain, "No moderator present in conference %s yet",
                           format_arg_str(conference));
            conference_mute(conference, true);
            start_music();
        } else {
            music_rule();
        }
    } else if (rule != "unmute_explicit") {
        stop_music_of_others(call);
    }
    if (schedule != 0)
        music_rule();
    if (room_cell(col::conferences::type) == "call" && count_participants(true) == 1) {
        const int owner = cobj(call, col::cobjs::iu).to_int();
        const int owner_domain = get_account_domain(owner);
        const str numbers = room_cell(col::conferences::numbers);
        for (int i = 0;; i++) {
            const str number_text = numbers.word(i, str(" \t\r\n"));
            if (number_text.is_empty())
                break;
            add_wakeup_element(time_ms::now(), owner, str("conf_join"),
                               normalize_dialed_number(owner_domain, number_text), str());
        }
    }
}

void conference_call::on_room_key(const str& key)
{
    const bool moderator = role == "chair";
    if (key.left(1) == "*") {
        command = str("*");
        return;
    }
    if (key.is_empty() || key.at(0) < '0' || key.at(0) > '9')
        return;
    command.append(key);
    const str terminate = ctrl_read_registry(setting::conf_terminate);
    const str list = ctrl_read_registry(setting::conf_list);
    const str mute = ctrl_read_registry(setting::conf_mute);
    const str unmute = ctrl_read_registry(setting::conf_unmute);
    const str mute_all = ctrl_read_registry(setting::conf_muteall);
    const str unmute_all = ctrl_read_registry(setting::conf_unmuteall);
    auto matches = [this](const str& setting_value) { return !setting_value.is_empty() && command == setting_value; };
    const int log_domain = domain();
    if (moderator && matches(terminate)) {
        PBX_LOG_DOMAIN(fac_app, 4, log_domain, "Conference cleared up by pressing %s", format_arg_str(terminate));
        for (int c : conference_calls(cobj(call, col::cobjs::iu).to_int(), conference)) {
            if (c == call)
                continue;
            set_call_phase(c, str());
            hangup_call(c, 486, str("Busy Here"), false);
            PBX_LOG_DOMAIN(fac_app, 8, log_domain, "Conference call %d cleared up by pressing %s", format_arg_int(c),
                           format_arg_str(terminate));
        }
    } else if (moderator && matches(list)) {
        const int extension = tbl_legs.get(leg, col::legs::ext).to_int();
        if (extension != 0) {
            send_participant_list(extension);
            PBX_LOG_DOMAIN(fac_app, 8, log_domain, "Conference: %s is pressed, sending the participant list",
                           format_arg_str(command));
        }
    } else if (matches(mute)) {
        PBX_LOG_DOMAIN(fac_app, 8, log_domain, "Conference: %s is pressed, mute the leg %s", format_arg_str(command),
                       format_arg_str(port_id));
        mute_call(port_id, true, tbl_legs.get(leg, col::legs::ext).to_int());
    } else if (matches(unmute)) {
        PBX_LOG_DOMAIN(fac_app, 8, log_domain, "Conference: %s is pressed, unmute the leg %s",
                       format_arg_str(command), format_arg_str(port_id));
        mute_call(port_id, false, tbl_legs.get(leg, col::legs::ext).to_int());
        stop_music_of_others(call);
    } else if (moderator && matches(mute_all)) {
        PBX_LOG_DOMAIN(fac_app, 8, log_domain, "Conference: %s is pressed, mute the conf %s users",
                       format_arg_str(command), format_arg_str(conference));
        conference_mute(conference, true);
    } else if (moderator && matches(unmute_all)) {
        PBX_LOG_DOMAIN(fac_app, 8, log_domain, "Conference: %s is pressed, unmute the conf %s users",
                       format_arg_str(command), format_arg_str(conference));
        conference_mute(conference, false);
        stop_music_of_others(call);
    }
}

void conference_call::send_participant_list(int recipient)
{
    const str address = get_account_setting(recipient, "email_address");
    if (address.is_empty())
        return;
    const str zone = get_account_timezone(recipient);
    str rows;
    for (int c : tbl_cobjs.find_all_2col(col::cobjs::iu, cobj(call, col::cobjs::iu), col::cobjs::i4, conference)) {
        const name_addr from(cobj(c, col::cobjs::from));
        const str caller = from.get_uri().get_user_or_number();
        const local_time t = get_localtime3(int64_t(parse_seconds_ms(cobj(c, col::cobjs::i5)).value / 1000), zone);
        const str when = format("%04d/%02d/%02d %02d:%02d:%02d", format_arg_int(t.year), format_arg_int(t.month),
                                format_arg_int(t.day), format_arg_int(t.hours), format_arg_int(t.minutes),
                                format_arg_int(t.seconds));
        rows += format("<tr><td>%s</td><td>%s</td>\r\n", format_arg_str(when), format_arg_str(caller));
    }
    const int recipient_domain = get_account_domain(recipient);
    str date;
    const str text = get_file(str("email_confstat.htm"), date, recipient_domain, recipient);
    std::map<str, str> parameters;
    parameters[str("conference")] = get_account_name(cobj(call, col::cobjs::iu).to_int());
    parameters[str("participants")] = rows;
    parameters[str("user")] = str(int64_t(recipient), 0);
    parameters[str("lang")] = get_web_language(recipient);
    add_email_source_params(parameters, recipient_domain);
    parameters[str("narrow")] = str("true");
    std::map<str, str> template_headers;
    const str body = expand_email_template(text, recipient_domain, parameters, str("email_confstat.htm"),
                                           template_headers);
    email_header_list headers;
    set_email_header(str("Content-Type"), str("text/html"), headers, true);
    // A room's name is the owner's text: no line break reaches the header.
    const str title = get_html_title(body);
    str subject;
    for (int i = 0; i < title.length(); i++)
        if (title.at(i) != '\r' && title.at(i) != '\n')
            subject += title.at(i);
    set_email_header(str("Subject"), subject, headers, true);
    send_email_to_user(recipient, body, headers, {});
}

void conference_call::on_hangup()
{
    const int n = count_participants(true);
    const bool last = role == "chair" && is_last_moderator();
    const bool inside = state == "conference";
    const int log_domain = domain();
    // The exit rule that hangs up the others ends the conference with this
    // call: nobody is left whose leaving would end its recording.
    bool emptied = false;
    if (inside && n > 1) {
        const str exit_tone = tone_list(str("$m/dongding.wav"), name_file, intro());
        if (!exit_tone.is_empty())
            play_conference_announcement(port_id, conference, exit_tone);
        if (last) {
            const str rule = moderator_exit_rule();
            if (rule == "mute_all") {
                PBX_LOG_DOMAIN(fac_app, 8, log_domain, "Conference %s is configured to mute when last moderator exited",
                               format_arg_str(conference));
                conference_mute(conference, true);
            } else if (rule == "hangup_all") {
                PBX_LOG_DOMAIN(fac_app, 5, log_domain,
                               "Conference %s is configured to hang up all when the last moderator exited",
                               format_arg_str(conference));
                for (int c : conference_calls(cobj(call, col::cobjs::iu).to_int(), conference)) {
                    if (c == call)
                        continue;
                    set_call_phase(c, str());
                    hangup_call(c, 486, str("Busy Here"), false);
                    PBX_LOG_DOMAIN(fac_app, 8, log_domain,
                                   "Conference is configured to clear call %d when last moderator exited",
                                   format_arg_int(c));
                }
                emptied = true;
            }
        }
    }
    if (inside && (n <= 1 || emptied)) {
        time_ms started;
        str format_name, file;
        end_conference_recording(recording_number(conference), started, format_name, file);
        if (schedule == 0 && !file.is_empty()) {
            const int owner = cobj(call, col::cobjs::iu).to_int();
            const int call_domain = cobj(call, col::cobjs::domain).to_int();
            const int row = tbl_recs.new_row(false);
            tbl_recs.set(row, col::recs::c, file, false);
            tbl_recs.set(row, col::recs::t, format_seconds_ms(started), false);
            tbl_recs.set(row, col::recs::r,
                         format_date_yyyymmdd(int64_t(started.value / 1000), get_domain_timezone(call_domain)), false);
            tbl_recs.set(row, col::recs::f, file, false);
            tbl_recs.set(row, col::recs::D, str(int(ms_diff_seconds(time_ms::now(), started)), 0), false);
            tbl_recs.set(row, col::recs::C, format_name, false);
            tbl_recs.set(row, col::recs::a, str(owner, 0), false);
            tbl_recs.set(row, col::recs::d, str(call_domain, 0), false);
            tbl_recs.set(row, col::recs::F, get_account_name_addr(owner), false);
            tbl_recs.set(row, col::recs::T, get_account_name_addr(owner), false);
            tbl_recs.save_row(row);
        }
    }
    // The recorded names are the conference's until its last call goes: a
    // caller who gives up outside, or the last one out of the room while
    // another still records a name, leaves the others' names alone.
    if (emptied || count_participants(false) == 1)
        wipe_context_files(str("c:") + conference);
    set_call_phase(call, str());
    tell_watchers(call,
                  format("{\"action\":\"conf-remove-id\",\"id\":%j,\"from\":%j,\"to\":%j}", format_arg_int(call),
                         format_arg_str(cobj(call, col::cobjs::from)), format_arg_str(cobj(call, col::cobjs::to))),
                  true);
}

// --- The class's registry row ------------------------------------------------------

namespace {

void conference_leg_hangup(int call, int leg, int)
{
    {
        conference_call object(call, leg);
        object.on_hangup();
    }
    calls_left.insert(call);
    // The removal of the leg and of the call is the core's.
    hangup_call(call, 486, str("Busy Here"), false);
}

// A call the program ended (a keypad command or exit rule, a page or a
// command from outside) leaves the room as one whose caller hung up.
void conference_ended(int call)
{
    if (calls_left.erase(call) > 0)
        return;
    conference_call(call, 0).on_hangup();
}

void conference_playback_ended(int call)
{
    conference_call(call, 0).on_playback_end();
}

void conference_dtmf(int call, int leg, const str& key)
{
    conference_call(call, leg).on_dtmf(key);
}

void conference_timeout(int call, int leg, const str&, const str&)
{
    conference_call(call, leg).on_timeout();
}

void conference_start(int call, const call_start&)
{
    conference_call(call, 0).start();
}

}  // namespace

call_class conference_call_class()
{
    return call_class{"conference",      conference_leg_hangup, conference_playback_ended, nullptr,
                      conference_dtmf,   nullptr,               conference_timeout,        nullptr,
                      nullptr,           nullptr,               nullptr,                   conference_start,
                      conference_ended};
}
