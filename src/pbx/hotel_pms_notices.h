#pragma once
// Notices to a domain's hotel PMS link.
//
// Placeholder until the PMS links exist (SEAMS.md): nothing is sent; the
// calls are kept for tests (hotel_pms_seam). Control half.
#include <cstdint>
#include <vector>

#include "core/str.h"

// The room's do-not-disturb changed; nothing when the domain has no link.
void send_pms_dnd_notice(int domain, const str& room, bool dnd);

// Posts a call charge on the first hotel PMS link of the domain: the number
// called, the cost, the room account's name, the start broken down in the
// domain's zone and the duration in seconds. Nothing when the domain has no
// link.
void pms_post_call_charge(int domain, const str& number, const str& cost, const str& account_name,
                          const str& start_local, int64_t duration);

struct hotel_pms_record {
    struct notice {
        int domain = 0;
        str room;
        bool dnd = false;
    };
    std::vector<notice> notices;
    std::vector<str> charges;  // "<domain> <number> <cost> <account> <start> <duration>"
};
extern hotel_pms_record hotel_pms_seam;
