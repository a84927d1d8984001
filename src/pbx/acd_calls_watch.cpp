// Placeholder; see acd_calls_watch.h and SEAMS.md.
#include "pbx/acd_calls_watch.h"

int acd_call_subscriptions = 0;

void subscribe_acd_calls(int, int64_t, bool)
{
    acd_call_subscriptions++;
}
