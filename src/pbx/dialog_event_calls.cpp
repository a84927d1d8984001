#include "pbx/dialog_event_calls.h"

dialog_event_calls_record dialog_event_calls_seam;

namespace {

void note(const char* entry, const str& who, const str& value)
{
    dialog_event_calls_seam.calls++;
    dialog_event_calls_seam.log.push_back(str(entry) + " " + who + " " + value);
}

}  // namespace

void handle_dtmf(const dtmf_event& event)
{
    note("dtmf", event.port, event.key);
}
