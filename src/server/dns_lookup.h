#pragma once
// Name look-ups of the control half's clients, which go through the server
// half's DNS resolver (sip/dns_resolver.h): the client posts command 23
// with a request key ("wc <host key>" for the HTTP client, "pc <client
// key>" for the plain and tunnel clients, "email <key>" for the SMTP
// client, "pms <domain>" for the hotel PMS links), the server half answers
// from its cache or queries, the answer comes back as event 24, and the job
// thread hands it through the loopback pair to the main loop, where
// handle_dns_response gives it to the client the key names.
//
// Threads: post_dns_lookup in the control half (ctrl_run_mutex);
// soap_dns_lookup and dns_lookup_done in the server threads
// (srv_run_mutex); forward_dns_answer in the job thread and
// handle_dns_response in the main thread (ctrl_run_mutex). A look-up keeps
// no state of its own: the resolver's pending request carries the texts.
#include <cstdint>

#include "core/str.h"

// Command 23: look up the name's records of the type ("a", "aaaa", "srv",
// "naptr"; any other text is an A look-up answered under that text).
void post_dns_lookup(const str& name, const str& request_id, const str& type);
// What was posted, for diagnostics and tests.
extern int64_t dns_lookups_posted;
extern str dns_last_lookup_name;
extern str dns_last_lookup_id;
extern str dns_last_lookup_type;

// Handler of command 23 (SIP timer thread).
void soap_dns_lookup(const str& value);
// The resolver's completion callback: "<type> <name>" and the key.
void dns_lookup_done(const str& type_and_name, const str& key);
// Event 24: [4 name as asked][119 result][149 type text][11 key].
void out_dns_answer(const str& name, const str& type, const str& result, const str& key);
// Handler of event 24 (job thread): the value goes as one datagram through
// the loopback pair.
void forward_dns_answer(const str& value);

// One datagram read from the loopback pair: a DNS answer for the client its
// key names; a datagram shorter than 2 bytes is the wake-up and is ignored,
// as is an answer for a client that has gone.
void handle_dns_response(const str& datagram);
