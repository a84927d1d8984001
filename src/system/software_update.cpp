// Placeholder update; see software_update.h and SEAMS.md.
#include "system/software_update.h"

#include "core/format.h"
#include "core/log.h"

software_update_progress software_update_state;

void start_software_update(const str& url)
{
    PBX_LOG(fac_webclient, 1, "Performing software upgrade based on %s", format_arg_str(url));
    software_update_state.total = 0;
    software_update_state.done = 0;
}

bool software_update_succeeded()
{
    return software_update_state.finished && software_update_state.success;
}
