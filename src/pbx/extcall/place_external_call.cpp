// Placeholder until placing external calls is built (SEAMS.md): nothing is
// dialled and the caller is told so (code 4, no route).
#include "pbx/extcall/place_external_call.h"

void place_external_call(dial_plan_result& result, int& new_leg, int call, int caller_leg, int account,
                         const str& number, int start_preference, bool cell)
{
    (void)call, (void)caller_leg, (void)account, (void)number, (void)start_preference, (void)cell;
    new_leg = 0;
    result.code = 4;
    result.text = str("No route");
}
