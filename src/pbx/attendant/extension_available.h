#pragma once
// Whether an extension can take a call now. Control half, ctrl_run_mutex
// held.

// No legs, no active do-not-disturb, registered contacts and a free line.
bool is_extension_available(int extension);
