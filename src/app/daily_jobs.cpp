#include "app/daily_jobs.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/never_destroyed.h"
#include "core/text_util.h"
#include "core/timer.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_phones.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/mail/cdr_report_email.h"
#include "pbx/domain/change_log.h"
#include "pbx/mail/event_email.h"
#include "pbx/notify/domain_notices.h"
#include "pbx/locale/timezones.h"
#include "script/acme.h"
#include "script/acme_names.h"
#include "server/srv_bridge.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

struct daily_timers {
    timeout quarter_hour;
    std::map<int, timeout> domain_runs;      // emptied at every quarter-hour run
    std::map<int, int64_t> last_runs;        // domain to the seconds of its previous run
    timeout system_acme;
    std::map<int, timeout> domain_acme;
};
never_destroyed<daily_timers> timers_storage;
daily_timers& timers = timers_storage.value;

int64_t (*daily_clock)() = nullptr;

// The domains' runs of a quarter-hour job start a second after it and must
// all end inside the midnight window (until 00:10:59, so some 590 seconds
// after the job at 00:01) and before the next job empties the pending
// ones: one domain a second would lose every domain past the six
// hundredth. They are spread over at most this many seconds, several
// domains to a second once there are more domains than seconds.
constexpr int midnight_spread_seconds = 300;

int64_t now_seconds()
{
    return daily_clock ? daily_clock() : int64_t(time_ms::now().seconds());
}

int minute_of_day(int64_t t, const str& zone)
{
    const local_time lt = get_localtime3(t, zone);
    return lt.hours * 60 + lt.minutes;
}

// The latest minute of the day that the local clock has shown on t's local
// date up to t. On the night the clock goes back (the end of daylight
// time) it shows an hour again: those minutes were already shown, and the
// reports of their times already went out.
int shown_minute_of_day(int64_t t, const str& zone)
{
    const local_time now = get_localtime3(t, zone);
    const int minute = now.hours * 60 + now.minutes;
    int year = 0, month = 0, day = 0;
    int64_t before = int64_t(get_local_date(t, zone, year, month, day).seconds());
    const int start_offset = get_localtime3(before, zone).offset;
    if (now.offset >= start_offset)
        return minute;
    // The clock went back once today: find its last second before that.
    int64_t after = t;
    while (after - before > 1) {
        const int64_t middle = before + (after - before) / 2;
        if (get_localtime3(middle, zone).offset < start_offset)
            after = middle;
        else
            before = middle;
    }
    return std::max(minute, minute_of_day(before, zone));
}

// The local date of t as yyyymmdd.
int64_t local_date_number(int64_t t, const str& zone)
{
    const local_time lt = get_localtime3(t, zone);
    return int64_t(lt.year) * 10000 + lt.month * 100 + lt.day;
}

bool ends_with_nocase(const str& text, const char* suffix)
{
    const str s(suffix);
    return text.length() >= s.length() && text.substr_from(text.length() - s.length()).equals_nocase(s);
}

// Minute of the day of a schedule time: "8", "8:30", "8pm", "12am", "7p".
int schedule_minute(const str& time)
{
    const int colon = time.find(str(":"));
    int hour = (colon < 0 ? time : time.substr(0, colon)).to_int();
    const int minute = colon < 0 ? 0 : time.substr_from(colon + 1).to_int();
    if (ends_with_nocase(time, "pm") || ends_with_nocase(time, "p")) {
        if (hour <= 11)
            hour += 12;
    } else if ((ends_with_nocase(time, "am") || ends_with_nocase(time, "a")) && hour == 12) {
        hour = 0;
    }
    return hour * 60 + minute;
}

const char* const weekday_names[7][2] = {{"sun", "sunday"},   {"mon", "monday"}, {"tue", "tuesday"},
                                         {"wed", "wednesday"}, {"thu", "thursday"}, {"fri", "friday"},
                                         {"sat", "saturday"}};

// The day number of the day before t's local day: the length of the month
// that ended when t is the 1st.
int previous_day_number(int64_t t, const str& zone)
{
    int year = 0, month = 0, day = 0;
    const time_ms start = get_local_date(t, zone, year, month, day);
    return get_localtime3(int64_t(start.seconds()) - 1, zone).day;
}

bool is_true(const str& value)
{
    return value == "true";
}

