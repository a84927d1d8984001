// Placeholder; see call_phases.h and SEAMS.md.
#include "pbx/call_phases.h"

#include "core/format.h"

std::vector<str> call_phase_seam;

void set_call_phase(int call, const str& phase)
{
    call_phase_seam.push_back(format("%d %s", format_arg_int(call), format_arg_str(phase)));
}

void write_cdri_record(int call)
{
    call_phase_seam.push_back(format("%d cdri", format_arg_int(call)));
}
