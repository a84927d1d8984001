#pragma once
// The server half's SIP user agent: the dialogs of the call ports and the
// registrations it keeps.
#include <cstdint>
#include <map>

#include "core/str.h"

// Ends the dialog of a call port by BYE, CANCEL or a final response as its
// state requires; reason is the end-reason word ("bye", "resource", ...).
// A number outside 0..1023 or a free port is counted and left alone.
void send_hangup(int port, const str& reason);
// Hang-ups asked for, and the last reason (diagnostics and tests).
extern int64_t hangups_sent;
extern str last_hangup_reason;

// Empties the registration map and its index by transport address
// (sip/register_handling.cpp).
void clear_srv_registrations();

class sip_message;
// The trunk a request comes from (sip/trunk_identify.cpp): its id, or ""
// when none. strict: a match by domain name alone does not count (the
// address filter asks so). srv_run_mutex held.
str find_trunk(const sip_message& request, bool strict);
// Whether the request comes from an address of an enabled inbound trunk
// (its registration flow, a resolved target of its outbound proxy or one of
// its explicit addresses), not from a name the packet claims.
bool is_trunk_by_address(const sip_message& request);
// Whether a registration record exists for the Call-ID, and whether a
// registration was indexed under the address key (sip/registration_intake.cpp).
bool srv_registration_exists(const str& call_id);
bool srv_registration_address_known(const str& address_key);
// Whether a registration that was answered 200 is indexed under the
// request's transport, source address and port.
bool srv_registration_answered_at(const sip_message& request);
// The address-of-record of the registration the request came from, "" when
// none (MESSAGE sender proof).
str srv_registration_aor_of(const sip_message& request);
// Checks the contacts of a REGISTER or SUBSCRIBE and hands it to the
// registrar (sip/registration_intake.cpp).
void dispatch_registration(sip_message& request, bool to_tag_was_empty);
// What reached the registrar (diagnostics).
extern int64_t registrations_dispatched;
extern int32_t last_registration_kind;
// Hands a request to the dialog of its call port (sip/port_received.cpp).
// rerun: a queued request is handled again (after the caller check or once
// the state is set), not newly received. A request that has to wait is
// moved into the port's queue: the caller reads nothing of it afterwards.
void handle_port_request(int port, sip_message& request, bool rerun);
// Hands a response to the port whose request it answers
// (sip/port_responses.cpp); the status it leaves in the response is what
// the dispatch then acts on (a followed redirect reads 299).
void handle_port_response(int port, sip_message& response);
// Requests and responses handed to ports since start (tests).
extern int64_t port_requests_handled;
extern int64_t port_responses_handled;
// Event 82 (out_ua_profile): tells the control half about a phone looking
// for its profile; counted for the tests.
void announce_profile_subscription(const str& source_ip, const str& mac, const str& vendor, const str& model,
                                   const str& version);
extern int64_t profile_announcements;

// Checks a request that names a trunk against the trunk's credentials:
// false when it may pass, true when it was answered here (401 or 403).
// A trunk the server half does not hold lets nothing through unchecked:
// it is answered 403.
bool trunk_check_request_auth(const str& trunk, sip_message& request);
// The voice-quality session report text of a port ("" when none;
// sip/port_quality.cpp).
str vq_session_report(int port);
// Keeps the milliseconds since the port's BYE was sent (quality report).
void record_bye_delay(int port);
extern int64_t bye_delays_recorded;
// Binds a port to a trunk and loads the trunk's settings into it
// (sip/port_dialog.h); nothing for a number outside 0..1023.
void set_trunk(int port, const str& trunk);
