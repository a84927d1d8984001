// Placeholders; see emergency_locations.h and SEAMS.md.
#include "script/emergency_locations.h"

eani_seam_state eani_seam;

void js_eani_change(int, int, const str&, bool)
{
    eani_seam.changes++;
}

void js_eani_sync()
{
    eani_seam.syncs++;
}

void js_location_change(int, const str& operation, int id)
{
    eani_seam.location_changes++;
    eani_seam.last_operation = operation;
    eani_seam.last_id = id;
}
