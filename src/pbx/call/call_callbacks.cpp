// Call-object callbacks; see call_callbacks.h.
//
// The list owns its entries (std::list keeps each entry, and so its armed
// timer, at one address for its life); two indexes point into it: serial
// to entry, and call to its entries by serial, which is scheduling order.
#include "pbx/call/call_callbacks.h"

#include <climits>
#include <iterator>
#include <list>
#include <map>
#include <unordered_map>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/timer.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/billing/call_charging.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_rows.h"
#include "system/resource_usage.h"

namespace {

struct call_callback {
    int32_t serial = 0;
    int32_t call = 0;
    int32_t leg = 0;
    str name;
    str argument;
    bool survive = false;
    timeout timer;
};

using callback_list = std::list<call_callback>;

struct callback_store {
    callback_list entries;
    std::unordered_map<int32_t, callback_list::iterator> by_serial;
    std::unordered_map<int32_t, std::map<int32_t, callback_list::iterator>> by_call;
    int32_t next_serial = 0;
};

callback_store& store()
{
    static callback_store s;
    return s;
}

void erase_entry(callback_list::iterator entry)
{
    callback_store& s = store();
    s.by_serial.erase(entry->serial);
    auto calls = s.by_call.find(entry->call);
    if (calls != s.by_call.end()) {
        calls->second.erase(entry->serial);
        if (calls->second.empty())
            s.by_call.erase(calls);
    }
    s.entries.erase(entry);  // disarms its timer
}

// Removes the entries of the call that match; leg < 0 matches any leg.
template <class match_fn>
void remove_matching(int call, match_fn matches)
{
    callback_store& s = store();
    auto calls = s.by_call.find(call);
    if (calls == s.by_call.end())
        return;
    std::vector<callback_list::iterator> doomed;
    for (auto& [serial, entry] : calls->second)
        if (matches(*entry))
            doomed.push_back(entry);
    for (callback_list::iterator entry : doomed)
        erase_entry(entry);
}

void add_entry(int call, int leg, int delay_ms, const str& name, const str& argument, bool survive)
{
    callback_store& s = store();
    call_callback& entry = s.entries.emplace_back();
    entry.serial = s.next_serial++;
    entry.call = call;
    entry.leg = leg;
    entry.name = name;
    entry.argument = argument;
    entry.survive = survive;
    const callback_list::iterator position = std::prev(s.entries.end());
    s.by_serial[entry.serial] = position;
    s.by_call[call][entry.serial] = position;
    entry.timer.callback(job_queue, ms_to_ns(delay_ms), callback_argument(run_call_callback, int(entry.serial)));
}

}  // namespace

void schedule_call_callback(int call, int delay_ms, const str& name, const str& argument, bool survive)
{
    cancel_call_callback(call, name);
    add_entry(call, 0, delay_ms, name, argument, survive);
}

int seconds_as_delay_ms(int64_t seconds)
{
    return seconds > INT_MAX / 1000 ? INT_MAX : int(seconds * 1000);
}

void schedule_leg_callback(int call, int leg, int delay_ms, const str& name, const str& argument, bool survive)
{
    remove_matching(call, [&](const call_callback& e) { return !e.survive && e.leg == leg && e.name == name; });
    // A surviving entry (the charge timer) is re-armed, not added again:
    // otherwise every tick of a long call would leave one more spent entry.
    if (survive) {
        callback_store& s = store();
        auto calls = s.by_call.find(call);
        if (calls != s.by_call.end()) {
            for (auto& [serial, entry] : calls->second) {
                if (entry->survive && entry->leg == leg && entry->name == name) {
                    entry->argument = argument;
                    entry->timer.callback(job_queue, ms_to_ns(delay_ms),
                                          callback_argument(run_call_callback, int(entry->serial)));
                    return;
                }
            }
        }
    }
    add_entry(call, leg, delay_ms, name, argument, survive);
}

void cancel_call_callback(int call, const str& name)
{
    remove_matching(call, [&](const call_callback& e) { return !e.survive && e.name == name; });
}

void cancel_call_callbacks(int call, bool also_surviving)
{
    remove_matching(call, [&](const call_callback& e) { return also_surviving || !e.survive; });
}

bool has_call_callback(int call, const str& name)
{
    callback_store& s = store();
    auto calls = s.by_call.find(call);
    if (calls == s.by_call.end())
        return false;
    for (auto& [serial, entry] : calls->second)
        if (entry->name == name)
            return true;
    return false;
}

void clear_call_callbacks()
{
    callback_store& s = store();
    s.by_serial.clear();
    s.by_call.clear();
    s.entries.clear();
    clear_hangup_timeouts();
}

void run_call_callback(int serial)
{
    callback_store& s = store();
    auto found = s.by_serial.find(serial);
    if (found == s.by_serial.end() || !call_exists(found->second->call)) {
        // An entry whose call is gone can never run: it goes with its
        // timer instead of waiting for a finish that already happened.
        if (found != s.by_serial.end() && !found->second->survive)
            erase_entry(found->second);
        PBX_LOG(fac_general, 2, "Call object callback %d could not be executed", format_arg_int(serial));
        return;
    }
    const call_callback& entry = *found->second;
    const int call = entry.call;
    const int leg = entry.leg;
    const str name = entry.name;
    const str argument = entry.argument;
    if (!entry.survive)
        erase_entry(found->second);
    resource_usage_scope scope("Call object timeout",
                              format("Call %d: Call object timeout on leg %d: %s %s", format_arg_int(call),
                                     format_arg_int(leg), format_arg_str(name), format_arg_str(argument)));
    handle_call_timeout(call, leg, name, argument);
}

void handle_call_timeout(int call, int leg, const str& name, const str& argument)
{
    if (name == "tocrg") {
        charge_tick(call, leg, tbl_legs.get(leg, col::legs::id), 0, false, argument == "true");
        return;
    }
    const str type = tbl_cobjs.get(call, col::cobjs::type);
    const int domain = tbl_cobjs.cell(call, col::cobjs::domain).to_int();
    PBX_LOG_DOMAIN(fac_general, 9, domain, "Call %d: Timeout type=%s arg1=%s arg2=%s", format_arg_int(call),
                   format_arg_str(type), format_arg_str(name), format_arg_str(argument));
    call_object_timeout(call, leg, name, argument);
}

str get_call_timer_stats()
{
    return format("{\"hangup_timeouts\":%d,\"obj_callbacks\":%d}", format_arg_int(hangup_timeout_count()),
                  format_arg_int(int(store().entries.size())));
}

int call_callback_count()
{
    return int(store().entries.size());
}
