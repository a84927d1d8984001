// Placeholder; see redirection.h and SEAMS.md.
#include "web/redirection.h"

rps_seam_record rps_seam;

void rps_sync(const str& action, const str& mac)
{
    if (action == "add")
        rps_seam.adds++;
    else
        rps_seam.subs++;
    rps_seam.last_mac = mac;
}

void rps_sync_all_macs()
{
    rps_seam.full_syncs++;
}
