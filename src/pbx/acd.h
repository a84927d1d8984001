#pragma once
// Automatic call distribution.
//
// Placeholder until call distribution exists (SEAMS.md): no queue exists.

// The periodic work of the call queues (keep-alive job).
void acd_keep_alive();
