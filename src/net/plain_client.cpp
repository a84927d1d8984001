// Placeholder (SEAMS.md): no plain client exists yet.
#include "net/plain_client.h"

void plain_clients_add_to_poll(poll_set& set)
{
    (void)set;
}

void plain_clients_serve(const poll_set& set, time_ns now)
{
    (void)set;
    (void)now;
}
