// The service-flag call and its phone menu; see srvflag_call.h.
#include "pbx/srvflag/srvflag_call.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/call/call_phases.h"
#include "pbx/call/call_rows.h"
#include "pbx/phrases/voice_phrases.h"
#include "pbx/srvflag/service_flags.h"
#include "pbx/starcode/starcode_pins.h"
#include "pbx/locale/timezones.h"
#include "pbx/locale/week_schedules.h"
#include "server/leg_state.h"
#include "system/dial_pattern.h"

namespace {

namespace cob = col::cobjs;
namespace sf = col::srvflags;

const int timer_ms = 60000;

str local_now(int flag)
{
    return format_local_time(int64_t(time_ms::now().seconds()), get_user_timezone(flag));
}

}  // namespace

bool is_complete_time_entry(const str& digits, bool ended)
{
    const int n = digits.length();
    if (n < 3 || n > 4)
        return false;
    const unsigned char tens = digits.at(n - 2);
    if (tens < '0' || tens > '5')
        return false;
    if (n == 4) {
        const int hours = digits.left(2).to_int();
        return hours >= 0 && hours <= 23;
    }
    if (ended)
        return true;
    const unsigned char first = digits.at(0);
    return first != '0' && first != '1' && first != '2';
}

srvflag_call::srvflag_call(int call_row, int leg_row) : call(call_row), leg(leg_row)
{
    if (leg == 0)
        leg = tbl_cobjs.get(call, cob::leg).to_int();
    leg_call_id = tbl_legs.get(leg, col::legs::id);
    flag = tbl_cobjs.get(call, cob::iu).to_int();
    state = read_state = tbl_cobjs.get(call, cob::is);
    prompts = read_prompts = tbl_cobjs.get(call, cob::if_);
    digits = read_digits = tbl_cobjs.get(call, cob::i1);
    flag_row = tbl_users.get(flag, col::users::id).to_int();
}

srvflag_call::~srvflag_call()
{
    if (!tbl_cobjs.row_exists(call))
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
    write(cob::i1, digits, read_digits);
    if (changed)
        tbl_cobjs.save_row(call, true);
}

bool may_use_service_flag(int flag, int extension)
{
    const str list = get_account_setting(flag, "allow_ext");
    if (list == "**")
        return true;
    if (list.is_empty() || extension == 0)
        return false;
    const str use = get_account_setting(extension, "euse");
    if (use == "hotel" || use == "resident")
        return false;
    const str name = get_account_name(extension);
    for (const str& item : str_split(list, ' '))
        if (!item.is_empty() && match_dial_pattern(name, item))
            return true;
    return false;
}

bool srvflag_call::is_caller_allowed() const
{
    return may_use_service_flag(flag, tbl_legs.get(leg, col::legs::ext).to_int());
}

void srvflag_call::start()
{
    set_call_phase(call, str());
    disconnect_other_legs(call, leg, 486, str("Busy Here"));
    set_call_state(call, str("connected"));
    digits = str();
    starcode_pins_forget(call);
    cancel_call_callbacks(call, false);
    schedule_call_callback(call, timer_ms, str("true"), str(), false);
    if (is_caller_allowed())
        on_authorized();
    else
        state = str(tbl_srvflags.get(flag_row, sf::pin).is_empty() ? "invalid" : "pin");
    set_call_phase(call, str("dw"));
    prompts = state_prompts();
    play_prompts();
}

void srvflag_call::on_authorized()
{
    if (tbl_srvflags.get(flag_row, sf::mode) == "clock") {
        state = str("menu");
        return;
    }
    const bool on = tbl_srvflags.get(flag_row, sf::state) != "true";
    tbl_srvflags.set(flag_row, sf::state, str(on ? "true" : "false"), save::now_and_notify);
    state = str(on ? "on" : "off");
    page_service_flag_audio(flag, str(on ? "audio1" : "audio2"));
    apply_flag_dnd(flag, on);
}

