// Placeholder; see locale.h and SEAMS.md.
#include "pbx/locale.h"

void load_timezones()
{
}
