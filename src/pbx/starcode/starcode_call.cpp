// The star-code call object: loading and writing back its row, the entry
// of a dialled code, state changes, prompt playback and hang-up; see
// starcode_call.h.
#include "pbx/starcode/starcode_call.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/recent_list.h"
#include "core/time_text.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_recording.h"
#include "pbx/call/call_rows.h"
#include "pbx/mailbox/mailbox_call.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/starcode/starcode_pins.h"
#include "server/leg_state.h"
#include "server/recording_commands.h"

namespace {

namespace cob = col::cobjs;

// States that wait for keys: their prompt is replayed until 20 seconds
// have passed since they were entered.
bool is_waiting_state(const str& state)
{
    for (const char* s : {"cfr1", "cfr2", "wkw", "pin", "ie", "pe", "cleanup", "cmd", "cmt", "cblist", "cmbc", "re",
                          "ob"})
        if (state == s)
            return true;
    return false;
}

// The state that follows when the prompts of the state end; null for none.
const char* follow_up(const str& state)
{
    static const char* const pairs[][2] = {{"cfr6", "cfr2"},  {"cfae", "cfae1"}, {"cfbe", "cfbe1"}, {"cfne", "cfne1"},
                                           {"cfaa", "cfaa1"}, {"prerec", "record"}, {"wrongpin", "pin"},
                                           {"cmbs", "cmbc"},  {"cmbf", "cmd"},   {"rb", "cm"}};
    for (const auto& p : pairs)
        if (state == p[0])
            return p[1];
    return nullptr;
}

}  // namespace

starcode_call::starcode_call(int row) : call(row), loaded_call(row)
{
    leg = tbl_cobjs.get(call, cob::leg).to_int();
    user = tbl_cobjs.get(call, cob::iu).to_int();
    domain = tbl_cobjs.get(call, cob::domain).to_int();
    state = read_state = tbl_cobjs.get(call, cob::is);
    prompts = read_prompts = tbl_cobjs.get(call, cob::if_);
    input = read_input = tbl_cobjs.get(call, cob::i1);
    value2 = read_value2 = tbl_cobjs.get(call, cob::i2);
    value3 = read_value3 = tbl_cobjs.get(call, cob::i3);
    entered = read_entered = tbl_cobjs.get(call, cob::i4);
    flag5 = read_flag5 = tbl_cobjs.get(call, cob::i5);
}

starcode_call::~starcode_call()
{
    if (call == 0 || !tbl_cobjs.row_exists(call))
        return;
    bool changed = false;
    auto write = [&](const str& column, const str& now, const str& before) {
        if (now == before)
            return;
        tbl_cobjs.set(call, column, now, save::later);
        changed = true;
    };
    write(cob::is, state, read_state);
    write(cob::if_, prompts, read_prompts);
    write(cob::i1, input, read_input);
    write(cob::i2, value2, read_value2);
    write(cob::i3, value3, read_value3);
    write(cob::i4, entered, read_entered);
    write(cob::i5, flag5, read_flag5);
    if (changed)
        tbl_cobjs.save_row(call, true);
}

str starcode_call::language() const
{
    return tbl_cobjs.get(loaded_call, cob::lang);
}

int64_t starcode_call::seconds_in_state() const
{
    const int dot = entered.find_char('.');
    const int64_t since = (dot < 0 ? entered : entered.left(dot)).to_int64();
    return int64_t(time_ms::now().seconds()) - since;
}

void starcode_call::process(const str& dialled, bool pin_checked)
{
    PBX_LOG_DOMAIN(fac_app, 5, domain, "Process star code %s", format_arg_str(dialled));
    set_call_phase(call, str());
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
    set_call_state(call, str("connected"));
    input = value2 = value3 = flag5 = str();
    entered = format_seconds_ms(time_ms::now());
    state = recognize_star_code(*this, dialled, pin_checked);
    if (call == 0)
        return;
    const str first = state.word(0, str(" "));
    if (first == "mailbox") {
        const int row = call;
        set_call_type(row, user, str("mailbox"), 0);
        set_call_diversion(row, user, str("unconditional"));
        detach();
        mailbox_call(row, leg).start(false, 0);
        return;
    }
    if (first == "readvm") {
        const int row = call;
        set_call_type(row, user, str("mailbox"), 0);
        detach();
        mailbox_call(row, leg).start_with_message(input);
        return;
    }
    prompts = state_prompts();
    play_next_prompt();
}

