// Placeholder (SEAMS.md): no outbound SIP connection exists yet.
#include "net/sip_client.h"

void sip_clients_add_to_poll(poll_set& set)
{
    (void)set;
}

void sip_clients_serve(const poll_set& set, time_ns now)
{
    (void)set;
    (void)now;
}
