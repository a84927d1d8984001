// Placeholder; see place_external_call.h and SEAMS.md.
#include "pbx/extcall/place_external_call.h"

#include "core/format.h"

std::vector<str> place_external_call_seam;

void place_external_call(dial_plan_result& result, int& new_leg, int call, int caller_leg, int account,
                         const str& number, int start_preference, bool cell_phone)
{
    (void)caller_leg, (void)start_preference, (void)cell_phone;
    place_external_call_seam.push_back(
        format("%d %d %s", format_arg_int(call), format_arg_int(account), format_arg_str(number)));
    result.code = 1;
    result.text.clear();
    new_leg = 0;
}
