// Placeholder; see call_state_list.h and SEAMS.md.
#include "system/call_state_list.h"

str build_call_state_list(int, bool)
{
    return str();
}
