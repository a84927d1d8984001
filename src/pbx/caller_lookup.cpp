// Placeholder bodies; the caller-lookup work replaces them.
#include "pbx/caller_lookup.h"

void script_incoming_call(const str&, int, const str&, const str&, const str&, const str&, const str&, const str&) {}

int find_leg_by_call_id(int, const str&, const str&, const str&)
{
    return 0;
}
