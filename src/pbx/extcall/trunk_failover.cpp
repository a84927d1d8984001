// Placeholder until trunk failover is built (SEAMS.md): no trunk fails
// over, so a failed trunk leg ends its attempt.
#include "pbx/extcall/trunk_failover.h"

bool check_trunk_failover(int trunk, int code, const str& number, const str& extra)
{
    (void)trunk, (void)code, (void)number, (void)extra;
    return false;
}

void send_trunk_failure_email(int, int, const str&, const str&) {}
