#pragma once
// The software update: its progress, read by the REST API and the reboot
// check, and its start.
//
// Placeholder until system maintenance exists (SEAMS.md): the start logs
// and resets the counters, but no update list is fetched, so no update
// runs and none finishes. Control threads, ctrl_run_mutex held.
#include "core/str.h"

struct software_update_progress {
    int total = 0;           // items of the update list to process
    int done = 0;            // items processed so far
    bool initiated = false;  // an update was asked for through the REST API
    bool finished = false;   // the run has ended
    bool success = false;    // the ended run had no error
};
extern software_update_progress software_update_state;

// Logs "Performing software upgrade based on <url>", sets total and done to
// 0 and fetches the update list from the URL.
void start_software_update(const str& url);
// The run has finished and succeeded.
bool software_update_succeeded();