str srvflag_call::state_prompts() const
{
    if (state == "invalid")
        return str("$a/ex_permission.wav");
    if (state == "pin")
        return str("$a/ex_enter_access_code.wav space50 $a/ex_enter_access_code.wav space50");
    if (state == "wrong")
        return str("$a/ex_wrong_pin_try_again.wav space20");
    if (state == "menu") {
        str list("$a/ex_set_end_of_day.wav $a/bi_press_1.wav space5 $a/ex_set_start_of_day.wav $a/bi_press_2.wav "
                 "space5 ");
        const bool holiday = is_holiday_now(flag, local_now(flag), tbl_srvflags.get(flag_row, sf::holiday),
                                            tbl_srvflags.get(flag_row, sf::today));
        list += str(holiday ? "$a/ex_holiday_turn_off.wav $a/bi_press_3.wav space20"
                            : "$a/ex_holiday_turn_on.wav $a/bi_press_4.wav space20");
        return list;
    }
    if (state == "holiday_on")
        return str("$a/ex_holiday_is_on.wav space50");
    if (state == "holiday_off")
        return str("$a/ex_holiday_is_off.wav space50");
    if (state == "eod1" || state == "sod1")
        return str("$a/ex_enter_time.wav space50");
    if (state == "sod2" || state == "eod2") {
        str list(state == "sod2" ? "$a/ex_sod_set_to.wav" : "$a/ex_eod_set_to.wav");
        const str spoken = say_time(digits, tbl_cobjs.get(call, cob::lang));
        if (!spoken.is_empty())
            list += str(" ") + spoken;
        list += str(" space50");
        return list;
    }
    const str sound = tbl_srvflags.get(flag_row, sf::sound);
    const bool on = state == "on";
    if (sound == "night")
        return str(on ? "$a/bi_night_on.wav" : "$a/bi_night_off.wav");
    if (sound == "service")
        return str(on ? "$a/bi_active.wav" : "$a/bi_inactive.wav");
    return str(on ? "$m/bi_gong1.wav" : "$m/bi_gong2.wav");
}

bool srvflag_call::play_prompts()
{
    if (prompts.is_empty())
        return false;
    set_leg_dialog_state(leg, {.port = leg_call_id, .play_list = prompts, .report_end = true, .code = 200,
                               .reason = str("Ok")});
    return true;
}

void srvflag_call::stop_prompts()
{
    set_leg_dialog_state(leg, {.port = leg_call_id, .code = 200, .reason = str("Ok")});
}

void srvflag_call::set_state(const str& new_state)
{
    state = new_state;
    prompts = state_prompts();
    play_prompts();
}

void srvflag_call::time_key(const str& key)
{
    if (digits.is_empty())
        stop_prompts();
    const unsigned char k = key.at(0);
    if (k == '*')
        digits = str();
    else if (k >= '0' && k <= '9')
        digits += key;
    if (!is_complete_time_entry(digits, k == '#'))
        return;
    const str time = digits.length() == 3 ? digits.left(1) + str(":") + digits.substr_from(1)
                                          : digits.left(2) + str(":") + digits.substr(2, 2);
    digits = time;
    const str local = local_now(flag);
    const str column = weekday_column_name(local.word(4, str(" ")).to_int());
    const str schedule = column.is_empty() ? str() : tbl_srvflags.get(flag_row, column);
    const int domain = get_account_domain(flag);
    const bool start_of_day = state == "sod1";
    PBX_LOG_DOMAIN(fac_app, 3, domain, start_of_day ? "Start of day has been set to %s" : "End of day has been set to %s",
                   format_arg_str(time));
    const str moved = start_of_day ? set_schedule_start(schedule, time) : set_schedule_end(schedule, time);
    tbl_srvflags.set(flag_row, sf::today, format("%s %s", format_arg_str(flag_today_text(flag)), format_arg_str(moved)),
                     save::now_and_notify);
    set_state(str(start_of_day ? "sod2" : "eod2"));
}

