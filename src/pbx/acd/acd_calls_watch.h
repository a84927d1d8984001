#pragma once
// The subscribers of a web page to the calls of a queue (ACD), keyed by the
// page's WebSocket connection id: added to or removed from the queue's set
// of change watchers (acd_watch_changes); the queue's entry goes with its
// last watcher. A watcher whose connection has closed is dropped when the
// next notice finds it gone. Control half, ctrl_run_mutex held.
#include <cstdint>

void subscribe_acd_calls(int acd, int64_t connection_id, bool on);
