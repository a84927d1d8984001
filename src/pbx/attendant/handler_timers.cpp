// Placeholder until the handler's timers, transfer return, refer and hold
// are built (SEAMS.md): no timer does anything, a hold reaches the other
// party only on a connected call, a referred call is not taken over, and
// nothing is dialled out.
#include "pbx/attendant/call_handler.h"

void call_handler::on_timer(const str& name, const str& argument) { (void)name, (void)argument; }
bool call_handler::can_hold(bool primary_leg, bool hold)
{
    (void)primary_leg, (void)hold;
    return is_connected_state(state);
}
void call_handler::on_refer(int extension) { (void)extension; }
void call_handler::schedule_hangup_timer() {}
void call_handler::dial_external(const str& to) { (void)to; }
