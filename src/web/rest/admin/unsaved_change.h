#pragma once
// Whether the rows a REST change wrote reached the disk. A row whose file
// could not be written (a full disk) stays changed in memory and is written
// again later (db/table.h), but the change is not answered as done: the
// caller learns that it failed, and why. Main thread, ctrl_run_mutex held.
#include "pbx/domain/write_result.h"

class tcp_connection;

// Answers a change the disk did not take (an "unsaved" result): logs the
// refusal (log_rest_refusal) and answers 507 "Insufficient Storage" (the
// disk or the quota is full) or 500 "Internal Server Error" with the
// result's reason.
void answer_unsaved(tcp_connection& connection, int domain, const write_result& result);

class unsaved_change_watch {
public:
    // After the change: when a row save failed since the watch was taken,
    // answers as answer_unsaved does; true then, and the caller answers
    // nothing more.
    bool answer_if_unsaved(tcp_connection& connection, int domain) const;

private:
    // Taken before the change.
    row_write_watch watch;
};
