#pragma once
// What the CSTA call-control requests share with their SOAP forms: the
// answer documents of the TCP forms, and the diversion of a call to its
// remaining party. The handlers themselves are declared with the other
// request operations (csta_requests.h).
//
// Control half, ctrl_run_mutex held.
#include "core/str.h"

// The MakeCallResponse document of a call identifier and a device.
str csta_make_call_response(const str& call_id, const str& device);
// The ConsultationCallResponse ("initiatedCall") and TransferCallResponse
// ("transferredCall") documents.
str csta_consultation_call_response(const str& call_id, const str& device);
str csta_transfer_call_response(const str& call_id, const str& device);

// The highest-numbered other leg of the leg's call, whatever its state; 0
// when there is none.
int csta_last_other_leg(int leg);
// The call keeps only that leg (it becomes the primary one; every other
// leg is hung up with 486) and dials the target, put into dial form for the
// domain of the device's account, for the kept leg's extension (0 when it
// is none) with that account's dial plan.
void csta_divert_call(int domain, const str& device, int kept, const str& target);
