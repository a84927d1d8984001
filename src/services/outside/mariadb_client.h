#pragma once
// MariaDB connections: the control main loop's hooks for the sockets of a
// MariaDB client. Nothing in the system opens such a connection yet, so the
// map stays empty; what a connection receives is read and passed over.
//
// Control half, ctrl_run_mutex held.
#include <cstdint>
#include <map>

#include "core/str.h"
#include "net/tcp_socket.h"

struct mariadb_connection {
    tcp_socket socket;
    int64_t bytes_received = 0;
};

// The connections by "host:port".
extern std::map<str, mariadb_connection>& mariadb_connections;

// A server's reply bytes.
void mariadb_on_input(mariadb_connection& connection, const str& bytes);
// The server closed the connection: its socket is closed.
void mariadb_on_lost(mariadb_connection& connection);
