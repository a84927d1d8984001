// Placeholder until the trunk call limit and the credit check are built.
#include "pbx/extcall/trunk_limits.h"

bool check_trunk_call_limit(int) { return true; }
void count_trunk_calls(int, int&, int&, int&) {}
dial_plan_result check_call_credit(int, int, int, bool, const str&, const str&, amount&, int&, amount&, str&)
{
    return dial_plan_result();
}
