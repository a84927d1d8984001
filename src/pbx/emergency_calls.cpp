// Placeholder bodies; the emergency-call work replaces them.
#include "pbx/emergency_calls.h"

bool find_emergency_number(int, const str&, int&)
{
    return false;
}

bool is_emergency_number(int, const str&)
{
    return false;
}

bool is_emergency_call(int)
{
    return false;
}

void handle_emergency_call(int, int, int, int, int, str&) {}
