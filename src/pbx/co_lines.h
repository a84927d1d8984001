#pragma once
// CO lines: the shared outside lines that legs hold.
//
// Placeholder until the call processing core exists (SEAMS.md): no leg holds
// a line, so there is nothing to free or check.

// Frees the CO line that the leg of that row number held (called after the
// rows of "legs" are gone, with the row numbers taken before).
void release_co_line(int leg_row);
// The busy check of the CO lines (keep-alive job).
void check_co_lines();
