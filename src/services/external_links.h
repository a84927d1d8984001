#pragma once
// The control main loop's part of the external service clients: MongoDB and
// MariaDB connections and hotel PMS links. Each adds its sockets (read; write
// while output is pending) and serves the ready ones: flush when writable,
// receive when readable, the loss handler on an empty read ("Connection
// closed on MongoDB", "Connection closed on MariaDB") and the input handler
// otherwise.
#include "core/clock.h"

class poll_set;

void mongodb_add_to_poll(poll_set& set);
void mongodb_serve(const poll_set& set, time_ns now);
void mariadb_add_to_poll(poll_set& set);
void mariadb_serve(const poll_set& set, time_ns now);
void pms_add_to_poll(poll_set& set);
void pms_serve(const poll_set& set, time_ns now);
// Connects the hotel PMS links of all domains.
void start_pms_links();
