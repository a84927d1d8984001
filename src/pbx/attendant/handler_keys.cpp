// Placeholder until the caller's key input is built (SEAMS.md): keys
// change nothing and no timer is armed.
#include "pbx/attendant/call_handler.h"

void call_handler::on_dtmf(const str& key) { (void)key; }
void call_handler::set_press_timer(int seconds) { (void)seconds; }
void call_handler::start_timer(const str& name, int seconds) { (void)name, (void)seconds; }
