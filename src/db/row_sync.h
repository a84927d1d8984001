#pragma once
// Group commit of row files: the large tables replace a row file through a
// renamed temporary file without flushing it (the content is then in the
// operating system, so a kill of the process loses nothing), note its folder
// here, and one background syncer covers every file noted since its last run
// with one syncfs per file system. A batch is what was noted while the last
// sync ran, plus what comes within batch_window_ms of the first note; a power
// loss may cost at most the batch not yet synced.
//
// Threads: any thread may note; the syncer is a detached thread started on
// the first note (again in a forked child, which inherits no threads). One
// plain mutex guards the state below; no sync runs under it.
#include <cstdint>

#include "core/str.h"

// How long the syncer waits after the first note of a batch for more. Long
// enough that the rows of one call (each leg's at its hang-up, which waits
// for the far end's answer to the BYE, and the call record at its end) fall
// into one batch under load, so that a call costs at most one sync; a power
// loss may then cost the records of the last tenth of a second.
constexpr int row_sync_batch_window_ms = 100;

// Files under folder were replaced or appended to without a flush.
void row_sync_note(const str& folder);

// Blocks until every file noted before the call has been synced. False when
// a sync failed (logged; the folders stay noted for the next batch).
bool row_sync_wait();

// With background off (tests), notes collect until row_sync_now() or
// row_sync_wait() syncs them in the calling thread.
void row_sync_set_background(bool on);
bool row_sync_now();

// Syncs run since the start (one per batch and file system).
uint64_t row_sync_count();
