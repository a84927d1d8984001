// Placeholder; see provisioning.h and SEAMS.md.
#include "services/provisioning.h"

void load_ringtone_descriptions(const str&)
{
}

void load_dialplan_descriptions(const str&)
{
}
