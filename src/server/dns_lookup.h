#pragma once
// Name look-ups of the control half's clients, which go through the server
// half's DNS resolver. The request id is a client word, a blank and the
// client's key ("wc " and the host key for the HTTP client); the answer
// comes back as an event, and the dispatcher hands it to the client that
// the first word names (net/http_client.h: webclient_on_dns_answer).
//
// Placeholder until the command bridge exists (SEAMS.md): the look-up is
// not sent anywhere and never answered, so the asking request ends by its
// timer; the last look-up is kept for tests.
#include <cstdint>

#include "core/str.h"

// Command 23: look up the name's records of the type ("a" or "aaaa").
void post_dns_lookup(const str& name, const str& request_id, const str& type);

extern int64_t dns_lookups_posted;
extern str dns_last_lookup_name;
extern str dns_last_lookup_id;
extern str dns_last_lookup_type;

// One datagram read from the loopback pair: a DNS answer event for the
// client its request id names; a datagram shorter than 2 bytes is the
// wake-up and is ignored.
void handle_dns_response(const str& datagram);
