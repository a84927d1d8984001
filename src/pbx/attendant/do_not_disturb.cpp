// Placeholder; see do_not_disturb.h and SEAMS.md.
#include "pbx/attendant/do_not_disturb.h"

bool is_dnd_active(int account, int caller)
{
    (void)account;
    (void)caller;
    return false;
}

void set_dnd(int account, const str& state, const str& reason, const str& duration)
{
    (void)reason, (void)duration;
    set_dnd_on_off(account, state);
}

void dnd_expired(int account) { set_dnd_on_off(account, str("false")); }
void restore_dnd_timer(int account) { (void)account; }
str dnd_timer_statistics() { return str("{\"dnd_timeouts\":0}"); }
bool has_extension_legs(int account)
{
    (void)account;
    return false;
}
