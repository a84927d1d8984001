// Placeholder bodies until this part of the call handler is built.
#include "pbx/attendant/call_handler.h"

void call_handler::on_leg_dtmf(const str& leg_port, const str& digits) { (void)leg_port, (void)digits; }
void call_handler::on_hangup(int hung_up_leg, int primary_leg) { (void)hung_up_leg, (void)primary_leg; }
void call_handler::add_caller_to_callback_list() {}
void call_handler::drop_recording() { recording = str(); }
void call_handler::split_cell_phone(int cell_leg) { (void)cell_leg; }
void split_to_cell_menu(int domain, int call, int leg) { (void)domain, (void)call, (void)leg; }
