#pragma once
// Uploads of the administration forms that build table rows from a posted
// description: music-on-hold entries and a dial plan. Control half,
// ctrl_run_mutex held.
//
// Placeholders (SEAMS.md): nothing is imported; the calls are counted with
// their last argument (form_imports_seam).
#include <cstdint>

#include "core/str.h"

struct web_session;

// The posted "moh_*" fields as new entries (entry 0) or into that entry.
void import_moh_entries(web_session& session, int entry);
// A dial plan of the name for the session's domain from the uploaded entries.
void import_dial_plan(web_session& session, const str& name);

struct form_imports_seam_state {
    int64_t moh = 0, dial_plans = 0;
    int last_entry = 0;
    str last_name;
};
extern form_imports_seam_state form_imports_seam;
