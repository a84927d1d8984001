// What the call handler's key input, end of playback, attendant actions
// and timers will do; placeholders until they are built (SEAMS.md): keys
// and the end of a prompt change nothing, no handler timer is armed, the
// hold reaches the other party only on a connected call, a referred call
// is not taken over, and nothing is dialled out.
#include "pbx/attendant/call_handler.h"

void call_handler::on_dtmf(const str& key) { (void)key; }
void call_handler::on_eof() {}
void call_handler::on_timer(const str& name, const str& argument) { (void)name, (void)argument; }
bool call_handler::can_hold(bool primary_leg, bool hold)
{
    (void)primary_leg, (void)hold;
    return is_connected_state(state);
}
void call_handler::on_refer(int extension) { (void)extension; }
void call_handler::set_press_timer(int seconds) { (void)seconds; }
void call_handler::start_timer(const str& name, int seconds) { (void)name, (void)seconds; }
void call_handler::schedule_hangup_timer() {}
void call_handler::dial_external(const str& to) { (void)to; }
void call_handler::disable_fax_detection() {}
bool call_handler::is_hunt_condition_met() { return false; }
void call_handler::connect_or_action(const str& destination) { (void)destination; }
