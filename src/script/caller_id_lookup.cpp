// The caller-ID lookup; see caller_id_lookup.h.
//
// The waiting events are kept here by lookup id, which the completion
// function carries as its bound number; a completion of an id no longer
// kept does nothing.
#include "script/caller_id_lookup.h"

#include <map>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "pbx/account/account_names.h"
#include "pbx/caller/caller_lookup.h"
#include "script/script_calls.h"
#include "script/script_engine.h"
#include "script/script_natives.h"

namespace {

struct waiting_lookup {
    str event;
    time_ns since;
};

constexpr int64_t lookup_lifetime_ns = int64_t{300} * 1000000000;

std::map<int64_t, waiting_lookup>& waiting()
{
    static std::map<int64_t, waiting_lookup> lookups;
    return lookups;
}
int64_t next_lookup = 0;

void forget_stale(time_ns now)
{
    for (auto it = waiting().begin(); it != waiting().end();)
        it = ns_diff(now, it->second.since) > lookup_lifetime_ns ? waiting().erase(it) : std::next(it);
}

int lookup_completed(duk_context* ctx)
{
    const int64_t id = int64_t(native_bound_value(ctx));
    std::vector<script_value> args;
    if (!read_native_arguments(ctx, args))
        return 0;
    const auto found = waiting().find(id);
    if (found == waiting().end())
        return 0;
    const str event = found->second.event;
    waiting().erase(found);
    static const script_value nothing;
    const script_value& result = args.empty() ? nothing : args[0];
    script_incoming_call(event, int(result.member("score").as_number()), str(),
                         result.member("from-display").as_text(), result.member("from-number").as_text(),
                         result.member("to-display").as_text(), result.member("to-number").as_text(),
                         result.member("melody").as_text());
    return 0;
}

// A fresh heap holds no completion of the old one: every call that waited
// for its look-up goes on as one the script did not take.
void continue_waiting()
{
    const std::map<int64_t, waiting_lookup> calls = std::move(waiting());
    waiting().clear();
    for (const auto& [id, lookup] : calls)
        script_incoming_call(lookup.event, 0, str(), str(), str(), str(), str(), str());
}

const bool renewal_registered = (on_script_heap_renewed(continue_waiting), true);

} // namespace

bool js_lookup_caller_id(int domain, const str& event, const str& provider, const str& request_uri,
                         const str& from_display, const str& ani, const str& to_display, const str& did)
{
    const time_ns now = monotonic_now();
    forget_stale(now);
    if (int(waiting().size()) >= script_max_pending)
        return false;
    const int64_t id = ++next_lookup;
    waiting()[id] = waiting_lookup{event, now};
    script_value request = script_value::object();
    request.set("domain", get_domain_name(domain))
        .set("provider", provider)
        .set("uri", request_uri)
        .set("from-display", from_display)
        .set("ani", ani)
        .set("to-display", to_display)
        .set("did", did);
    const script_result r = run_script_entry(
        entry_lookup_caller_id, {request, script_value::native(lookup_completed, 1, double(id))}, {ani});
    // A completion that already ran took the call, whatever came after it.
    if (r.ok() || waiting().count(id) == 0)
        return true;
    waiting().erase(id);
    return false;
}
