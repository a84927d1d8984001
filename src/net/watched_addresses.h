#pragma once
// The watch list of the packet log: the addresses in the setting
// log_sip_watchlist, whose SIP packets and WebSocket frames are logged
// whatever the other log settings say. Control half (its copy of the
// setting).
#include "core/str.h"

// Whether the raw address is on log_sip_watchlist.
bool is_watched_address(const str& address);
