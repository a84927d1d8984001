// Placeholder; see call_hangup.h and SEAMS.md.
#include "web/call_hangup.h"

int call_objects_hung_up = 0;

void hangup_call_object(int)
{
    call_objects_hung_up++;
}
