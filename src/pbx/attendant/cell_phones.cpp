// Placeholder bodies until this part of the call handler is built.
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/cell_phones.h"

bool matches_any_pattern(const str& number, const str& list)
{
    (void)number, (void)list;
    return false;
}
bool is_cell_phone_allowed(int account, const str& caller_number)
{
    (void)account, (void)caller_number;
    return false;
}
bool is_cell_phone_time_allowed(int account)
{
    (void)account;
    return false;
}
int find_cell_phone_owner(int domain, const str& number)
{
    (void)domain, (void)number;
    return 0;
}
bool call_handler::check_cell_phone_caller() { return false; }
