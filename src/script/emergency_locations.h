#pragma once
// The emergency-location script ("eani.js"): changes of emergency caller
// identities and of locations go to it, and it keeps the outside location
// provider up to date.
//
// Placeholders until the script host exists (SEAMS.md): no script runs;
// the calls are counted in eani_seam.
#include "core/str.h"

// account 0: the domain's own identity; emergency: the emergency caller ID
// (else the ordinary one).
void js_eani_change(int domain, int account, const str& caller_id, bool emergency);
// Every domain's and extension's identity, while `location_provider` is set.
void js_eani_sync();
// operation "add", "delete" (id: a location) or "assign" (id: an account).
void js_location_change(int domain, const str& operation, int id);

struct eani_seam_state {
    int changes = 0, syncs = 0, location_changes = 0;
    str last_operation;
    int last_id = 0;
};
extern eani_seam_state eani_seam;
