// Placeholder; see expired_legs.h and SEAMS.md.
#include "pbx/expired_legs.h"

int64_t expired_legs_seam = 0;

void remove_expired_legs()
{
    expired_legs_seam++;
}
