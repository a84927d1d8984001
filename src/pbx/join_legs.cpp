// Placeholder bodies; the joining work replaces them.
#include "pbx/join_legs.h"

void connect_leg_to_call(int, int, int) {}
void move_leg_to_call(int, int) {}

bool may_connect_to_call(int, int)
{
    return false;
}

void mark_call_private(int, int) {}

bool handle_star_code_on_call(int, int, int, int, const str&)
{
    return false;
}

bool is_other_star_code(int, const str&)
{
    return false;
}

bool has_code_prefix(const str& text, const str& code)
{
    return !code.is_empty() && text.left(code.length()) == code;
}

bool has_trunk_leg(int)
{
    return false;
}
