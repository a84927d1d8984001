#pragma once
// Do-not-disturb of extensions. Control half, ctrl_run_mutex held.
//
// Placeholder until the call handler exists (SEAMS.md): no extension is in
// do-not-disturb.

// The extension refuses calls from the caller (an account id, 0 for "any
// caller") because of do-not-disturb.
bool is_dnd_active(int account, int caller);
