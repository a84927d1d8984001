// The wake-up list and the calls it places; see pbx/caller/wakeup.h.
#include "pbx/caller/wakeup.h"

#include "core/format.h"
#include "core/log.h"
#include "core/log_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_call.h"
#include "pbx/caller/wakeup_notice.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/locale/locale.h"
#include "pbx/locale/timezones.h"
#include "system/resource_usage.h"
#include "net/dictionary.h"

namespace {

std::multimap<time_ms, wakeup_element>& elements()
{
    static std::multimap<time_ms, wakeup_element> list;
    return list;
}

// Minutes from the local time to the daily time, 0 to 1439.
int minutes_until(const str& time, int hours, int minutes)
{
    const int colon = time.find_char(':');
    const str hour_text = colon < 0 ? time : time.left(colon);
    const str minute_text = colon < 0 ? str() : time.substr_from(colon + 1);
    int m = (hour_text.to_int() * 60 + minute_text.to_int()) - (hours * 60 + minutes);
    if (m < 0)
        m += 1440;
    return m;
}

// When the daily time next comes in the zone, from now (whose local time
// is local): the minutes ahead on the wall clock, moved by the change of
// the zone's offset between now and then, so that on the night daylight
// time begins or ends the room is called at the time it asked for, not an
// hour off. A time the clock skips that night stays the minutes ahead.
time_ms daily_due(time_ms now, const local_time& local, const str& time, const str& zone)
{
    const time_ms ahead(now.value + uint64_t(minutes_until(time, local.hours, local.minutes)) * 60000);
    const int64_t shift = int64_t(local.offset) - get_localtime3(int64_t(ahead.seconds()), zone).offset;
    if (shift == 0 || int64_t(ahead.value) + shift * 1000 < int64_t(now.value))
        return ahead;
    const time_ms moved(uint64_t(int64_t(ahead.value) + shift * 1000));
    const local_time at = get_localtime3(int64_t(moved.seconds()), zone);
    return minutes_until(time, at.hours, at.minutes) == 0 ? moved : ahead;
}

str number_name_addr(const str& number, int domain)
{
    return format("\"%s\" <sip:%s@%s>", format_arg_str(number), format_arg_str(number),
                  format_arg_str(get_domain_name(domain)));
}

void fire(const wakeup_element& e)
{
    const int domain = get_account_domain(e.account);
    const str address = get_account_address(e.account);
    if (e.kind == "wakeup") {
        // Every write of a wake-up time keeps the cell and the list in step;
        // a cell emptied beside the list (the room reset at check-out, the
        // account deleted) leaves an element that must call nobody, least of
        // all the room's next guest.
        if (get_account_setting(e.account, col::extensions::wakeup).is_empty()) {
            PBX_LOG_DOMAIN(fac_app, 5, domain, "Wakeup call for %s dropped: no wake-up time is set any more",
                           format_arg_str(address));
            return;
        }
        PBX_LOG_DOMAIN(fac_app, 5, domain, "Wakeup call for %s", format_arg_str(address));
        const str display = translate_text(str("g"), str("wakeup"), get_web_language(e.account));
        const str other = format("\"%s\" <sip:wakeup@%s>", format_arg_str(display),
                                 format_arg_str(get_domain_name(domain)));
        caller_call* call = caller_call::create(e.account, get_account_name_addr(e.account), other, new_call_id());
        bool rung = false;
        if (call) {
            const str name = get_account_name(e.account);
            rung = call->start_wakeup(name, name, 60);
            delete call;
        }
        set_account_setting(e.account, str("wakeup"), str());
        // A room whose phone could not even ring (unplugged, no free line)
        // is a guest nobody wakes: the desk hears of it as of a call the
        // room did not answer.
        if (!rung) {
            PBX_LOG_DOMAIN(fac_app, 4, domain, "Wakeup call for %s could not ring the room", format_arg_str(address));
            send_wakeup_failure_notice_for(e.account, str("error"));
        }
        return;
    }
    if (e.kind == "callback" || e.kind == "cell_callback") {
        const str number = normalize_dialed_number(domain, e.value1);
        PBX_LOG_DOMAIN(fac_app, 5, domain, "Callback call for %s to %s", format_arg_str(address),
                       format_arg_str(number));
        caller_call* call = caller_call::create(e.account, get_account_name_addr(e.account),
                                                number_name_addr(number, domain), new_call_id());
        if (!call)
            return;
        if (e.kind == "callback")
            call->start_cb(number, e.value2, e.account, 20);
        else
            call->start_ccb(number, e.value2, e.account, 20);
        delete call;
        return;
    }
    if (e.kind == "conf_join") {
        const str number = normalize_dialed_number(domain, e.value1);
        PBX_LOG_DOMAIN(fac_app, 5, domain, "Conference: %s (%s) calling %s",
                       format_arg_str(tbl_schedules.get(e.value2.to_int(), col::schedules::name)),
                       format_arg_str(address), format_arg_str(number));
        caller_call* call = caller_call::create(e.account, number_name_addr(number, domain),
                                                get_account_name_addr(e.account), new_call_id());
        if (!call)
            return;
        call->start_jc(number, get_account_name(e.account), e.value2.to_int(), 30);
        delete call;
        return;
    }
    PBX_LOG(fac_app, 5, "Wakeup element of unknown kind %s dropped", format_arg_str(e.kind));
}

}  // namespace