// The extensions' "users" rows of the domain, with their extension rows.
std::vector<std::pair<int, int>> domain_extensions(int domain)
{
    std::vector<std::pair<int, int>> out;
    for (int account : tbl_users.find_all_2col(col::users::domain, str(domain, 0), col::users::type, str("extensions")))
        out.emplace_back(account, tbl_users.get(account, col::users::id).to_int());
    return out;
}

const std::map<str, str> no_session;

void reset_dnd(int domain)
{
    resource_usage_scope scope("Domain reset DND");
    for (const auto& [account, ext] : domain_extensions(domain)) {
        if (tbl_extensions.get(ext, col::extensions::euse) == val::euse_class ||
            !is_true(tbl_extensions.get(ext, col::extensions::dnd)))
            continue;
        log_account_change(account, no_session, str("Automatic reset of DND at midnight"));
        set_dnd_on_off(account, str("false"));
    }
}

void reset_hot_desking(int domain)
{
    resource_usage_scope scope("Domain reset hot desking");
    for (const auto& [account, ext] : domain_extensions(domain)) {
        if (tbl_extensions.get(ext, col::extensions::cfr).is_empty())
            continue;
        log_account_change(account, no_session, str("Automatic reset of hot desking at midnight"));
        tbl_extensions.set(ext, col::extensions::cfr, str(), save::now_and_notify);
    }
}

void reset_block_cid(int domain)
{
    resource_usage_scope scope("Domain reset block caller-ID");
    for (const auto& [account, ext] : domain_extensions(domain)) {
        if (!is_true(tbl_extensions.get(ext, col::extensions::block_cid)))
            continue;
        log_account_change(account, no_session, str("Automatic reset of caller ID blocking at midnight"));
        tbl_extensions.set(ext, col::extensions::block_cid, str("false"), save::now_and_notify);
        send_extension_status(account, true, false);
    }
}

void reboot_phones(int domain)
{
    resource_usage_scope scope("Domain reboot phones");
    for (const auto& [account, ext] : domain_extensions(domain))
        reboot_account_phones(account);
}

// Classroom phones go to do-not-disturb unless their flag is a service flag
// of the domain.
void classroom_dnd(int domain)
{
    for (int ext : tbl_extensions.find_all(col::extensions::euse, val::euse_class)) {
        const int account = tbl_users.find_first_2col(col::users::id, str(ext, 0), col::users::type, str("extensions"));
        if (account == 0 || tbl_users.get(account, col::users::domain).to_int() != domain)
            continue;
        str flag = tbl_extensions.get(ext, col::extensions::dndflag);
        if (flag.is_empty())
            flag = tbl_domains.get(domain, col::domains::dndflag);
        if (!flag.is_empty()) {
            const int flag_account = find_account(domain, flag);
            if (flag_account != 0 && tbl_users.get(flag_account, col::users::type) == "srvflags")
                continue;
        }
        if (!is_true(tbl_extensions.get(ext, col::extensions::dnd)))
            set_dnd_on_off(account, str("true"));
    }
}

void queue_logout(int domain)
{
    const bool domain_default = is_true(tbl_domains.get(domain, col::domains::midnight_logout));
    for (int queue : tbl_users.find_all_2col(col::users::domain, str(domain, 0), col::users::type, str("acds"))) {
        if (is_account_disabled(queue))
            continue;
        const str own = tbl_acds.get(tbl_users.get(queue, col::users::id).to_int(), col::acds::midnight_logout);
        if (!(is_true(own) || (own.is_empty() && domain_default)))
            continue;
        str names;
        for (int agent : acd_all_agents(domain, queue)) {
            if (!acd_agent_logged_in(agent, queue))
                continue;
            acd_agent_logout(agent, queue, false);
            if (!names.is_empty())
                names.append_char(' ');
            names.append(get_account_name(agent));
        }
        if (!names.is_empty())
            PBX_LOG_DOMAIN(fac_app, 6, domain, "Agents %s automatically logged out from %s", format_arg_str(names),
                           format_arg_str(get_account_name(queue)));
    }
}

