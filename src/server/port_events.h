#pragma once
// Events of a call port's dialog for the control half: the caller check
// (31), the incoming call (32), a response to the port's INVITE (22), hold
// and resume (19), a REFER received (21), a client matter code (14) and a
// recording request (20). Built in the SIP timer thread (srv_run_mutex)
// and posted with out_post; the control half decodes them by tag.
#include <cstdint>
#include <vector>

#include "core/str.h"
#include "sip/port_event_fields.h"

void out_authenticate_call(const incoming_call_fields& call);
void out_incoming_call(const incoming_call_fields& call);

void out_leg_response(const leg_response_fields& response);

void out_hold(int port, const str& direction);
void out_refer(int port, const str& refer_to, const str& referred_by, const str& user_agent, uint32_t cseq);
void out_cmc(int port, const str& code);
void out_record_request(int port, const str& value);
