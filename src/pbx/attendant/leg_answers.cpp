// Placeholder bodies until this part of the call handler is built.
#include "pbx/attendant/call_handler.h"

void call_handler::on_ringing(const leg_response& response) { (void)response; }
void call_handler::on_leg_failure(int code, const leg_response& response, const str& contact, const str& extra)
{
    (void)code, (void)response, (void)contact, (void)extra;
}
bool call_handler::on_leg_answer(const leg_response& response, bool internal)
{
    (void)response, (void)internal;
    return false;
}
void call_handler::on_leg_eof(const str& leg_port) { (void)leg_port; }
str call_handler::screening_prompt() { return str(); }
void call_handler::answer_leg_with_prompt(int other_leg, const str& prompts) { (void)other_leg, (void)prompts; }
void call_handler::generate_answer(int other_leg, int code) { (void)other_leg, (void)code; }
