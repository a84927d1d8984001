#pragma once
// The redirection service, reached through the script "rps.js": one call
// per action ("add", "sub", "reset") with the MAC address, the domain's
// name and the web ports.
//
// Placeholder until the script host exists (SEAMS.md): no script runs; each
// call is kept (`rps_call_seam`) so that its callers can be checked.
#include <vector>

#include "core/str.h"

void rps_call(const str& action, const str& mac, const str& domain_name, int http_port, int https_port);

struct rps_call_record {
    str action, mac, domain_name;
    int http_port = 0, https_port = 0;
};
struct rps_call_seam_state {
    std::vector<rps_call_record> calls;
};
extern rps_call_seam_state rps_call_seam;
