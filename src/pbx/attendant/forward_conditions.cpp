// Placeholder bodies until this part of the call handler is built.
#include "pbx/attendant/forward_conditions.h"

bool check_forward_condition(int domain, int account, const str& condition, int leg, const str& caller_filter)
{
    (void)domain, (void)account, (void)condition, (void)leg, (void)caller_filter;
    return false;
}
