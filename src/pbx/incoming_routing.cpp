// Placeholder body; the incoming-call work replaces it.
#include "pbx/incoming_routing.h"

#include "pbx/incoming_calls.h"

void process_incoming_call(incoming_call_event&, const str&, const str&) {}
