// Placeholder; see statistics.h and SEAMS.md.
#include "system/statistics.h"

void read_stats_json()
{
}
