#pragma once
// CSTA over TCP: each message is framed by two zero bytes, its total length
// (header included) as 16 bits big-endian, a 4-character invoke id and one
// XML document. The requests of a connection are checked against its CSTA
// application session and handed to the CSTA server's operations
// (services/csta/csta_requests.h); each answer is written before the events and
// messages its request caused (queued in csta_pending while csta_busy).
//
// Control main thread, ctrl_run_mutex held.
class tcp_connection;

// Consumes every complete message at the front of the connection's input
// and answers each; an incomplete one stays. A length below 8 cannot
// describe a message: the input is dropped and the connection closed.
void csta_tcp_input(tcp_connection& connection);
