#pragma once
// The server half's transaction layer: sending a SIP message
// (sip_send.cpp), moving a transaction onto the wire and keeping it there
// until it is answered (transmission.cpp), and finding its destination
// (routing.cpp). Every function here runs in the server half with
// srv_run_mutex held; the records are pending_packet (pending_packet.h).
//
// A message leaves as event 58 to the control half, which writes it to the
// socket or connection; the Via sent-by is left as placeholders that the
// control half fills in from the socket it uses.
#include <cstdint>
#include <memory>
#include <vector>

#include "sip/message.h"
#include "sip/pending_packet_ptr.h"

// Sends a copy of the message: gives a request its CSeq number, Via and
// branch, opens its transaction record and sends it on its connection, or
// routes it; a WebSocket leg's message goes at once, without a record.
// Failures (missing From, To or Call-ID; a response without Via) are
// logged and nothing is sent.
void send_packet(const sip_message& message);
// The same for a message the caller gives up: it is taken over, not copied.
void send_packet(sip_message&& message);
// The same for a message built on the heap: the transaction record keeps
// that very object, so a sender that builds its message there (new
// sip_message(builder(...)) makes it in place) has it moved nowhere.
void send_packet(std::unique_ptr<sip_message> message);

// Looks at a received message before it is dispatched: stops
// retransmissions, records answers and ACKs, sends an ACK or a stored
// response again when the peer repeats itself and answers a challenge with
// stored credentials. True when the message was absorbed here (the caller
// drops it). The message takes the transaction's domain for its logging.
bool message_repetition(sip_message& message, const str& transport_name);

// Transmits the record once to its chosen destination (event 58).
void send_a_packet(const pending_packet_ptr& packet);
// The retransmission timer's work: repeats a UDP message with a doubling
// interval, or moves on to the next destination candidate.
void resend_packet(const pending_packet_ptr& packet);
// Sends the request of the record again with the first stored credentials
// when the response challenges it (401/407), once per request and only
// when the challenge comes from where the request was sent. True when the
// request went out again.
bool retry_with_credentials(const sip_message& response, const pending_packet_ptr& packet);
// Stops the retransmission of the provisional response with that CSeq
// number and method (its PRACK came).
void stop_message_repetition(const str& call_id, uint32_t cseq, const str& method);

// Works through the record's destination candidates until the message is
// handed to transmission, a DNS query is outstanding or none is left.
void route_pending_packet(const pending_packet_ptr& packet);
// The lines of an SRV (randomise set) or NAPTR answer by ascending key.
std::vector<str> sort_dns_records(const str& answer, bool randomise);

// The branch id: 32 lower-case hex digits (see make_branch).
str branch_id(const sip_message& message);

// Test hook: copies of the messages handed to send_packet, the last 64.
// Nothing is kept until clear_sent_sip_messages is first called;
// clear_sent_sip_messages also empties the transaction table and drops the
// send events (58, 67) still queued, so that every test case or benchmark
// pass starts without open transactions.
std::vector<sip_message> sent_sip_messages();
void clear_sent_sip_messages();
// Called by send_packet for the hook.
void keep_sent_sip_message(const sip_message& message);
