// Placeholder until dial-plan evaluation is built.
#include "pbx/extcall/dial_plan_eval.h"

dial_plan_result dial_plan_evaluate(int, int, int, const str&, int, int& trunk, str&, int& preference,
                                    int start_preference, bool& loopback, str&)
{
    trunk = 0;
    preference = start_preference;
    loopback = false;
    dial_plan_result r;
    r.code = 1;
    return r;
}
void fill_dial_variables(dial_variables& variables, int, int, int) { variables.clear(); }
bool is_coline_free_on_trunk(int, int) { return false; }
