#pragma once
// Notices to a domain's hotel PMS link. The call charge is a placeholder
// until the PMS links exist (SEAMS.md): it is kept for tests
// (hotel_pms_seam). Control half.
#include <cstdint>
#include <vector>

#include "core/str.h"

// The room's (an extension's name) do-not-disturb changed: "1" or "0" to
// the domain's first PMS link; nothing when the domain has none.
void send_pms_dnd_state(const str& room, int domain, bool on);

// Posts a call charge on the first hotel PMS link of the domain: the number
// called, the cost, the room account's name, the start broken down in the
// domain's zone and the duration in seconds. Nothing when the domain has no
// link.
void pms_post_call_charge(int domain, const str& number, const str& cost, const str& account_name,
                          const str& start_local, int64_t duration);

struct hotel_pms_record {
    std::vector<str> charges;  // "<domain> <number> <cost> <account> <start> <duration>"
};
extern hotel_pms_record hotel_pms_seam;
