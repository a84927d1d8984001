// Placeholder (SEAMS.md): DHCP datagrams are dropped.
#include "system/discovered_phones.h"

void dhcp_handle_packet(const str& data)
{
    (void)data;
}
