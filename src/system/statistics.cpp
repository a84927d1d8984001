// Placeholder; see statistics.h and SEAMS.md.
#include "system/statistics.h"

void read_stats_json()
{
}

void add_max_calls_global(time_ns, int, int)
{
}

void add_max_calls_domain(time_ns, int, int, int)
{
}

void add_max_calls_account(time_ns, int)
{
}

void add_max_calls_trunk(time_ns, int)
{
}
