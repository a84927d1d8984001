#pragma once
// The control main loop's part of the external service clients: MongoDB and
// MariaDB connections and hotel PMS links. Each adds its sockets (read; write
// while output is pending) and serves the ready ones: flush when writable,
// receive when readable, the loss handler on an empty read ("Connection
// closed on MongoDB", "Connection closed on MariaDB") and the input handler
// otherwise.
#include "core/clock.h"
#include "core/str.h"

class poll_set;

void mongodb_add_to_poll(poll_set& set);
void mongodb_serve(const poll_set& set, time_ns now);
void mariadb_add_to_poll(poll_set& set);
void mariadb_serve(const poll_set& set, time_ns now);
void pms_add_to_poll(poll_set& set);
void pms_serve(const poll_set& set, time_ns now);
// Connects the hotel PMS links of all domains.
void start_pms_links();
// Sets up (or drops) the hotel PMS link of one domain with its address,
// "uhll_dmm" and "uhll_type".
void pms_connect_domain(int domain, const str& address, const str& dmm, const str& type);
void pms_disconnect_domain(int domain);
// What reached the two above (tests).
struct pms_domain_record {
    int connects = 0;
    int disconnects = 0;
    str last_address;
};
extern pms_domain_record pms_domain_seam;
