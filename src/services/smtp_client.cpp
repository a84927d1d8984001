// Placeholder (SEAMS.md): no e-mail is sent yet.
#include "services/smtp_client.h"

void smtp_clients_add_to_poll(poll_set& set)
{
    (void)set;
}

void smtp_clients_serve(const poll_set& set, time_ns now)
{
    (void)set;
    (void)now;
}

str smtp_sessions_json()
{
    return str("[]");
}
