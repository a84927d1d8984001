#pragma once
// The outgoing fax jobs of the call handler: what the fax engine reports of
// a call's fax. Placeholder until the call handler exists (SEAMS.md).
#include <cstdint>

#include "core/str.h"

// Records the progress of the call's outgoing fax job; "finished" ends the
// job (with its receipt e-mail). No effect for other calls.
void update_fax_status(int call, const str& state, const str& page, const str& pages);

// What the placeholder saw (tests).
struct fax_jobs_record {
    int64_t updates = 0;
    int last_call = 0;
    str last_state;
};
extern fax_jobs_record fax_jobs_seam;
