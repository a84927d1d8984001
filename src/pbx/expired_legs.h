#pragma once
// The sweep of legs that lasted far longer than any call may last.
//
// Placeholder until it exists (SEAMS.md): no leg is removed and no report
// written; the sweeps are counted for tests.
#include <cstdint>

// Removes every over-age leg, with a report of each in the working folder.
void remove_expired_legs();

extern int64_t expired_legs_seam;
