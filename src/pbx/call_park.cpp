// Placeholder; see call_park.h and SEAMS.md.
#include "pbx/call_park.h"

#include "core/format.h"

std::vector<str> call_park_seam;

void park_call_in_orbit(int, int, int call, int parked_leg, int parking_leg, int orbit, int)
{
    call_park_seam.push_back(format("%d %d %d %d", format_arg_int(call), format_arg_int(parked_leg),
                                    format_arg_int(parking_leg), format_arg_int(orbit)));
}
