#include "pbx/registrar/registration_history.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/mail/event_email.h"
#include "system/settings_table.h"

namespace {

// Control thread only (ctrl_run_mutex); lost at restart on purpose: the
// history answers "lately", not "ever".
std::map<int, std::vector<registration_history_entry>> reg_histories;

str entry_json(const registration_history_entry& e)
{
    return format("{\"time\":%d,\"registered\":%j,\"ua\":%j,\"adr\":%j,\"contact\":%j,\"registrations\":%d}",
                  format_arg_uint64(e.time), format_arg_bool(e.registered), format_arg_str(e.user_agent),
                  format_arg_str(e.adr), format_arg_str(e.contact), format_arg_int(e.registrations));
}

str entries_json(const std::vector<registration_history_entry>& list)
{
    str out("[");
    for (size_t i = 0; i < list.size(); i++) {
        if (i > 0)
            out += ",";
        out += entry_json(list[i]);
    }
    out += "]";
    return out;
}

// Seconds from then to now; an entry stamped after now (the wall clock went
// back) counts as just now rather than as a huge unsigned age.
int64_t age(uint64_t now, uint64_t then) { return now > then ? int64_t(now - then) : 0; }

// Drops short outages and one that began less than gap seconds ago.
void apply_gap(std::vector<registration_history_entry>& v, int64_t gap, uint64_t now)
{
    if (gap <= 0 || v.empty())
        return;
    std::vector<bool> drop(v.size(), false);
    bool any = false;
    for (size_t j = 1; j < v.size(); j++) {
        if (v[j - 1].registrations == 0 && v[j].registrations > 0 && age(v[j].time, v[j - 1].time) < gap) {
            drop[j - 1] = drop[j] = true;
            any = true;
        }
    }
    if (v.back().registrations == 0 && age(now, v.back().time) < gap) {
        drop.back() = true;
        any = true;
    }
    if (!any)
        return;
    std::vector<registration_history_entry> kept;
    for (size_t j = 0; j < v.size(); j++)
        if (!drop[j])
            kept.push_back(v[j]);
    v.swap(kept);
}

struct summary {
    bool registered = false;
    int64_t total = 0;
    int64_t percent = 0;
};

summary summarize(int account, int64_t window, int64_t gap, uint64_t now)
{
    // A copy, and no entry made for an account without history: a report
    // must not grow the map.
    std::vector<registration_history_entry> v;
    const auto it = reg_histories.find(account);
    if (it != reg_histories.end())
        v = it->second;
    if (window == 0 && !v.empty())
        window = age(now, v.front().time);
    apply_gap(v, gap, now);
    summary s;
    if (window <= 0) {
        // No span to measure (no history, or it began this second): say
        // what the latest entry says rather than divide by zero.
        s.registered = !v.empty() && v.back().registrations > 0;
        s.percent = s.registered ? 100 : 0;
        return s;
    }
    int64_t total = 0;
    for (size_t j = 1; j < v.size(); j++)
        if (v[j - 1].registrations > 0)
            total += std::min(age(now, v[j - 1].time), window) - std::min(age(now, v[j].time), window);
    if (!v.empty() && v.back().registrations > 0)
        total += std::min(age(now, v.back().time), window);
    s.registered = total >= window;
    s.total = total;
    s.percent = (total * 100 + 50) / window;
    return s;
}

str summary_json(const summary& s)
{
    return format("{\"registered\":%j,\"total\":%d,\"percent\":%d}", format_arg_bool(s.registered),
                  format_arg_int64(s.total), format_arg_int64(s.percent));
}

}  // namespace

void notify_registration_change(int account, const str& text)
{
    if (!is_extension(account))
        return;
    const str how = get_account_setting(account, "log_register");
    if (!how.is_empty() && how.length() <= 2 && how.is_digits()) {
        const int level = int(how.to_int());
        PBX_LOG_DOMAIN(fac_register, level, get_account_domain(account), "%s", format_arg_str(text));
        return;
    }
    if (how == "email_admin" || how == "email_both") {
        // send_event_email honours email_regstatus and the hourly limit.
        send_event_email(get_account_domain(account), setting::email_regstatus,
                         format("Registration status changed for %s", format_arg_str(get_account_address(account))),
                         text, str());
    }
    if (how == "email_user" || how == "email_both")
        send_extension_status(account, true, true);
}

void add_registration_history(int account, time_ms when, bool registered, const str& user_agent, const str& adr,
                              const str& contact, int registrations)
{
    std::vector<registration_history_entry>& list = reg_histories[account];
    if (list.size() > size_t(registration_history_keep))
        list.erase(list.begin(), list.end() - registration_history_keep);
    registration_history_entry e;
    e.time = when.seconds();
    e.registered = registered;
    e.user_agent = user_agent;
    e.adr = adr;
    e.contact = contact;
    e.registrations = registrations;
    list.push_back(e);
}

void write_registration_history_json_at(str& out, int account, int64_t window, int64_t gap, const str& mode,
                                        uint64_t now)
{
    if (mode == "summary") {
        out = summary_json(summarize(account, window, gap, now));
        return;
    }
    std::vector<registration_history_entry> v;
    const auto it = reg_histories.find(account);
    if (it != reg_histories.end())
        v = it->second;
    if (mode == "raw") {
        out = entries_json(v);
        return;
    }
    if (window == 0 && !v.empty())
        window = age(now, v.front().time);
    apply_gap(v, gap, now);
    std::vector<registration_history_entry> recent;
    for (const registration_history_entry& e : v)
        if (age(now, e.time) <= window)
            recent.push_back(e);
    out = entries_json(recent);
}

void write_registration_history_json(str& out, int account, int64_t window, int64_t gap, const str& mode)
{
    write_registration_history_json_at(out, account, window, gap, mode, time_ms::now().seconds());
}

void write_registration_summary_json_at(str& out, const std::set<int>& accounts, int64_t window, int64_t gap,
                                        uint64_t now)
{
    bool all = true;
    str members;
    for (int account : accounts) {  // std::set: ascending ids
        const summary s = summarize(account, window, gap, now);
        all = all && s.registered;
        if (!members.is_empty())
            members += ",";
        members += format("%j:%s", format_arg_str(get_account_name(account)), format_arg_str(summary_json(s)));
    }
    out = format("{\"registered\":%j,\"extensions\":{%s}}", format_arg_bool(all), format_arg_str(members));
}

void write_registration_summary_json(str& out, const std::set<int>& accounts, int64_t window, int64_t gap)
{
    write_registration_summary_json_at(out, accounts, window, gap, time_ms::now().seconds());
}

void clear_registration_histories() { reg_histories.clear(); }

size_t registration_history_accounts() { return reg_histories.size(); }
