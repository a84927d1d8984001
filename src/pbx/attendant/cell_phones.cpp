// Cell phones of extensions: when they may ring, who owns a number, and an
// owner calling in from one.
//
// A caller ID proves nothing: a call from an owner's cell phone is called
// back, or handed to the domain's cell-phone menu, which asks for the
// owner's PIN before the caller may act as the extension. The caller's leg
// is never marked as the extension's here.
#include "pbx/attendant/cell_phones.h"
#include "pbx/attendant/handler_prompts.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "core/text_util.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/call/call_rows.h"
#include "pbx/locale/locale.h"
#include "pbx/leg/ringing_seams.h"
#include "pbx/srvflag/service_flags.h"
#include "pbx/locale/timezones.h"
#include "pbx/caller/wakeup.h"
#include "pbx/locale/week_schedules.h"
#include "server/leg_state.h"
#include "system/dial_pattern.h"

#define HANDLER_LOG(level, ...) \
    PBX_LOG_DOMAIN(fac_app, (level), domain, "%s", format_arg_str(log_text(format(__VA_ARGS__))))

namespace {

int find_owner_of(int domain, const str& number)
{
    for (int row : tbl_cells.find_all(col::cells::number, number)) {
        const int user = tbl_cells.get(row, col::cells::user).to_int();
        if (user > 0 && get_account_domain(user) == domain)
            return user;
    }
    return 0;
}

void log_time_rule(int account, const char* rule, bool allowed)
{
    const int domain = get_account_domain(account);
    PBX_LOG_DOMAIN(fac_app, 7, domain, "%s: %s extension %s %s", format_arg_cstr(rule),
                   format_arg_cstr(allowed ? "Calling" : "Not calling"), format_arg_str(get_account_name(account)),
                   format_arg_cstr(allowed ? "during working hours" : "outside working hours"));
}

}  // namespace

bool matches_any_pattern(const str& number, const str& list)
{
    for (const str& pattern : str_split_list(list, ' '))
        if (match_dial_pattern(number, pattern))
            return true;
    return false;
}

bool is_cell_phone_allowed(int account, const str& caller_number)
{
    if (account_setting_view(account, col::extensions::disable_cell) == "true")
        return false;
    if (matches_any_pattern(caller_number, account_setting_view(account, col::extensions::cell_always)))
        return true;
    if (matches_any_pattern(caller_number, account_setting_view(account, col::extensions::cell_never)))
        return false;
    return true;
}

bool is_cell_phone_time_allowed(int account) { return is_cell_phone_time_allowed_at(account, time_seconds()); }

bool is_cell_phone_time_allowed_at(int account, int64_t now_seconds)
{
    const int row = tbl_users.get(account, col::users::id).to_int();
    str rule = tbl_extensions.get(row, col::extensions::cell_night);
    // The extension's hours count only with its own rule.
    table* hours = &tbl_extensions;
    int hours_row = row;
    if (rule.is_empty()) {
        hours_row = get_account_domain(account);
        hours = &tbl_domains;
        rule = tbl_domains.get(hours_row, col::domains::cell_night);
    }
    if (rule == "specify") {
        const week_texts week = {
            hours->get(hours_row, str_constant<"hours_sun">()), hours->get(hours_row, str_constant<"hours_mon">()),
            hours->get(hours_row, str_constant<"hours_tue">()), hours->get(hours_row, str_constant<"hours_wed">()),
            hours->get(hours_row, str_constant<"hours_thu">()), hours->get(hours_row, str_constant<"hours_fri">()),
            hours->get(hours_row, str_constant<"hours_sat">()),
        };
        const str local = format_local_time(now_seconds, get_account_timezone(account));
        const bool allowed =
            match_week_schedule(account, local, hours->get(hours_row, str_constant<"hours_holiday">()), week, str(), false);
        log_time_rule(account, "Specify hours", allowed);
        return allowed;
    }
    const str flag_id = rule.left(1) == "-" ? rule.substr_from(1) : rule;
    if (!flag_id.is_empty() && flag_id.is_digits()) {
        const str state = service_flag_state(flag_id.to_int());
        const bool inverted = rule.left(1) == "-";
        const bool allowed = inverted ? state == "false" : state == "true";
        log_time_rule(account, inverted ? "Using inverted flag" : "Using flag", allowed);
        return allowed;
    }
    PBX_LOG_DOMAIN(fac_app, 7, get_account_domain(account), "Always: Calling extension %s during working hours",
                   format_arg_str(get_account_name(account)));
    return true;
}

