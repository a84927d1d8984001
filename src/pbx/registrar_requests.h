#pragma once
// The registrar's side of the registration conversation: what the control
// half does with the server half's questions and reports. Control half,
// ctrl_run_mutex held.
//
// Partly placeholders until the registrar exists (SEAMS.md): the policy
// question and the reported requests are counted and kept for tests, not
// answered; the removal deletes the row for real.
#include <cstdint>

#include "core/str.h"
#include "server/registration_events.h"

// Event 33: decides the policy of a new dialog and answers with
// set_register_policy.
void register_without_auth(const register_check_record& check);
// Event 43: decides the request and answers with send_register_response.
void registration_request(const register_request_record& request);
// Event 44: a refresh with nothing changed.
void registration_request_update(const str& call_id, uint32_t cseq, const str& expires, const str& body);
// Event 42: the row of "registrations" with that Call-ID goes.
void delete_registration_by_callid(const str& call_id);

// What reached the placeholders (tests).
struct registrar_requests_seam_record {
    int64_t policy_questions = 0;
    int64_t requests = 0;
    int64_t updates = 0;
    register_check_record last_check;
    register_request_record last_request;
    str last_update_call_id;
    uint32_t last_update_cseq = 0;
    str last_update_expires;
};
extern registrar_requests_seam_record registrar_requests_seam;
