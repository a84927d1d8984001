#include "system/dhcp_leases.h"

#include "core/str.h"
#include "system/discovered_phones.h"

void drop_mac_lease(const uint8_t mac[6])
{
    expire_mac_lease(str(mac, 6));
}
