#pragma once
// The server half's REGISTER and SUBSCRIBE intake: the contact check, the
// registration records by Call-ID and their index by source address.
//
// The index changes only after the registrar has authenticated a request
// (registration_authenticated), never from what an unauthenticated packet
// says, so nobody can move another's registration to his own address.
// SIP timer thread, srv_run_mutex held.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/timer.h"
#include "core/timer.h"
#include "net/ip_address.h"
#include "sip/message.h"

struct srv_registration {
    ip_address source;
    sip_transport transport;
    bool active = false;
    int32_t domain = 0;
    name_addr address_of_record;
    int32_t auth_credit = 0;
    str call_id;
    str event_package;  // of a SUBSCRIBE dialog; empty for a registration
    // What the registrar learns of the binding and the dialogs of a call
    // port read to reach it: the Path (or Record-Route) values with the
    // registered Contact last, the connection text, whether the source is
    // a flow to be used as outbound proxy, and the phone's User-Agent.
    std::vector<name_addr> routes;
    str connection;
    bool flow = false;
    str user_agent;

    // Requests to the registered party (instant messages, NOTIFY). The
    // dialog's From and To as the registrar answered them (ours is `to`),
    // the CSeq number of the next NOTIFY, the timer that ends the record
    // (a NOTIFY tells the subscriber what is left of it), the credentials
    // the control half gave and the user of the first accepted
    // Authorization: the party's challenges to our requests are answered
    // with that user's pair only.
    name_addr from;
    name_addr to;
    int32_t notify_cseq = 1;
    timeout expiry_timer;
    std::vector<std::pair<str, str>> credentials;
    str login_user;

    // A request of the method with that From, To and Call-ID (a From
    // without tag gets a random decimal one), the extra headers replacing
    // those of their names, the placeholder Contact and the body.
    void send_message(const str& method, const str& from_text, const str& to_text, const str& message_call_id,
                      const str& content_type, const str& body, const std::map<str, str>& extra_headers);
    // A NOTIFY inside the subscription's dialog, or under a new Call-ID
    // for a plain registration.
    void send_notify(const str& event, const str& content_type, const str& body);
    // Routes the request along `routes` and sends it; nothing leaves
    // without a route (logged).
    void send_request(sip_message& request);
};

extern std::map<str, srv_registration>& srv_registrations;
extern std::multimap<str, str>& srv_registration_addresses;

str address_key(const sip_transport& transport, const ip_address& address);
void authenticate_by_transport(sip_message& request);
// What a REGISTER asks of the registrar: 1 binding, 2 remove every binding
// (Contact "*" with Expires 0), 3 list the bindings (no Contact).
enum registration_kind : int { registration_bind = 1, registration_remove_all = 2, registration_query = 3 };
// Hands the registrar (SEAMS.md: handle_register_request) the request.
void handle_register_request(srv_registration& registration, sip_message& request, int kind);
// Called by the registrar once it has authenticated the request of the
// registration: re-indexes its source address and transport, and reports
// a change of address of an active registration.
void registration_authenticated(const str& call_id, const sip_message& request);
// The Call-ID of the registration (not subscription) a request came from: same transport and
// source address, address-of-record user equal to the From user; "" when
// none. Several match: logged, the last one is taken.
str find_registration_of_request(const sip_message& request);
// The registration an out-of-dialog MESSAGE comes from: active, no event
// package, indexed (so authenticated) under the request's transport and
// source address, its address-of-record user equal to the From user;
// nullptr when none. Several match: logged, the last one is taken.
const srv_registration* find_sender_registration(const sip_message& request);
// Drops a record with its index entries.
void srv_remove_registration(const str& call_id);
