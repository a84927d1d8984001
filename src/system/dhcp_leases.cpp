// Placeholder; see dhcp_leases.h and SEAMS.md.
#include "system/dhcp_leases.h"

int64_t dhcp_leases_dropped_seam = 0;

void drop_mac_lease(const uint8_t mac[6])
{
    (void)mac;
    dhcp_leases_dropped_seam++;
}
