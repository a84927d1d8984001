#pragma once
// CO lines: the shared outside lines that legs hold.
//
// Placeholder until CO lines exist (SEAMS.md): no leg holds a line, so
// there is nothing to free or check; the releases are kept for tests.
#include <vector>

// Frees the CO line that the leg of that row number held (called after the
// rows of "legs" are gone, with the row numbers taken before).
void release_co_line(int leg_row);
// The busy check of the CO lines (keep-alive job).
void check_co_lines();

extern std::vector<int> co_line_releases_seam;  // leg rows, in order
