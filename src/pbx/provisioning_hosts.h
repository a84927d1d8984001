#pragma once
// The host name under which phones of a domain reach the system's web
// server, as seen from the address a phone uses (ring melodies and other
// files that a phone fetches).
//
// Placeholder until phone provisioning exists (SEAMS.md): the domain's
// name, whatever the address. Control half, ctrl_run_mutex held.
#include "core/str.h"

// address_bytes: 4 or 16 bytes in network order.
str get_provisioning_host(int domain, const str& address_bytes);
