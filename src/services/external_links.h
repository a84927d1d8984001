#pragma once
// The control main loop's part of the external service clients: MongoDB and
// MariaDB connections and hotel PMS links. Each adds its sockets (read; write
// while output is pending) and serves the ready ones: flush when writable,
// receive when readable, the loss handler on an empty read ("Connection
// closed on MongoDB", "Connection closed on MariaDB") and the input handler
// otherwise.
#include <vector>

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

// A connection to a hotel's property management system; each belongs to
// one domain, and only the first link of a domain gets the room messages.
struct pms_link {
    int domain = 0;
};
// The first link of the domain in the set's order; null when it has none.
pms_link* first_pms_link(int domain);
// The room's do-not-disturb state ("1" on, "0" off) to the PMS.
void send_pms_dnd(pms_link& link, const str& room, const str& state);
// The room's cleaning status (decimal 0 to 10) to the PMS.
void send_pms_room_status(pms_link& link, const str& room, const str& status);

// Placeholder state until the links exist: tests add links here, and the
// messages handed to a link are kept ("dnd" or "status", room, value).
struct pms_links_record {
    struct message {
        int domain = 0;
        str kind, room, value;
    };
    std::vector<pms_link> links;
    std::vector<message> sent;
};
extern pms_links_record pms_links_seam;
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
