// Placeholder (SEAMS.md): no e-mail is sent yet.
#include "services/smtp_client.h"

int64_t smtp_emails_sent = 0;
int64_t smtp_emails_rejected = 0;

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
