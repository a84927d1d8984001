// The "blf" member of the memory report: the sizes of presence's maps.
#include "core/format.h"
#include "pbx/buttons/button_profiles.h"
#include "pbx/buttons/phone_buttons.h"
#include "pbx/presence/dialog_states.h"
#include "pbx/presence/pickup_groups.h"
#include "pbx/presence/web_presence.h"

str presence_map_sizes()
{
    // The phones' own key lists are not reported; the model defaults are
    // counted by domains.
    const struct {
        const char* name;
        size_t count;
    } maps[] = {
        {"dialog_states", dialog_states.size()},
        {"old_assignments", old_assignments.size()},
        {"old_defaults", old_defaults.size()},
        {"old_profiles", old_profiles.size()},
        {"userCallSubscription", user_call_subscriptions.size()},
        {"domainCallSubscription", domain_call_subscriptions.size()},
        {"systemCallSubscription", system_call_subscriptions.size()},
        {"blf_sockets", blf_sockets.size()},
        {"mwi_sockets", mwi_sockets.size()},
        {"dnd_sockets", dnd_sockets.size()},
        {"button_template_map", button_template_map.size()},
        {"pickup_groups", pickup_groups.size()},
        {"pickup_states", pickup_states.size()},
        {"model_defaults", model_defaults.size()},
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
