#pragma once
// Which address families the network code uses, and the lock of the network
// configuration (interfaces, routing list, local-address cache, public
// address, DNS server list).
//
// The flags are set once by start-up before any thread starts and only read
// afterwards. network_config_mutex (declared in system/threads.h with the
// other locks whose debug levels the settings set) is taken by the main
// loop, the job thread and the server half's threads; nothing else is
// locked while it is held.
#include "system/threads.h"

extern bool network_use_ipv4;
extern bool network_use_ipv6;
