// Placeholder bodies; the call-limits work replaces them.
#include "pbx/call_limits.h"

bool check_call_limits(int, int, bool)
{
    return true;
}

bool check_redirect_limit(int)
{
    return false;
}

str night_mode_destination(int, const str&, const str&)
{
    return str();
}

bool is_spam_call(int, int, int)
{
    return false;
}
