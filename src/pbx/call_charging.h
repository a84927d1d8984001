#pragma once
// Call charging: the tick of an external leg's charge timer.
//
// Placeholder until call charging exists (SEAMS.md): nothing is charged and
// no next tick is scheduled; the ticks are counted for tests.
#include <cstdint>

#include "core/str.h"

// Charges the leg for one interval (port: the leg's "id"; debit: take the
// amount from the caller's credit) and schedules the next "tocrg" tick.
void charge_tick(int call, int leg, const str& port, int connect_charge, bool first, bool debit);

extern int64_t charge_tick_seam;
