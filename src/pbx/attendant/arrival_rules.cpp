// Placeholder bodies until this part of the call handler is built.
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/arrival_rules.h"
#include "pbx/attendant/attendant_files.h"

bool has_voice_mailbox(int account)
{
    (void)account;
    return false;
}
bool is_canon_enabled(int domain)
{
    (void)domain;
    return false;
}
bool call_handler::check_attendant_redirects() { return false; }
void call_handler::set_first_language() {}

str get_adrbook_type(int account, const str& number)
{
    (void)account, (void)number;
    return str();
}
str attendant_recording_path(int account)
{
    (void)account;
    return str();
}
str attendant_slot_recording_path(int account, const str& slot)
{
    (void)account, (void)slot;
    return str();
}
str attendant_recording_file(int account, const str& field)
{
    (void)account, (void)field;
    return str();
}
