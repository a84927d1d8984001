// post_user_state_event is a placeholder; see user_calls_watch.h and SEAMS.md.
#include "pbx/user_calls_watch.h"

#include "pbx/presence/web_presence.h"

user_calls_watch_seam_state user_calls_watch_seam;

void post_user_state_event(int, int)
{
    user_calls_watch_seam.state_events++;
}

void subscribe_user_calls(int domain, int account, int64_t connection, bool on)
{
    user_calls_watch_seam.subscriptions++;
    set_user_call_subscription(domain, account, connection, on);
}
