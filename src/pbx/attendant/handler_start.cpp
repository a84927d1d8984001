// Placeholder bodies until this part of the call handler is built.
#include "pbx/attendant/call_handler.h"

void call_handler::start(int to_account, bool check_cell, int via_alias)
{
    (void)to_account, (void)check_cell, (void)via_alias;
}
void call_handler::restart(const str& name, bool check_cell) { (void)name, (void)check_cell; }
void call_handler::enable_fax_detection() {}
