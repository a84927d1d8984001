#pragma once
// The MongoDB client: one connection per "host:port" text, created on first
// use and kept until an administrator removes one. Every request is an
// OP_QUERY message (opcode 2004) that stays queued until an OP_REPLY (opcode
// 1) answers its request id; of a reply only the length, response-to and
// opcode are read, and a reply whose response-to names no queued request is
// ignored. After a lost connection the next mongodb_connect writes
// the oldest unanswered request again.
// Control half, ctrl_run_mutex held.
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "core/clock.h"
#include "core/str.h"
#include "net/tcp_socket.h"

class poll_set;

struct mongodb_client {
    tcp_socket socket;               // empty until the first connect
    bool connected = false;          // set by mongodb_connect, cleared when lost
    int32_t next_request_id = 1;
    std::deque<str> pending;         // whole OP_QUERY messages, oldest first
    std::set<int32_t> written;       // ids of queued messages written on this connection
    str input;                       // received bytes not yet processed
    int answered = 0;                // requests the server has answered
    int stray_replies = 0;           // replies that answered no queued request
};

// The longest reply accepted; a longer length field ends the connection.
constexpr int32_t mongodb_max_reply = 48 * 1000 * 1000;
// The most requests a connection queues; a further one is dropped.
constexpr size_t mongodb_max_pending = 1000;

// The connection for the key "host:port" (created empty on first use).
mongodb_client& mongodb_connection_for(const str& key);
// Opens the connection unless it is marked connected already (even to another
// server); host is an IPv4 or IPv6 address literal, never resolved. The
// connection counts as connected whether or not the socket could be opened.
// The oldest queued request is written at once.
void mongodb_connect(mongodb_client& connection, const str& host, int port);
// The local address of the connection's socket ("[...]" around IPv6); the
// empty address's text while there is none.
str mongodb_local_address(mongodb_client& connection);
// Queues an OP_QUERY (flags 0, skip 0, return 1) of the document to the full
// collection name under the next request id, and writes it when the socket
// holds no unsent output.
void mongodb_query(mongodb_client& connection, const str& collection, const str& document);
// Queues a whole message (dropped with "MongoDB: %d pending requests,
// dropping latest" when 1000 are queued already) and writes it when the
// socket holds no unsent output.
void mongodb_submit(mongodb_client& connection, const str& message);
// The bytes of one read from the server.
void mongodb_on_input(mongodb_client& connection, const str& bytes);
// Every connection (tests, memory report).
std::vector<const mongodb_client*> mongodb_connection_list();
// The keys of the connections in ascending order.
std::vector<str> mongodb_connection_keys();
// The connection of the key; null when there is none.
mongodb_client* find_mongodb_connection(const str& key);
// Forgets the connection of the key (closing its socket and dropping its
// queue); false when there was none.
bool remove_mongodb_connection(const str& key);
// The connection is lost (the server closed it, or an administrator asked):
// the socket is closed, the received input dropped and the connection marked
// not connected ("MongoDB: Lost database connection"). The queue stays.
void mongodb_lost_connection(mongodb_client& connection);
// {"id":key,"request":next id,"connected":bool,"pending":n,"input":bytes,
// "sent":answered}
str mongodb_status_json(const str& key, const mongodb_client& connection);
// The int32 stored little-endian at the offset; 0 when the four bytes are not
// all there.
int32_t read_int32_le(const str& bytes, int offset);
// The control main loop's part: every connection's socket is added (read;
// write while output is pending), and the ready ones served: flush when
// writable, receive when readable, the loss on an empty read ("Connection
// closed on MongoDB") and the input handler otherwise.
void mongodb_add_to_poll(poll_set& set);
void mongodb_serve(const poll_set& set, time_ns now);
