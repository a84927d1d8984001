#pragma once
// The queue of the outside mail relay (email_global "cloud"). A message
// the composer hands over is kept, one file each under "email_relay" in the
// working folder, until the relay answers its request with a 2xx; any other
// answer (the HTTP client's own 404, 408, 500 and 503 included) counts an
// attempt and tries again a minute later, until email_retry attempts have
// failed, as the SMTP queue counts them. A start posts again what an earlier
// run left.
//
// A file holds the domain, the request's JSON document, its first
// recipient and the attempts: the installation's code and token go into the
// request line only when it is sent, so no secret reaches the folder.
//
// Control half, ctrl_run_mutex held: the composer and the HTTP client's
// callbacks in the main thread and the job thread, the retries on the job
// queue.
#include <cstddef>

#include "core/str.h"

struct email_relay_request;

// The relay's host, "host" or "host:port" (tests name a loopback stand-in).
// No public relay is built in: an installation that sets email_global to
// "cloud" points the name "mail-relay.invalid" at its relay, for example
// in its hosts file.
str& email_relay_host();

// Keeps the request and sends it; false (logged) when it could not be kept.
bool email_relay_queue(int domain, const email_relay_request& request);
// Start-up: the messages an earlier run left are sent again shortly.
void email_relay_load();
// The messages waiting for a 2xx.
size_t email_relay_pending();
