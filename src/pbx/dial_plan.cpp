// Placeholder; see dial_plan.h and SEAMS.md.
#include "pbx/dial_plan.h"

void load_area_code_table(const str&)
{
}

void load_rates()
{
}
