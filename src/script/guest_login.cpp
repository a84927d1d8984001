// Placeholder; see guest_login.h and SEAMS.md.
#include "script/guest_login.h"

int guest_logins_emitted = 0;

void js_emit_guest_login(int64_t, const str&)
{
    guest_logins_emitted++;
}
