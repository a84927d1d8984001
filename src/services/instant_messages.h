#pragma once
// Instant messages between accounts: each message goes as one SIP MESSAGE
// to every current registration of the receiver, sent by the server half
// (send_message_request, command 52). At most five messages are in flight
// at once; the rest wait in order and move one per answer (event 35).
//
// Ownership and locking: both lists belong to the control half and are
// touched only under ctrl_run_mutex (the senders and the event handler).
// A message leaves the in-flight list when its answer comes, or when it is
// more than a second old at the next send or answer, so a receiver that
// never answers cannot block the others for long.
#include <cstdint>
#include <list>
#include <map>
#include <set>

#include "core/clock.h"
#include "core/str.h"

struct instant_message {
    int32_t sender = 0;
    int32_t recipient = 0;
    std::set<str> destinations;  // "callid" of the receiver's registrations
    str from;                    // name-addr of the sender
    str to;                      // name-addr of the receiver
    str call_id;                 // 8 of 0-9a-z and "@pbx", new per message
    str content_type;
    str body;
    std::map<str, str> headers;  // "Subject" when a subject was given
    time_ns created;
};

// How many MESSAGE requests may wait for their answer at once.
constexpr size_t instant_messages_in_flight_limit = 5;
// After this long an unanswered message no longer counts as in flight.
constexpr int64_t instant_message_expiry_ms = 1000;
// Waiting messages move only when answers come, so phones that send to a
// receiver that never answers would fill memory without end: beyond this
// many waiting, a new message is dropped with a log line.
constexpr size_t instant_messages_waiting_limit = 1000;

extern std::list<instant_message> instant_messages_in_flight;
extern std::list<instant_message> instant_messages_waiting;

// Builds the message and sends it at once, or queues it while five are in
// flight. content_type: "text/plain" from the web and REST forms, the
// received request's type for a relayed one; an empty subject adds no
// Subject header. Returns how many registrations of the receiver it goes to
// (0 for none; the message still takes its turn), and 0 when the waiting
// list is full and the message was dropped.
int send_instant_message(int sender, int recipient, const str& body, const str& content_type, const str& subject);
// The server half reports the answer to the MESSAGE with this Call-ID: the
// message is no longer in flight, and one waiting message may go.
void on_instant_message_response(const str& call_id);
// {"sent_messages":n,"waiting_messages":m} for the memory report.
str instant_message_counters();

// A chat message of the account to the destination ("@" and an account id
// of the domain, or a number): the "chat" row of the sender's copy, 0 when
// the message was not kept. Built with the user's chat (web/rest_users).
int post_chat_message(int domain, int account, const str& destination, const str& content_type, const str& body);
