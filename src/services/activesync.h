#pragma once
// ActiveSync address-book synchronisation.
//
// Placeholder until the external service clients exist (SEAMS.md): nothing
// is synchronised.

// The periodic synchronisation step; delay: seconds to the next call.
void activesync_timer_sync(int delay);
