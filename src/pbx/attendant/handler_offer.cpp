// Placeholder bodies until this part of the call handler is built.
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/handler_offer.h"

void call_handler::offer_call() {}
void call_handler::dial_extension(const str& typed) { (void)typed; }

int get_mailbox_timeout(int account)
{
    (void)account;
    return no_timeout;
}
int get_cfn_timeout(int account)
{
    (void)account;
    return 30;
}
bool is_account_idle(int account)
{
    (void)account;
    return false;
}
