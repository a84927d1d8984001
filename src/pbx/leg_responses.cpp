// Placeholder body; the ringing work replaces it.
#include "pbx/incoming_calls.h"

void handle_leg_response(const leg_response& response)
{
    incoming_calls_seam.responses++;
    incoming_calls_seam.last_response = response;
}
