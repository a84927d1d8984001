#include "services/provisioning.h"

#include "net/web_files.h"
#include "pbx/phone_dial_plans.h"
#include "sip/pattern.h"

// Placeholder until the ring-tone table is filled; see SEAMS.md.
void load_ringtone_descriptions(const str&)
{
}

std::map<int, std::set<str>> pnp_mwi_notify;

size_t mwi_notify_table_size()
{
    return pnp_mwi_notify.size();
}

bool is_mwi_notify_user_agent(int domain, const str& user_agent)
{
    auto found = pnp_mwi_notify.find(domain);
    if (found == pnp_mwi_notify.end())
        found = pnp_mwi_notify.find(0);
    if (found == pnp_mwi_notify.end())
        return false;
    for (const str& pattern : found->second) {
        if (!pattern_find(user_agent, pattern, true).is_empty())
            return true;
    }
    return false;
}

void load_dialplan_descriptions(const str& file_name)
{
    load_dialplans(get_file(file_name));
}
