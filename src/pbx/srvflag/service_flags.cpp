// Service-flag state, evaluation and refresh; see pbx/srvflag/service_flags.h.
#include "pbx/srvflag/service_flags.h"

#include "core/format.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/domain/change_log.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/paging/paging.h"
#include "pbx/locale/timezones.h"
#include "pbx/locale/week_schedules.h"
#include "net/connection/web_sessions.h"

namespace {

namespace sf = col::srvflags;

int flag_row(int account)
{
    return tbl_users.get(account, col::users::id).to_int();
}

str local_time_of(time_ms now, int account)
{
    return format_local_time(int64_t(now.seconds()), get_user_timezone(account));
}

}  // namespace

str weekday_column_name(int weekday)
{
    static const char* const names[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    return weekday >= 1 && weekday <= 7 ? str(names[weekday - 1]) : str();
}

str service_flag_state(int account)
{
    const str name = get_account_name(account);
    if (tbl_users.get(account, col::users::type) != "srvflags") {
        PBX_LOG_DOMAIN(fac_app, 3, get_account_domain(account), "Account %s is not a service flag",
                       format_arg_str(name));
        return str("false");
    }
    const int row = flag_row(account);
    if (tbl_srvflags.get(row, sf::mode) == "clock") {
        const bool on = evaluate_flag_schedule(local_time_of(time_ms::now(), account), account, row);
        PBX_LOG(fac_app, 7, "Service flag %s is in automatic state %s", format_arg_str(name),
                format_arg_cstr(on ? "true" : "false"));
        return str(on ? "true" : "false");
    }
    const bool on = tbl_srvflags.get(row, sf::state) == "true";
    PBX_LOG(fac_app, 7, "Service flag %s is in manual state %s", format_arg_str(name),
            format_arg_cstr(on ? "true" : "false"));
    return str(on ? "true" : "false");
}

bool evaluate_flag_schedule(const str& local_time, int account, int row)
{
    const str name = get_account_name(account);
    if (tbl_srvflags.get(row, sf::mode) != "clock") {
        const bool on = tbl_srvflags.get(row, sf::state) == "true";
        PBX_LOG(fac_app, 9, "Service flag %s: Return manual %s", format_arg_str(name),
                format_arg_cstr(on ? "true" : "false"));
        return on;
    }
    const str today = tbl_srvflags.get(row, sf::today);
    str schedule;
    if (is_holiday_now(account, local_time, tbl_srvflags.get(row, sf::holiday), today)) {
        schedule = tbl_srvflags.get(row, sf::hol);
        if (schedule.is_empty())
            PBX_LOG(fac_app, 9, "Service flag %s: No holiday schedule", format_arg_str(name));
        else
            PBX_LOG(fac_app, 9, "Service flag %s: Use holiday schedule %s", format_arg_str(name),
                    format_arg_str(schedule));
    } else {
        const int weekday = local_time.word(4, str(" ")).to_int();
        const str column = weekday_column_name(weekday);
        schedule = column.is_empty() ? str() : tbl_srvflags.get(row, column);
        if (schedule.is_empty())
            PBX_LOG(fac_app, 9, "Service flag %s: No schedule available for day %d", format_arg_str(name),
                    format_arg_int(weekday));
        else
            PBX_LOG(fac_app, 9, "Service flag %s: Use schedule %s", format_arg_str(name), format_arg_str(schedule));
    }
    const bool match = match_day_schedule(account, local_time, schedule, today);
    if (tbl_srvflags.get(row, sf::invert) == "true") {
        PBX_LOG(fac_app, 8, "Service flag %s: Return positive %s", format_arg_str(name),
                format_arg_cstr(match ? "true" : "false"));
        return match;
    }
    PBX_LOG(fac_app, 8, "Service flag %s: Return negative %s", format_arg_str(name),
            format_arg_cstr(match ? "false" : "true"));
    return !match;
}

int service_flag_delay(time_ms now)
{
    return 15 - int(now.seconds() % 15);
}

int service_flag_tick()
{
    const time_ms now = time_ms::now();
    const int delay = service_flag_delay(now);
    for (int row : tbl_srvflags.find_all(sf::mode, str("clock"))) {
        const int account =
            tbl_users.find_first_2col(col::users::id, decimal_key(row), col::users::type, str("srvflags"));
        if (account != 0)
            refresh_service_flag(now, account);
    }
    return delay;
}

void refresh_service_flag(time_ms now, int account)
{
    const int row = flag_row(account);
    const str state(evaluate_flag_schedule(local_time_of(now, account), account, row) ? "true" : "false");
    if (state == tbl_srvflags.get(row, sf::last))
        return;
    tbl_srvflags.set(row, sf::last, state, save::now_and_notify);
    if (state == tbl_srvflags.get(row, sf::state))
        return;
    tbl_srvflags.set(row, sf::state, state, save::now_and_notify);
    service_flag_changed(account, state);
}

void service_flag_changed(int account, const str& state)
{
    calculate_dialog_state(account);
    page_service_flag_audio(account, str(state == "true" ? "audio1" : "audio2"));
    apply_flag_dnd(account, state == "true");
}

void page_service_flag_audio(int account, const str& column)
{
    if (!is_srvflag(account))
        return;
    const int row = flag_row(account);
    const int paging = tbl_srvflags.get(row, sf::page).to_int();
    if (!is_hoot(paging))
        return;
    // The flag pages a group of its own domain only: a row number is all a
    // cell holds, and another tenant's group is no group of this one.
    const int domain = get_account_domain(account);
    if (get_account_domain(paging) != domain) {
        PBX_LOG_DOMAIN(fac_app, 4, domain, "Service flag %s: paging account %d is of another domain",
                       format_arg_str(get_account_name(account)), format_arg_int(paging));
        return;
    }
    const int file = tbl_srvflags.get(row, column).to_int();
    if (file <= 0 || !tbl_audiofiles.row_exists(file))
        return;
    handle_hoot_request(paging, get_account_domain(paging), get_account_name(paging),
                        tbl_audiofiles.get(file, col::audiofiles::name), false);
}

void apply_flag_dnd(int account, bool on)
{
    const int domain = get_account_domain(account);
    const str fallback = tbl_domains.get(domain, col::domains::dndflag);
    for (int ext : tbl_users.find_all_2col(col::users::domain, decimal_key(domain), col::users::type, str("extensions"))) {
        if (account_setting_view(ext, "euse") != "class")
            continue;
        str flag = get_account_setting(ext, "dndflag");
        if (flag.is_empty())
            flag = fallback;
        if (flag.is_empty() || find_account(domain, flag) != account)
            continue;
        const str wanted(on ? "true" : "false");
        if (account_setting_view(ext, "dnd") == wanted)
            continue;
        web_session session;
        session.value(str("login_name")) = get_account_name(ext);
        log_account_change(ext, session.values, format("DND %s", format_arg_cstr(on ? "on" : "off")));
        set_dnd(ext, wanted, str(), str("eot"));
    }
}