int find_cell_phone_owner(int domain, const str& number)
{
    if (number.is_empty())
        return 0;
    if (const int owner = find_owner_of(domain, number); owner > 0)
        return owner;
    if (tbl_domains.get(domain, col::domains::seven_digits) == "true")
        return find_owner_of(domain, number.right(7));
    return 0;
}

bool call_handler::check_cell_phone_caller()
{
    if (!tbl_legs.get(leg, col::legs::ext).is_empty())
        return false;
    const str number = get_call_caller_number(call, domain);
    if (number.is_empty())
        return false;
    const int owner = find_cell_phone_owner(domain, number);
    if (owner == 0)
        return false;
    account = owner;
    if (account_setting_view(owner, col::extensions::mb_pin).is_empty()) {
        HANDLER_LOG(5, "Received call from user %s from cell phone without PIN code",
                    format_arg_str(get_account_address(owner)));
        return false;
    }
    if (tbl_cobjs.get(call, col::cobjs::lang).is_empty())
        tbl_cobjs.set(call, col::cobjs::lang, get_web_language(owner), save::now_and_notify);

    if (account_setting_view(owner, col::extensions::cell_callback) == "true") {
        add_wakeup_element(time_ms(time_ms::now().value + 10000), owner, str_constant<"cell_callback">(), number, str());
        set_call_state(call, str_constant<"alerting">());
        const int caller_leg = tbl_cobjs.get(call, col::cobjs::leg).to_int();
        const int code = get_ringing_response_code(caller_leg);
        set_leg_dialog_state(caller_leg, {.port = tbl_legs.get(caller_leg, col::legs::id),
                                          .play_list = str_constant<"$a/ex_hangup.wav space10 $a/mb_callback_number.wav">(),
                                          .loop = true, .code = code,
                                          .reason = code == 180 ? str_constant<"Ringing">() : str_constant<"Session Progress">()});
        return true;
    }

    if (account_setting_view(owner, col::extensions::no_vpa) == "true" ||
        (attendant > 0 && tbl_attendants.get(attendant, col::attendants::att_vpa) == "false")) {
        HANDLER_LOG(7, "Received call from cell phone %s, but VPA is turned off for extension %s",
                    format_arg_str(number), format_arg_str(get_account_address(owner)));
        return false;
    }
    const str menu_code = tbl_domains.get(domain, col::domains::code_cm);
    if (menu_code.is_empty()) {
        // Without the menu nothing would ask for the PIN: the caller stays
        // an ordinary caller.
        HANDLER_LOG(7, "Received call from cell phone %s of extension %s, no cell phone menu to check the PIN",
                    format_arg_str(number), format_arg_str(get_account_address(owner)));
        return false;
    }
    schedule_hangup_timer();
    set_call_state(call, str_constant<"connected">());
    HANDLER_LOG(7, "Received call from cell phone %s, extension %s", format_arg_str(number),
                format_arg_str(get_account_address(owner)));
    set_call_type(call, owner, str_constant<"starcode">(), 0);
    // The caller ID proves nothing: the menu asks for the PIN first.
    process_star_code(call, menu_code, false);
    tbl_cobjs.set(call, col::cobjs::i3, str(user, 0), save::now_and_notify);
    call = 0;
    return true;
}
