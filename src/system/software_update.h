#pragma once
// The software update.
//
// Placeholder until system maintenance exists (SEAMS.md): no update runs.

// True once a software update has finished and succeeded.
bool software_update_succeeded();
