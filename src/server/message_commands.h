#pragma once
// Instant messages between the halves. A MESSAGE a phone sends reaches the
// control half as event 34 (out_instant_message, dialog_events.h); the
// control half asks, by command 52, for one MESSAGE to each current
// registration of the receiver, inside that registration's dialog; each
// answer but 100 comes back as event 35 (out_message_response) so that the
// control half may send the next queued message.
//
// send_message_request and the event handlers: control half, ctrl_run_mutex
// held. soap_send_message: SIP timer thread, srv_run_mutex held.
#include <map>
#include <set>

#include "core/str.h"

// Command 52: 64 per registration Call-ID (ascending), 19 Call-ID of the
// request, 57 From, 144 To, 75 method, 149 content type, 15 body, then per
// extra header (ascending names) 89 holding 85 name and 159 value.
void send_message_request(const std::set<str>& registrations, const str& method, const str& from, const str& to,
                          const str& call_id, const str& content_type, const str& body,
                          const std::map<str, str>& extra_headers);
// Every registration gets its own request, all with the one Call-ID; a
// registration the server half does not hold is logged and skipped.
void soap_send_message(const str& value);

// Event 34: a message between two accounts of the system goes to the
// messaging; any other is dropped without a word.
void handle_instant_message(const str& value);
// Event 35: the message with the Call-ID was answered.
void handle_message_response(const str& value);
