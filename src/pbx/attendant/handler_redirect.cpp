// Placeholder bodies until this part of the call handler is built.
#include "pbx/attendant/call_handler.h"

str call_handler::log_text(const str& text) const { return text; }
void call_handler::redirect(const str& to, const str& reason) { (void)to, (void)reason; }
bool call_handler::is_caller_extension(const str& dialled) const
{
    (void)dialled;
    return false;
}
void call_handler::ask_caller_name() { set_state(str(handler_state::ask1)); }
void call_handler::to_mailbox(const str& reason, int option) { (void)reason, (void)option; }
void call_handler::get_attendant_moh(str& source, str& start_position, int& volume)
{
    (void)source, (void)start_position, (void)volume;
}
