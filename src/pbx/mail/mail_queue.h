#pragma once
// The mail queue: composed e-mails wait as rows of the large table "emails"
// (so they outlive a restart) until their server's smtp_client delivers
// them, one at a time, oldest row first, one connection per e-mail. A
// failed attempt writes the e-mail again at the back of its server's queue
// with one more attempt counted, until setting email_retry drops it.
//
// The clients live in smtp_clients by server text; the control main loop
// removes those idle with nothing queued, polls the others and serves their
// sockets. Everything runs under ctrl_run_mutex (main thread for sockets,
// web and REST; job thread for timers and call events).
#include <cstdint>
#include <map>

#include "core/clock.h"
#include "core/str.h"
#include "pbx/mail/email_records.h"
#include "pbx/mail/smtp_client.h"

class poll_set;

// The clients by server text, in key order; a client's server is its key.
extern std::map<str, smtp_client>& smtp_clients;
// Messages accepted by a server, and messages dropped after their last
// attempt; since the start, not stored.
extern int64_t emails_sent;
extern int64_t emails_dropped;

// The client of the server text, made (idle, nothing loaded) when there is
// none.
smtp_client& smtp_client_for(const str& server);
// Takes a composed e-mail for the client's server: stored as a new row and
// started at once when the client is idle. Refused with a log line (and not
// stored) when it has more than 1000 header or envelope pairs, a header
// name that is not a header token, an envelope address holding a control
// character, or a body line with a lone dot. True when a row was stored.
bool queue_email(smtp_client& client, const queued_email& email);
// The callback of every client's timer.
void smtp_retry_timeout(const str& server);
// The answer of a look-up with request id "email <server>".
void smtp_dns_answer(const str& server, const str& type, const str& name, const str& value);
// [{"name","state","address","port","pending","next"}, ...] in key order.
str smtp_status_json();

// The control main loop's part: before the poll, idle clients with nothing
// queued are removed ("Closing connection %s"), after a removal a client is
// made for the lowest queued row's server (and at the first pass, so rows
// left from before a restart are delivered), the rest are added; after the
// poll the ready ones are served ("Email client" scope).
void smtp_clients_add_to_poll(poll_set& set);
void smtp_clients_serve(const poll_set& set, time_ns now);
