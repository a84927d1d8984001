// Placeholder; see call_charging.h and SEAMS.md.
#include "pbx/call_charging.h"

int64_t charge_tick_seam = 0;

void charge_tick(int, int, const str&, int, bool, bool)
{
    charge_tick_seam++;
}
