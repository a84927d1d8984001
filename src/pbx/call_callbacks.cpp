// Placeholder of the call processing core; see call_callbacks.h and
// SEAMS.md.
#include "pbx/call_callbacks.h"

void clear_call_callbacks()
{
}
