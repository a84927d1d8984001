#pragma once
// A server-half trunk on the wire: its dialog identity (Call-ID, From tag,
// line), the REGISTER or OPTIONS that registers or probes it, the answers,
// the refresh before the registration runs out, the retry after failures,
// and the keep-alive packets over the flow learnt from the registrar
// (trunk_keepalive.cpp). Every outcome goes to the control half as a
// trunk-status event.
//
// Everything here runs in the SIP timer thread with srv_run_mutex held; the
// timers live on the SIP timer queue, so their work never overlaps the
// command and response handlers. The trunk's outbound client connections
// belong to the control half: this side only asks for them to be closed
// (request_sip_client_disconnect), the control half's main loop does it.
#include <cstdint>
#include <map>

#include "core/str.h"

struct srv_trunk;
class sip_message;

// srv_trunk::state.
enum reg_state : int32_t {
    reg_idle = 0,
    reg_discovering = 3,
    reg_discovery_timeout = 4,
    reg_registering = 5,
};

// srv_trunk::keepalive_mode.
enum keepalive_mode : int32_t {
    keepalive_none = 0,
    keepalive_stun = 2,
    keepalive_crlf = 3,
};

// A trunk's line (and registration Call-ID) to its key, for as long as the
// trunk exists.
extern std::map<str, str>& trunk_line_index;
extern std::map<str, str>& trunk_callid_index;

void set_trunk_index(const srv_trunk& trunk, std::map<str, str>& index, const str& key);
void erase_trunk_index(std::map<str, str>& index, const str& key);
// The trunk the index names under the key; null when either the index or
// srvtrunks has no entry.
srv_trunk* find_from_index(const std::map<str, str>& index, const str& key);

// The discovery of the trunk's addresses (sip/trunk_discovery.cpp): makes
// the dialog identity if there is none, gathers the addresses and publishes
// them; when it completes, a trunk with a registration account registers
// (srv_trunk::send_registration).
void send_trunk_discover(srv_trunk& trunk);
extern int64_t trunk_discovers_sent;

// A final answer (or the local 408 of a time-out) to the trunk's REGISTER or
// OPTIONS, as the response dispatch hands it over.
void trunk_registration_response(srv_trunk& trunk, const sip_message& response);
// The refresh timer's work: registers again, through a new discovery unless
// the trunk is registered over a known flow.
void refresh_procedure(const str& id);
// Command 41: takes up again every registering trunk whose discovery timed
// out.
void refresh_trunk_registration();

// The keep-alive timer's work (trunk_keepalive.cpp).
void send_keep_alive(const str& id);
// The keep-alive choice after a successful answer with an interval.
void choose_trunk_keepalive(srv_trunk& trunk);

// Call set-ups on the trunk that failed before any 180 to 299 answer since
// the last one that got such an answer. The loopback trunk "lo" and unknown
// keys count nothing and read 0.
int get_service_access_fail_count(const str& trunk);
void increase_service_access_fail_count(const str& trunk);
void reset_service_access_fail_count(const str& trunk);
