#include "pbx/dialog_event_calls.h"

dialog_event_calls_record dialog_event_calls_seam;

namespace {

void note(const char* entry, const str& who, const str& value)
{
    dialog_event_calls_seam.calls++;
    dialog_event_calls_seam.log.push_back(str(entry) + " " + who + " " + value);
}

}  // namespace

void handle_refer(const refer_event& event)
{
    dialog_event_calls_seam.last_refer = event;
    note("refer", event.port, event.refer_to);
}

void handle_hold(const hold_event& event)
{
    note("hold", event.port, event.direction);
}

void handle_record_request(const str& port, const str& value)
{
    note("record", port, value);
}

void set_call_cmc(int call, const str& code)
{
    note("cmc", str(call, 0), code);
}
