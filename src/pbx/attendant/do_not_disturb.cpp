// Placeholder; see do_not_disturb.h and SEAMS.md.
#include "pbx/attendant/do_not_disturb.h"

bool is_dnd_active(int account, int caller)
{
    (void)account;
    (void)caller;
    return false;
}
