// Placeholder; see ice_restart.h and SEAMS.md.
#include "media/ice_restart.h"

int64_t ice_restarts = 0;

void reset_for_ice_restart(int)
{
    ice_restarts++;
}
