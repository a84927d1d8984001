#pragma once
// Parking a call in an orbit.
//
// Placeholder until call parking exists (SEAMS.md): nothing is parked; the
// requests are kept for tests. Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// Turns the call of the parked leg into an "orbit" call with music on hold;
// parking: the leg that asked.
void park_call_in_orbit(int domain, int account, int call, int parked_leg, int parking_leg, int orbit, int flag);

extern std::vector<str> call_park_seam;  // "<call> <parked leg> <parking leg> <orbit>"
