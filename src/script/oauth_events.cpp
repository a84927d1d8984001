// Placeholders; see oauth_events.h and SEAMS.md.
#include "script/oauth_events.h"

oauth_events_seam_state oauth_events_seam;

void js_emit_oauth_code(const char* event, int, int, const str&)
{
    oauth_events_seam.emitted++;
    oauth_events_seam.last_event = str(event);
}
