#pragma once
// The subscribers of a web page to the calls of a queue (ACD), keyed by the
// page's WebSocket connection id.
//
// Placeholder until automatic call distribution exists (SEAMS.md): no
// subscription is kept; the calls are counted. Control half, ctrl_run_mutex
// held.
#include <cstdint>

void subscribe_acd_calls(int acd, int64_t connection_id, bool on);

extern int acd_call_subscriptions;
