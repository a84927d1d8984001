#pragma once
// The redirection service that tells new phones where their system is.
// Placeholder until the administration REST API exists (SEAMS.md): it
// counts the calls and keeps the last one; nothing leaves the system.
#include <cstdint>

#include "core/str.h"

// action: "add" or "sub"; mac: 12 upper-case hexadecimal digits.
void rps_sync(const str& action, const str& mac);

// Registers every MAC address of table "macs" again: one "reset", then one
// "add" per address with its domain's name and the web ports.
void rps_sync_all_macs();

struct rps_seam_record {
    int64_t adds = 0;
    int64_t subs = 0;
    int64_t full_syncs = 0;
    str last_mac;
};
extern rps_seam_record rps_seam;
