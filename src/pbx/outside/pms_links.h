#pragma once
// Hotel PMS links: one TCP connection per domain to the hotel's property
// management system, set up from the domain's "uhll_adr" ("host:port"),
// "uhll_dmm" and "uhll_type".
//
// A link of type "gcpabx" speaks framed records: STX (0x02), the record
// type, then "|" and a field (a two-letter field name and its value) per
// field, a closing "|" and ETX (0x03). The exchange sends "RE" records:
// "RN" the room (the extension's name) with "DN" "Y" or "N" for its
// do-not-disturb state, or with "RS" for its cleaning state. The room status
// code depends on the cleaning state and on whether the room is checked in:
// dirty 1 (vacant) or 2 (occupied), clean 3 or 4, inspected 5 or 6. The
// maid's status means what the maid is told on the phone: 1 (and 0) the
// room is clean, 4 it waits for its inspection, so clean as well; 8 it
// passed the inspection; 2 it needs cleaning, 3 it is being cleaned, 5 it
// needs maintenance, 6 it is out of order, 7 it needs a pick up, 9 it
// failed the inspection, 10 its cleaning was skipped: each of these is not
// ready for a guest, so dirty. A room counts as
// checked in from a "GI" record of the PMS naming it in "RN" until a "GO"
// record does; other records from the PMS are read and passed over.
// No record form is known for the call-charge postings or for links of any
// other type: those are logged once per link and nothing is sent.
//
// Records wait in the link's queue until the socket has taken them whole,
// so a connection lost or not yet made loses none; the queue holds at most
// pms_max_queued records, and the oldest goes when it is full. A peer that
// closes, refuses or never finishes the connect is tried again after 1, 2,
// 4 ... up to 60 seconds. Received bytes of an unfinished record are kept
// up to pms_max_record bytes.
//
// Threads: main loop (socket events) and job thread (retry timers, the
// callers' notices), both under ctrl_run_mutex, the only lock of the map
// and its links.
#include <deque>
#include <map>
#include <set>

#include "core/str.h"
#include "core/timer.h"
#include "core/ip_address.h"
#include "net/tcp_socket.h"

enum pms_link_state : int {
    pms_idle = 0,        // waiting for its retry timer
    pms_resolving = 1,   // the host name is being looked up
    pms_connecting = 2,  // connect started, not yet writable
    pms_connected = 3,
};

constexpr size_t pms_max_queued = 1000;
constexpr int pms_max_record = 4096;
constexpr int pms_max_retry_seconds = 60;

struct pms_link {
    int domain = 0;
    str address;   // "uhll_adr" as configured
    str dmm;       // "uhll_dmm", kept with the link
    str type;      // "uhll_type"
    tcp_socket socket;
    int state = pms_idle;
    ip_address destination;
    std::deque<str> queue;        // records not yet taken whole by the socket
    bool front_in_socket = false; // the first one is in the socket, not all written yet
    str input;                    // received bytes of an unfinished record
    std::set<str> checked_in;     // rooms the PMS reported checked in
    timeout retry;
    int retry_seconds = 0;        // the next wait after a failure; 0: none yet
    bool told_no_format = false;  // "log once" of a link type without records
    bool told_no_charges = false;
    int records_sent = 0;
    int records_received = 0;
};

// The links by domain id, one per domain, in ascending domain order.
extern std::map<int, pms_link>& pms_links;

// Start-up: the link of every domain whose "uhll_adr" is set.
void start_pms_links();
// Sets up the domain's link to the address (or reconnects the existing one
// there): "PMS: Connecting to %s from domain %s".
void pms_connect_domain(int domain, const str& address, const str& dmm, const str& type);
// Drops the domain's link with its queue: "PMS: Disconnecting uhll
// connection from domain %s".
void pms_disconnect_domain(int domain);

// Socket events of the control main loop.
void pms_on_input(pms_link& link, const str& bytes);
// The peer closed the link, or the connect failed: it is tried again later.
void pms_on_closed(pms_link& link);
// The socket became writable: a connect finished (or failed), or queued
// records can go on.
void pms_on_writable(pms_link& link);
// Write interest for the poll set.
bool pms_wants_write(const pms_link& link);
// The answer to the look-up with the request id "pms <domain>".
void pms_on_dns_answer(const str& domain, const str& type, const str& name, const str& answer);

// The room's cleaning status (decimal 0 to 10) and do-not-disturb state
// ("1" on, else off) to the PMS; nothing when the domain's "uhll_maid_code"
// or "uhll_dnd" is "false".
void send_pms_room_status(pms_link& link, const str& room, const str& status);
void send_pms_dnd(pms_link& link, const str& room, const str& state);
// A call charge of a room's outside call: the number called, the cost, the
// room account's name, the start in the domain's zone
// ("YYYY-MM-DD hh:mm:ss") and the duration in seconds. Nothing when the
// domain's "uhll_call_charge" is "false"; no posting form is known (see
// above).
void pms_post_call_charge(pms_link& link, const str& number, const str& cost, const str& account_name,
                          const str& start_local, int64_t duration);

// The "RE" record texts of a gcpabx link (with STX and ETX).
str gcpabx_dnd_record(const str& room, bool on);
str gcpabx_room_status_record(const str& room, int status, bool checked_in);
