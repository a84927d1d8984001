// Placeholder; see user_calls_watch.h and SEAMS.md.
#include "pbx/user_calls_watch.h"

user_calls_watch_seam_state user_calls_watch_seam;

void post_user_state_event(int, int)
{
    user_calls_watch_seam.state_events++;
}

void subscribe_user_calls(int, int, int64_t, bool)
{
    user_calls_watch_seam.subscriptions++;
}
