// Placeholder bodies; the incoming-source work replaces them.
#include "pbx/incoming_source.h"

#include "pbx/incoming_calls.h"

incoming_identity identify_incoming_call(const incoming_call_event&)
{
    return {};
}

trunk_destination find_trunk_destination(int, const name_addr&, const name_addr&, const name_addr&, const name_addr&)
{
    return {};
}