void starcode_call::set_state(const str& new_state)
{
    set_call_phase(call, str(new_state == "prerec" || new_state == "deleted" ? "dw" : "dt"));
    if (new_state != state)
        entered = format_seconds_ms(time_ms::now());
    const str old = state;
    state = new_state;
    if (new_state == "record") {
        start_recording();
        return;
    }
    if (new_state == "cmbc") {
        // The menu's own code again: its state and prompts replace "cmbc".
        process(tbl_domains.get(domain, col::domains::code_cm), true);
        return;
    }
    if (old == "record")
        set_call_recording(port_reference{tbl_legs.get(leg, col::legs::id), str()}, str("prompt"), str(), str(), false,
                           str());
    prompts = state_prompts();
    if (!prompts.is_empty())
        play_next_prompt();
}

bool starcode_call::play_next_prompt()
{
    if (prompts.is_empty())
        return false;
    const str list = prompts.trim(str(" \t\r\n"));
    const str item = list.word(0, str(" "));
    prompts = list.words_from(1, str(" ")).trim(str(" \t\r\n"));
    if (item.is_empty())
        return false;
    // Comfort noise repeats until a key ends it and reports no end.
    const bool noise = item == "$m/noise.wav";
    set_leg_dialog_state(leg, {.port = tbl_legs.get(leg, col::legs::id), .play_list = item, .loop = noise,
                               .report_end = !noise, .code = 200, .reason = str("Ok")});
    return true;
}

void starcode_call::on_eof()
{
    if (play_next_prompt())
        return;
    if (is_waiting_state(state)) {
        if (seconds_in_state() > 20)
            hangup();
        else
            set_state(str(state));
        return;
    }
    if (state == "cm") {
        const int parked = tbl_cobjs.count_2col(cob::type, str("orbit"), cob::ia, decimal_key(user));
        if (parked == 0 && seconds_in_state() > 20)
            hangup();
        else
            set_state(str("cm"));
        return;
    }
    if (const char* next = follow_up(state)) {
        set_state(str(next));
        return;
    }
    if (state == "rec_play2")
        mark_recording(true);
    if (state == "rec_play1" || state == "rec_play2" || state == "rec_play3") {
        set_state(step_recording(-1));
        return;
    }
    if (state == "tap" || state == "echo")
        return;
    if (state == "review_rec1" || state == "review_rec2") {
        set_state(str("review_rec1"));
        return;
    }
    hangup();
}

void starcode_call::answer()
{
    prompts = str();
    set_leg_dialog_state(leg, {.port = tbl_legs.get(leg, col::legs::id), .code = 200, .reason = str("Ok")});
}

void starcode_call::hangup()
{
    if (call != 0)
        hangup_call(call, 486, str("Busy Here"), false);
}

void starcode_call::on_hangup(int hung_leg, int primary_leg)
{
    if (hung_leg != primary_leg && tbl_cobjs.get(call, cob::state) != "connected")
        return;
    const str ext = tbl_legs.get(leg, col::legs::ext);
    if (!ext.is_empty() && !tbl_legs.get(leg, col::legs::trunk).is_empty()) {
        // A user who came in over a trunk leaves no parked calls behind.
        for (int row : tbl_cobjs.find_all_2col(cob::ia, ext, cob::type, str("orbit"))) {
            if (row == call)
                continue;
            PBX_LOG_DOMAIN(fac_app, 5, domain, "starcode cobj %d: hangup cobj %d too", format_arg_int(call),
                           format_arg_int(row));
            hangup_call(row, 486, str("Busy Here"), false);
        }
    }
    starcode_pins_forget(call);
    hangup_call(call, 486, str("Busy Here"), false);
}

void process_star_code(int call, const str& code, bool pin_checked)
{
    keep_recent(ringing_seams.star_codes);
    ringing_seams.star_codes.push_back(format("%d %s", format_arg_int(call), format_arg_str(code)));
    starcode_call(call).process(code, pin_checked);
}
