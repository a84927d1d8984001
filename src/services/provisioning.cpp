#include "services/provisioning.h"

#include "net/web_files.h"
#include "pbx/phone_dial_plans.h"

// Placeholder until the ring-tone table is filled; see SEAMS.md.
void load_ringtone_descriptions(const str&)
{
}

size_t mwi_notify_table_size()
{
    return 0;
}

void load_dialplan_descriptions(const str& file_name)
{
    load_dialplans(get_file(file_name));
}
