#pragma once
// The SMTP clients, one session per destination address, fed from the
// large table "emails".
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"

class poll_set;

// The control main loop's part: idle clients without queued mail are
// removed ("Closing connection %s"), a client for the lowest queued row is
// started when one was removed, the rest added; then the ready ones served
// ("Email client" scope).
void smtp_clients_add_to_poll(poll_set& set);
void smtp_clients_serve(const poll_set& set, time_ns now);
// The SMTP sessions as a JSON array of {"name","state","address","port",
// "pending","next"}. Placeholder: no session exists, "[]".
str smtp_sessions_json();
// E-mails sent ("Sent email to %s") and dropped after their last retry.
// Placeholder: no e-mail is sent or dropped, both stay 0.
extern int64_t smtp_emails_sent;
extern int64_t smtp_emails_rejected;
