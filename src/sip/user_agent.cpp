// Placeholder; see user_agent.h and SEAMS.md.
#include "sip/user_agent.h"

int64_t hangups_sent = 0;
str last_hangup_reason;

void send_hangup(int, const str& reason)
{
    hangups_sent++;
    last_hangup_reason = reason;
}

void clear_srv_registrations()
{
}
