#pragma once
// Forgetting the lease of a phone that an administrator assigned: the list
// of newly seen phones (system/discovered_phones.h) keeps the DHCP leases
// it overheard, and an assigned phone is no longer new. Control half,
// ctrl_run_mutex held.
#include <cstdint>

// Removes the 6-byte hardware address's entry; when there was one, the
// browsers are told ({"prov":"true"}).
void drop_mac_lease(const uint8_t mac[6]);
