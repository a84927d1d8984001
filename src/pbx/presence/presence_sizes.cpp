// The "blf" member of the memory report: the sizes of presence's maps.
#include "core/format.h"
#include "pbx/presence/dialog_states.h"
#include "pbx/presence/pickup_groups.h"
#include "pbx/presence/web_presence.h"

str presence_map_sizes()
{
    // The former button lists, the template key lists and the model
    // defaults belong to the phone buttons, which keep none yet: they are
    // empty, and an empty map is left out.
    const struct {
        const char* name;
        size_t count;
    } maps[] = {
        {"dialog_states", dialog_states.size()},
        {"userCallSubscription", user_call_subscriptions.size()},
        {"domainCallSubscription", domain_call_subscriptions.size()},
        {"systemCallSubscription", system_call_subscriptions.size()},
        {"blf_sockets", blf_sockets.size()},
        {"mwi_sockets", mwi_sockets.size()},
        {"dnd_sockets", dnd_sockets.size()},
        {"pickup_groups", pickup_groups.size()},
        {"pickup_states", pickup_states.size()},
    };
    str members;
    for (const auto& m : maps) {
        if (m.count == 0)
            continue;
        if (!members.is_empty())
            members.append(",");
        members.append(format("\"%s\":%d", format_arg_cstr(m.name), format_arg_size(m.count)));
    }
    return format("{%s}", format_arg_str(members));
}
