#pragma once
// Whether the rows a REST change wrote reached the disk. A row whose file
// could not be written (a full disk) stays changed in memory and is written
// again later (db/table.h), but the change is not answered as done: the
// caller learns that it failed, and why. Main thread, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

class tcp_connection;

class unsaved_change_watch {
public:
    // Taken before the change.
    unsaved_change_watch();
    // After the change: when a row save failed since the watch was taken,
    // logs the refusal (log_rest_refusal) and answers 507 "Insufficient
    // Storage" (the disk or the quota is full) or 500 "Internal Server
    // Error" with a text that gives the system's reason; true then, and the
    // caller answers nothing more.
    bool answer_if_unsaved(tcp_connection& connection, int domain) const;

private:
    uint64_t failures_before;
};
