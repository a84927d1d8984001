// Placeholder (SEAMS.md): no list holds any address yet.
#include "net/access_control.h"

int check_address_lists(const ip_address& address, int list)
{
    (void)address;
    (void)list;
    return 0;
}

bool address_allowed(const ip_address& address, int list)
{
    return check_address_lists(address, list) >= 0;
}
