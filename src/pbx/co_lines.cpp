// Placeholder; see co_lines.h and SEAMS.md.
#include "pbx/co_lines.h"

void release_co_line(int)
{
}

void check_co_lines()
{
}
