// What the connection server tells presence; see user_calls_watch.h. The
// work is presence's (pbx/presence/web_presence.cpp).
#include "pbx/user_calls_watch.h"

#include "pbx/presence/web_presence.h"

void post_user_state_event(int account, int domain)
{
    post_user_state(account, domain);
}

void subscribe_user_calls(int domain, int account, int64_t connection, bool on)
{
    set_user_call_subscription(domain, account, connection, on);
}
