// Placeholder body; the incoming-source work replaces it.
#include "pbx/incoming_calls.h"

#include "server/leg_incoming.h"

void authenticate_incoming_call(const incoming_call_event& call)
{
    incoming_calls_seam.checks++;
    incoming_calls_seam.last_check = call;
    pass_requests_to_port(false, false, 0, call.port, str(), str(), {});
}
