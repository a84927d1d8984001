#pragma once
// Leases of the built-in DHCP server. Placeholder until it exists
// (SEAMS.md): no lease is kept, so there is nothing to forget.
#include <cstdint>

// Forgets the lease of the 6-byte hardware address.
void drop_mac_lease(const uint8_t mac[6]);
extern int64_t dhcp_leases_dropped_seam;
