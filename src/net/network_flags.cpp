#include "net/network_flags.h"

bool network_use_ipv4 = true;
bool network_use_ipv6 = true;
