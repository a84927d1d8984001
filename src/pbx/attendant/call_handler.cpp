// Placeholder bodies until this part of the call handler is built.
#include "pbx/attendant/call_handler.h"

bool is_ringing_state(const str& state)
{
    return state == "noise" || state == "findapp" || state == "ringing" || state == "redirecting";
}

bool is_connected_state(const str& state) { return state == "connected"; }

void convert_to_call_handler(int call, int leg)
{
    (void)call;
    (void)leg;
}

call_handler::call_handler(int call_row, int leg_row) : call(call_row), leg(leg_row) {}
call_handler::~call_handler() {}
void call_handler::answer() {}
void call_handler::answer_leg(int other_leg) { (void)other_leg; }
bool call_handler::has_door_url() const { return false; }
bool call_handler::is_call_answered() const { return false; }
