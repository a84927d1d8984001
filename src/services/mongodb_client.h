#pragma once
// The MongoDB client's connections, one per "host:port" text, created on
// first use and kept until an administrator removes one.
//
// Placeholder until the external service clients exist (SEAMS.md): no
// socket is opened; mongodb_query builds the OP_QUERY message with the
// connection's request ids and keeps it (with its command document) in the
// connection's queue, with the real limit of 1000 pending requests; no
// request is sent or answered.
// Control half, ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"

struct mongodb_connection {
    str host;
    int port = 0;
    bool connected = false;          // mongodb_connect was asked
    int32_t next_request_id = 1;
    std::vector<str> pending;        // OP_QUERY messages, oldest first
    std::vector<str> documents;      // their query documents
    std::vector<str> collections;    // their full collection names
    str input;                       // received bytes not yet processed
    int answered = 0;                // requests the server has answered
};

// The connection for the key "host:port" (created empty on first use).
mongodb_connection& mongodb_connection_for(const str& key);
// Connects the first time only; host is an IPv4 or IPv6 address literal.
void mongodb_connect(mongodb_connection& connection, const str& host, int port);
// The local address of the connection's socket: "" while there is none.
str mongodb_local_address(const mongodb_connection& connection);
// Queues an OP_QUERY (opcode 2004, flags 0, skip 0, return 1) of the
// document to the full collection name; drops it with "MongoDB: %d pending
// requests, dropping latest" when 1000 or more are pending.
void mongodb_query(mongodb_connection& connection, const str& collection, const str& document);
// Every connection (tests, memory report).
std::vector<const mongodb_connection*> mongodb_connection_list();
// The keys of the connections in ascending order.
std::vector<str> mongodb_connection_keys();
// The connection of the key; null when there is none.
mongodb_connection* find_mongodb_connection(const str& key);
// Forgets the connection of the key; false when there was none.
bool remove_mongodb_connection(const str& key);
// Drops the received input and marks the connection not connected
// ("MongoDB: Lost database connection"); the next request connects again.
void mongodb_close(mongodb_connection& connection);
// {"id":key,"request":next id,"connected":bool,"pending":n,"input":bytes,
// "sent":answered}
str mongodb_client_json(const mongodb_connection& connection, const str& key);
