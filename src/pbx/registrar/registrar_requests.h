#pragma once
// The registrar's entry points for the server half's questions and reports
// (events 33, 43, 44 and 42). Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"
#include "server/registration_events.h"

class sip_uri;

// Event 33: may this From register, and against which credentials; answers
// with exactly one set_register_policy.
void decide_register_policy(const register_check_record& check);
// Whether the policy stamped so for the From URI (a kept one, see
// set_register_policy) is still the one decide_register_policy gives; domain
// and account are those the URI names (0: none).
bool kept_register_policy_holds(int domain, int account, const sip_uri& from_uri, int64_t stamp);
// Whether the request came over the account's own logged-in WebSocket
// channel, whose browser phone registers without a password; such a
// request is noted as waived, as decide_register_policy notes it.
bool waive_logged_in_connection(const str& connection, int account, const str& call_id);
// Event 43: decides the request and answers with exactly one
// send_register_response; or, when the request was authenticated against
// a kept policy that no longer holds, with the current policy for its
// Call-ID (set_register_policy) instead, which makes the server half
// authenticate it again and report it anew.
void registration_request(const register_request_record& request);
// Event 44: a refresh the server half answered itself. Returns the expiry
// the registrar grants the row (what its address may stay trusted for), 0
// when no row of "registrations" has the Call-ID.
int registration_request_update(const str& call_id, uint32_t cseq, const str& expires, const str& body);
// Event 42: the row of "registrations" with that Call-ID goes.
void delete_registration_by_callid(const str& call_id);

// What the registrar last received (tests of the server half). A request
// is only counted: a copy of every request's fields would keep the event's
// block alive until the next one, for a test that can decode the event
// itself.
struct registrar_requests_record {
    int64_t policy_questions = 0;
    int64_t requests = 0;
    int64_t updates = 0;
    register_check_record last_check;
    str last_update_call_id;
    uint32_t last_update_cseq = 0;
    str last_update_expires;
};
extern registrar_requests_record registrar_requests_seen;