void domain_midnight_steps(int domain)
{
    const str addresses = ctrl_read_registry(setting::hosted_email_address);
    if (!addresses.is_empty()) {
        resource_usage_scope scope("Send domain status email");
        send_domain_status_email(domain, addresses);
    }
    if (is_true(tbl_domains.get(domain, col::domains::reset_dnd)))
        reset_dnd(domain);
    if (is_true(tbl_domains.get(domain, col::domains::reset_hot)))
        reset_hot_desking(domain);
    if (is_true(tbl_domains.get(domain, col::domains::reset_block_cid)))
        reset_block_cid(domain);
    if (is_true(tbl_domains.get(domain, col::domains::reboot_phones)))
        reboot_phones(domain);
    classroom_dnd(domain);
    queue_logout(domain);
    domain_acme_refresh(domain);
}

void send_due_reports(int domain, int64_t now, int64_t last, const str& zone)
{
    const str domain_to = tbl_domains.get(domain, col::domains::email_cdr);
    const str domain_form = tbl_domains.get(domain, col::domains::cdr_as_att);
    if (!domain_to.is_empty()) {
        int days = 1, minute = 0;
        str period;
        // A report of midnight, or of a time of the day before, covers the
        // day that ended.
        if (cdr_report_due(domain, tbl_domains.get(domain, col::domains::cdr_time), now, last, zone, days, minute, period))
            send_cdr_report_email(domain, domain_to, days, domain_form, minute <= 0 ? 43200 : 0);
    }
    for (int account : tbl_users.find_all(col::users::domain, str(domain, 0))) {
        const str to = tbl_users.get(account, col::users::email_cdr);
        if (to.is_empty())
            continue;
        const str account_zone =
            tbl_users.get(account, col::users::type) == "extensions" ? get_account_timezone(account) : zone;
        int days = 1, minute = 0;
        str period;
        if (!cdr_report_due(domain, tbl_users.get(account, col::users::cdr_time), now, last, account_zone, days, minute,
                            period))
            continue;
        PBX_LOG(fac_app, 5, "Sending midnight email for %s", format_arg_str(get_account_name(account)));
        str form = tbl_users.get(account, col::users::cdr_as_att);
        if (form.is_empty())
            form = domain_form;
        send_account_cdr_email(domain, account, to, days, period, form);
    }
}

}  // namespace

void set_daily_jobs_clock(int64_t (*clock)())
{
    daily_clock = clock;
}

int midnight_run_delay(int index, int count)
{
    const int per_second = count <= midnight_spread_seconds
                               ? 1
                               : (count + midnight_spread_seconds - 1) / midnight_spread_seconds;
    return 1 + index / per_second;
}

std::vector<std::pair<int, int>> pending_midnight_runs()
{
    std::vector<std::pair<int, int>> out;
    for (const auto& [domain, timer] : timers.domain_runs)
        if (timer.is_armed())
            out.emplace_back(domain, int(timer.seconds_left()));
    return out;
}

bool fire_midnight_run(int domain)
{
    auto it = timers.domain_runs.find(domain);
    if (it == timers.domain_runs.end() || !it->second.is_armed())
        return false;
    callback_argument work = it->second.work;
    it->second.clear();
    work.invoke();
    return true;
}

void reset_daily_jobs()
{
    timers.quarter_hour.clear();
    timers.domain_runs.clear();
    timers.last_runs.clear();
    timers.system_acme.clear();
    timers.domain_acme.clear();
}

bool is_near_midnight(int64_t t, const str& zone)
{
    // Measured from the change of the local date rather than read off the
    // clock face: on a day whose clock goes from 0:00 straight to 1:00 the
    // face never shows 0:05, and on one that goes back from 1:00 to 0:00 it
    // shows it twice. On every other day this is 23:56:00 to 00:10:59.
    const int64_t today = local_date_number(t, zone);
    return local_date_number(t - 660, zone) != today || local_date_number(t + 240, zone) != today;
}

namespace {

// The first entry of the schedule whose time of day t is in (from, to] and
// whose period holds on the local date of at.
bool first_due_entry(const str& text, int from, int to, int64_t at, const str& zone, int& days, int& minute,
                     str& period)
{
    const local_time today = get_localtime3(at, zone);
    for (const str& entry : str_split(text, ' ')) {
        if (entry.is_empty())
            continue;
        const int slash = entry.find(str("/"));
        const int t = schedule_minute(slash < 0 ? entry : entry.substr(0, slash));
        const str kind = slash < 0 ? str("day") : entry.substr_from(slash + 1).to_lower();
        if (!(from < t && t <= to))
            continue;
        if (kind == "month" || kind == "quarter") {
            if (today.day != 1)
                continue;
            if (kind == "quarter" && today.month % 3 != 1)
                continue;
            days = previous_day_number(at, zone);
            period = kind;
        } else if (kind == "day") {
            days = 1;
            period = kind;
        } else {
            const bool sunday_week = kind == "week" && today.wday == 0;
            const bool named = today.wday >= 0 && today.wday < 7 &&
                               (kind == weekday_names[today.wday][0] || kind == weekday_names[today.wday][1]);
            if (!sunday_week && !named)
                continue;
            days = 7;
            period = str("week");
        }
        minute = t;
        return true;
    }
    return false;
}

}  // namespace

