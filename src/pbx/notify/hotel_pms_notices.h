#pragma once
// Notices to a domain's hotel PMS link (pbx/outside/pms_links.h). Control half.
#include "core/str.h"

// The room's (an extension's name) do-not-disturb changed: "1" or "0" to
// the domain's PMS link; nothing when the domain has none.
void send_pms_dnd_state(const str& room, int domain, bool on);
