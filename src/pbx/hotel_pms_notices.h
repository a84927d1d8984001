#pragma once
// Notices to a domain's hotel PMS link.
//
// Placeholder until the PMS links exist (SEAMS.md): nothing is sent; the
// calls are kept for tests (hotel_pms_seam). Control half.
#include <vector>

#include "core/str.h"

// The room's do-not-disturb changed; nothing when the domain has no link.
void send_pms_dnd_notice(int domain, const str& room, bool dnd);

struct hotel_pms_record {
    struct notice {
        int domain = 0;
        str room;
        bool dnd = false;
    };
    std::vector<notice> notices;
};
extern hotel_pms_record hotel_pms_seam;