bool cdr_report_due(int, const str& schedule, int64_t now, int64_t last, const str& zone, int& days, int& minute,
                    str& period)
{
    if (last == 0)
        return false;
    // Read as the minutes the clock has shown that day, which only grow
    // within a day: a time of the hour shown twice is due once.
    const int from = shown_minute_of_day(last, zone);
    const int to = shown_minute_of_day(now, zone);
    const str text = schedule.is_empty() ? str("0:00") : schedule;
    if (from <= to)
        return first_due_entry(text, from, to, now, zone, days, minute, period);
    // Midnight was passed: the times since midnight, then those of the day
    // before that came after its last run (23:50 between runs at 23:46 and
    // 0:01), which no run of that day reached.
    if (first_due_entry(text, -1, to, now, zone, days, minute, period))
        return true;
    if (!first_due_entry(text, from, 24 * 60 - 1, last, zone, days, minute, period))
        return false;
    minute -= 24 * 60;
    return true;
}

int midnight_job_delay(int64_t t)
{
    const local_time lt = get_localtime3(t, str("GMT"));
    const int delay = 960 - (lt.minutes % 15) * 60 - lt.seconds;
    return delay < 60 ? 60 : delay;
}

void schedule_midnight_job()
{
    timers.quarter_hour.callback(job_queue, seconds_to_ns(midnight_job_delay(now_seconds())),
                                 callback_argument(execute_midnight_events));
}

void execute_midnight_events()
{
    ctrl_run_mutex.must_own("execute_midnight_events", 1);
    resource_usage_scope scope("Execute midnight events");
    const int64_t now = now_seconds();
    if (is_near_midnight(now, get_system_timezone())) {
        if (ctrl_read_registry(setting::reboot_event) == "wait")
            ctrl_write_registry(setting::reboot_event, str("next"), true);
        system_acme_refresh();
    }
    timers.domain_runs.clear();
    const int count = tbl_domains.row_count();
    int index = 0;
    for (int domain = tbl_domains.first(); domain != 0; domain = tbl_domains.next(domain), index++)
        timers.domain_runs[domain].callback(job_queue, seconds_to_ns(midnight_run_delay(index, count)),
                                            callback_argument(domain_midnight_events, domain));
    nastel_flush();
    schedule_midnight_job();
}

void domain_midnight_events(int domain)
{
    ctrl_run_mutex.must_own("domain_midnight_events", 1);
    if (!tbl_domains.row_exists(domain))
        return;
    resource_usage_scope scope("Domain midnight events");
    const int64_t now = now_seconds();
    const str zone = get_domain_timezone(domain);
    if (is_near_midnight(now, zone))
        domain_midnight_steps(domain);
    int64_t& stored = timers.last_runs[domain];
    const int64_t last = stored;
    stored = now;
    send_due_reports(domain, now, last, zone);
}

void system_acme_refresh()
{
    resource_usage_scope scope("ACME refresh");
    const str names = ctrl_read_registry(setting::sys_adr);
    if (!names.is_empty())
        acme_refresh_names(str_split(names, ' '));
}

void domain_acme_refresh(int domain)
{
    resource_usage_scope scope("Domain ACME refresh");
    if (tbl_domain_alias.find_first(col::domain_alias::domain, str(domain, 0)) != 0)
        acme_refresh_domain(domain);
}

void start_maintenance_timers()
{
    schedule_midnight_job();
    timers.system_acme.callback(job_queue, seconds_to_ns(60), callback_argument(system_acme_refresh));
    int k = 61;
    for (int domain = tbl_domains.first(); domain != 0; domain = tbl_domains.next(domain), k++)
        timers.domain_acme[domain].callback(job_queue, seconds_to_ns(k), callback_argument(domain_acme_refresh, domain));
}
