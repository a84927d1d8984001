// Placeholder; see co_lines.h and SEAMS.md.
#include "pbx/co_lines.h"

std::vector<int> co_line_releases_seam;

void release_co_line(int leg_row)
{
    co_line_releases_seam.push_back(leg_row);
}

void check_co_lines()
{
}
