#pragma once
// The send-packet event (58) and the keep-connection event (67): how every
// SIP packet the server half wants on the wire reaches the control half,
// which owns every socket and connection.
//
// Builders run in the server half's threads under srv_run_mutex; the
// handlers run in the job thread under ctrl_run_mutex and choose the way
// out from the connection text (udp, tcp/tls, trunk, ctcp/ctls, fcm, rest,
// tud, ttc/ttl), else from the destination and transport. A datagram (udp,
// trunk, or no connection over udp) handed over while a control loop's
// flush runs the commands, which holds both mutexes, is not written into
// an event: it is kept as given, and an event with an empty value marks
// its place in the queue.
//
// Trust: a packet flagged trusted white-lists exactly its destination
// (address and port) in the automatic list of its transport for
// max_call_duration seconds. The server half sets the flag only for the
// peers of an established dialog; the entry lets the peer's traffic pass
// the address filters and never stands in for authentication.
#include <atomic>
#include <cstdint>

#include "core/str.h"
#include "core/ip_address.h"

// Packets handed to the control half since start (a statistic).
extern std::atomic<int64_t> sip_packets_sent;

// call_port: 0..1023 or anything else for none; media_port above 0 for a
// call's RTP port; pieces: the printed packet (sip_message::encode).
// next_hop and next_host (a request on a connection a peer opened): where
// the request goes over a new connection when that one has closed (RFC
// 3261 18.1.1); an empty address when the hop is no address literal, the
// host then only names it in the log line of the failure.
void out_send_sip_on_connection(int domain, int call_port, const str& connection, const str& pieces,
                                const str& cseq_method, int media_port, bool trust, const str& call_id,
                                const str& number, const str& name, const ip_address& next_hop = ip_address(),
                                const str& next_host = str());
void out_send_sip_to_address(int domain, int call_port, const ip_address& destination, const str& transport,
                             const str& pieces, const str& cseq_method, int media_port, bool trust,
                             const str& target_host, const str& trunk_name);
void out_send_sip_packet(int domain, int call_port, const str& connection, const ip_address& destination,
                         const str& pieces, const str& cseq_method, int media_port, bool trust);
// Event 67: keep the stream connection of a ringing or answered call open.
void out_keep_connection(const str& connection, int seconds);

// Handlers (job thread, ctrl_run_mutex held).
void handle_send_sip_packet(const str& value);
void on_keep_connection(const str& value);

// The seconds a trusted destination stays white-listed: max_call_duration,
// or 7200 when that is not a positive number (an entry must never become
// permanent).
int trusted_destination_seconds();
