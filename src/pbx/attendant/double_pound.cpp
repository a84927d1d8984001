// Placeholder; see double_pound.h and SEAMS.md.
#include "pbx/attendant/double_pound.h"

#include "core/format.h"

std::vector<str> double_pound_seam;

void process_double_pound(int, int call, int leg)
{
    double_pound_seam.push_back(format("%d %d", format_arg_int(call), format_arg_int(leg)));
}
