// Placeholder bodies until this part of the call handler is built.
#include "pbx/attendant/call_handler.h"

void call_handler::on_busy() {}
void call_handler::on_unavailable() {}
void call_handler::on_blocked() {}
void call_handler::end_unreached(const str& state_name, int code, const str& reason)
{
    (void)state_name, (void)code, (void)reason;
}
void call_handler::mark_missed() {}
void call_handler::hangup_busy() {}
void call_handler::transfer_back() {}
void call_handler::drop_ringing_legs() {}