void srvflag_call::on_dtmf(const str& key)
{
    if (key.length() != 1)
        return;
    cancel_call_callback(call, str("true"));
    schedule_call_callback(call, timer_ms, str("true"), str(), false);
    const int domain = get_account_domain(flag);
    if (state == "pin") {
        if (starcode_pin_length(call) == 0)
            stop_prompts();
        // The flag's access code is its own: compared in memory, counted
        // toward the flag's lock.
        const str code = tbl_srvflags.get(flag_row, sf::pin);
        switch (starcode_pin_key_against(call, flag, code, char(key.at(0)))) {
        case starcode_pin_result::incomplete: return;
        case starcode_pin_result::right:
            on_authorized();
            prompts = state_prompts();
            play_prompts();
            return;
        case starcode_pin_result::wrong:
            digits = str();
            set_state(str("wrong"));
            return;
        default: PBX_LOG(fac_app, 2, "Call %d: unknown PIN result", format_arg_int(call)); return;
        }
    }
    if (state == "wrong") {
        stop_prompts();
        starcode_pins_forget(call);
        state = str("pin");
        if (starcode_pin_key_against(call, flag, tbl_srvflags.get(flag_row, sf::pin), char(key.at(0))) ==
            starcode_pin_result::right) {
            on_authorized();
            prompts = state_prompts();
            play_prompts();
        }
        return;
    }
    if (state == "menu") {
        const unsigned char k = key.at(0);
        if (k == '1' || k == '2') {
            digits = str();
            set_state(str(k == '1' ? "eod1" : "sod1"));
        } else if (k == '3' || k == '4') {
            const bool on = k == '4';
            PBX_LOG_DOMAIN(fac_app, 3, domain, on ? "Holiday has been turned on" : "Holiday has been turned off");
            tbl_srvflags.set(flag_row, sf::today,
                             format(on ? "%s true" : "%s false", format_arg_str(flag_today_text(flag))), save::now_and_notify);
            set_state(str(on ? "holiday_on" : "holiday_off"));
        }
        return;
    }
    if (state == "holiday_on" || state == "holiday_off") {
        set_state(str("menu"));
        return;
    }
    if (state == "sod1" || state == "eod1")
        time_key(key);
}

void srvflag_call::on_eof()
{
    if (state == "wrong") {
        set_state(str("pin"));
        return;
    }
    if (state == "menu" || state == "sod1" || state == "eod1") {
        set_state(str(state));
        return;
    }
    starcode_pins_forget(call);
    hangup_call(call, 486, str("Busy Here"), false);
}

void srvflag_call::on_timeout()
{
    starcode_pins_forget(call);
    hangup_call(call, 486, str("Busy Here"), false);
}

str flag_today_text(int flag)
{
    const str local = local_now(flag);
    return format("%s %s %s", format_arg_str(local.word(0, str(" "))), format_arg_str(local.word(1, str(" "))),
                  format_arg_str(local.word(2, str(" "))));
}

str set_schedule_start(const str& schedule, const str& start)
{
    if (schedule.is_empty())
        return format("%s-24:00", format_arg_str(start));
    str_vector ranges = str_split(schedule, ' ');
    const str_vector parts = str_split(ranges[0], '-');
    ranges[0] = parts.size() == 2 ? format("%s-%s", format_arg_str(start), format_arg_str(parts[1]))
                                  : format("%s-", format_arg_str(start));
    return str_join(ranges, ' ');
}

str set_schedule_end(const str& schedule, const str& end)
{
    if (schedule.is_empty())
        return format("00:00-%s", format_arg_str(end));
    str_vector ranges = str_split(schedule, ' ');
    str& last = ranges[ranges.size() - 1];
    const str_vector parts = str_split(last, '-');
    last = parts.size() == 2 ? format("%s-%s", format_arg_str(parts[0]), format_arg_str(end))
                             : format("00:00-%s", format_arg_str(end));
    return str_join(ranges, ' ');
}

bool is_account_in_list(int account, const str& list, bool fallback)
{
    if (list.is_empty())
        return fallback;
    if (list == "*")
        return true;
    const str name = get_account_name(account);
    for (const str& item : str_split(list, ' ')) {
        if (item.is_empty())
            continue;
        if (item == "*")
            return true;
        const int dash = item.find_char('-');
        if (dash > 0) {
            const str low = item.left(dash);
            const str high = item.substr_from(dash + 1);
            if (low.is_integer() && high.is_integer() && name.is_integer()) {
                const int64_t n = name.to_int64();
                if (n >= low.to_int64() && n <= high.to_int64())
                    return true;
                continue;
            }
        }
        if (match_dial_pattern(name, item))
            return true;
    }
    return false;
}