const std::multimap<time_ms, wakeup_element>& wakeup_list()
{
    return elements();
}

void clear_wakeup_list()
{
    elements().clear();
}

void add_wakeup_element(time_ms due, int account, const str& kind, const str& value1, const str& value2)
{
    // A multimap keeps equal keys in the order of insertion.
    elements().emplace(due, wakeup_element{account, kind, value1, value2});
    process_wakeup_elements();
}

void remove_wakeup_elements(int account, const str& kind, int reference)
{
    const str wanted(reference, 0);
    for (auto it = elements().begin(); it != elements().end();) {
        const wakeup_element& e = it->second;
        if (e.account != account || e.kind != kind) {
            ++it;
            continue;
        }
        if (reference == 0) {
            elements().erase(it);
            return;
        }
        if (e.value2 == wanted)
            it = elements().erase(it);
        else
            ++it;
    }
}

void process_wakeup_elements()
{
    resource_usage_scope scope("Process wakeup elements");
    if (elements().empty())
        return;
    const time_ms now = time_ms::now();
    for (int fired = 0; fired < 10 && !elements().empty(); fired++) {
        const auto first = elements().begin();
        if (first->first > now)
            break;
        // Out of the list before the call starts: what the call adds or
        // removes sees a list without it.
        const wakeup_element e = first->second;
        elements().erase(first);
        fire(e);
    }
}

void load_wakeup_elements()
{
    for (auto it = elements().begin(); it != elements().end();)
        if (it->second.kind == "wakeup")
            it = elements().erase(it);
        else
            ++it;
    const time_ms now = time_ms::now();
    std::map<str, local_time> zones;
    for (int account : tbl_users.find_all(col::users::type, str("extensions"))) {
        const str stored = get_account_setting(account, "wakeup");
        if (stored.is_empty())
            continue;
        // Read as every write reads it: the hotel's own form ("0730") is
        // 7:30 here too, not hour 730.
        const str time = normalize_wakeup_time(stored);
        if (time.is_empty()) {
            PBX_LOG_DOMAIN(fac_app, 4, get_account_domain(account), "Wakeup time %s of %s is no time of day",
                           format_arg_str(log_outside_text(stored)), format_arg_str(get_account_address(account)));
            continue;
        }
        const str zone = get_account_timezone(account);
        auto found = zones.find(zone);
        if (found == zones.end())
            found = zones.emplace(zone, get_localtime3(int64_t(now.seconds()), zone)).first;
        add_wakeup_element(daily_due(now, found->second, time, zone), account, str("wakeup"), str(), str());
    }
}

time_ms next_daily_time(const str& time, const str& zone)
{
    const time_ms now = time_ms::now();
    return daily_due(now, get_localtime3(int64_t(now.seconds()), zone), time, zone);
}
