#pragma once
// Files that must go when their owner ends, even across a stop of the
// process: each is listed in table "wipers" under its owner's context (a
// conference: "c:" and its call-object id). The owner wipes its context when
// it ends; start-up wipes everything except the "record" context and empties
// the list. The deletions themselves are requests to the server half's
// media-file thread, so nothing here removes a file synchronously.
// ctrl_run_mutex held.
#include "core/str.h"

// Lists a file; a file already listed only takes the new context.
void add_file_wiper(int domain, const str& context, const str& file_name);
// Requests the deletion of every file of the context and drops their rows.
void wipe_context_files(const str& context);
// Requests the deletion of every file listed for the domain and drops
// their rows: the domain is going, and with it every owner of its files.
void wipe_domain_files(int domain);
// Start-up, before the domains are set up.
void wipe_pending_files();
