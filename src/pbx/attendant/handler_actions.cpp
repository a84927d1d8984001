// Placeholder until the attendant actions are built (SEAMS.md): a chosen
// destination is not connected and no hunt condition holds.
#include "pbx/attendant/call_handler.h"

void call_handler::connect_or_action(const str& destination) { (void)destination; }
bool call_handler::is_hunt_condition_met() { return false; }
void call_handler::run_action() {}
void call_handler::redirect_to_number() {}
void call_handler::clear_collected_dtmf(int owner) { (void)owner; }
void door_opening_done(const str& context, const str& host, const str& resource, int status, const str& body,
                       const http_headers& headers)
{
    (void)context, (void)host, (void)resource, (void)status, (void)body, (void)headers;
}
