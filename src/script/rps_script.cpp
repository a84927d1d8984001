// Placeholder; see rps_script.h and SEAMS.md.
#include "script/rps_script.h"

#include "core/recent_list.h"

rps_call_seam_state rps_call_seam;

void rps_call(const str& action, const str& mac, const str& domain_name, int http_port, int https_port)
{
    // Bounded: a test reads the calls it caused, nothing else keeps them.
    if (rps_call_seam.calls.size() >= 10000)
        rps_call_seam.calls.clear();
    keep_recent(rps_call_seam.calls);
    rps_call_seam.calls.push_back({action, mac, domain_name, http_port, https_port});
}
