#pragma once
// Group commit of row files: the large tables replace a row file through a
// renamed temporary file without flushing it (the content is then in the
// operating system, so a kill of the process loses nothing), note its folder
// here, and one background syncer covers every file noted since its last run
// with one syncfs per file system. A batch is what was noted within
// batch_window_ms of its first note (a note while the last sync ran starts
// the window of the next); a power loss may cost at most the batch not yet
// synced. The syncer sleeps on a timer that the first note arms, so that a
// batch costs its thread one wake-up, not one for the note and one more at
// the window's end.
//
// With a journal open (row_sync_open_journal), a batch costs one write and
// one fdatasync of the journal instead: every row saved or deleted since the
// last batch is appended to it as a record (its folder, its number and the
// content of its file, or its removal), and the row files, bucket logs and
// "index.txt" stay in the operating system until a checkpoint syncs their
// file systems and starts the journal again (when it has grown past
// row_journal_checkpoint_bytes, and at an orderly stop). A kill of the
// process loses nothing either way: every file is in the operating system.
// A restart of the machine may lose any file written since the checkpoint;
// the journal names the boot it was written in, and opening it after
// another boot first writes each row it holds back to its file as the last
// synced batch left it, removes the rows it deleted, and drops the index of
// each table it names, so that the table rebuilds it from its row files.
//
// Threads: any thread may note; the syncer is a detached thread started on
// the first note (again in a forked child, which inherits no threads and
// gives up the journal of its parent). One plain mutex guards the state
// below; no sync runs under it.
#include <cstdint>

#include "core/str.h"

// How long the syncer waits after the first note of a batch for more. Long
// enough that the rows of one call (each leg's at its hang-up, which waits
// for the far end's answer to the BYE, and the call record at its end) fall
// into one batch under load, so that a call costs at most one sync; a power
// loss may then cost the records of the last tenth of a second.
constexpr int row_sync_batch_window_ms = 100;

// How far the journal grows before a checkpoint starts it again.
constexpr int64_t row_journal_checkpoint_bytes = int64_t(8) << 20;

// Files under folder were replaced or appended to without a flush.
void row_sync_note(const str& folder);

// The file of row under folder ("<folder>/<row>.xml") was replaced with
// content, or removed when content is null; also notes folder.
void row_sync_note_row(const str& folder, int row, const str* content);

// Keeps the journal at path (a file of its own; the process's working
// folder is the usual place). boot_id names this boot of the machine; empty
// reads /proc/sys/kernel/random/boot_id. What a journal of an earlier run
// holds is made durable first (see above). False, with a log line, when no
// journal can be kept (no boot id, the file cannot be opened, written or
// synced): batches then sync with syncfs. A journal already open is kept.
bool row_sync_open_journal(const str& path, const str& boot_id);

// Syncs everything noted so far and, with a journal, starts it again
// empty (the orderly stop).
bool row_sync_checkpoint();

// Checkpoints and stops keeping the journal (its file stays, empty);
// batches sync with syncfs again. A test's own journal ends this way.
bool row_sync_close_journal();

// Blocks until every file noted before the call has been synced. False when
// a sync failed (logged; the folders stay noted for the next batch).
bool row_sync_wait();

// With background off (tests), notes collect until row_sync_now() or
// row_sync_wait() syncs them in the calling thread.
void row_sync_set_background(bool on);
bool row_sync_now();

// Syncs run since the start (one per batch and file system).
uint64_t row_sync_count();

// Files made ahead for new row files. While the row journal is kept, a
// folder that asks for one gets a stock of empty hidden files
// ("<folder>/.new<n>.xml.tmp.spare"), made in runs by a thread of their
// own: a new row file then costs its writer no inode made (on ext4 the
// search for a free inode past those freed lately is most of a new file's
// cost), and a batch's sync carries the inodes of a run instead of one per
// row. They are temporary files to opening, like every other spare. A
// forked child gets none.
//
// The path of such a file for a new row file under folder, or empty (no
// journal, none made yet, the stock is out): the caller makes its own file.
str row_sync_take_spare(const str& folder);

// Row files made ahead under their own names. While the row journal is
// kept, a folder whose new row asks gets a stock of empty files
// "<folder>/<n>.xml" for the next numbers from that row's on, made by the
// same thread (never over a name that exists) and kept open for writing. A
// new row's first file that fits in a page is then one write into its
// empty file: no path to look up, no hidden file to rename, no inode made
// by the writer. An empty row file is no row; the opening of the table
// removes those of numbers it never gave out.
//
// The open descriptor (write only, close-on-exec) of the empty file made
// ahead as "<folder>/<row>.xml": the caller owns it and closes it; the
// stock forgets the number and closes those of the numbers below it. The
// name may have gone since it was made (a restore, the table's opening) or
// the file been written to: the caller checks (fstat) that it is still a
// linked, empty, regular file before writing. -1 when there is none (no
// journal, none made for that number yet): the caller makes its own file.
int row_sync_take_row_file(const str& folder, int row);

// Forgets folder's stock (closing its descriptors), after a run under way
// there has ended; the opening of its table removes the files.
void row_sync_drop_spares(const str& folder);

// Blocks until every run of files made ahead that a folder asked for has
// ended (its files are then in the folder's stock).
void row_sync_wait_spares();

// ---- durable batches of row files ----
//
// A caller that saves many rows of the (small) tables at once, the start-up
// check or an import, opens a batch on its thread. Until the batch ends, a
// durable table's save_row only notes a dirty row (it stays dirty, its
// change callback runs as before) and save_next_row its next row number;
// removals are not deferred. The end writes each noted row once, as it is
// then: every file to a temporary name in its folder, one sync of each file
// system for all of them, the renames, and one more sync, so that a batch
// costs two syncs where one file costs two, and every file still follows
// the rule for durable files (temporary file, flush, rename). A file that
// could not be written or renamed, or whose sync failed, leaves the old
// file in place, keeps its row dirty (its next row number unsaved) and is
// logged with the reason; the end then answers false. Batches nest: the
// outermost end writes. Tables are used under ctrl_run_mutex, which the
// thread holds from the batch's start to its end.
class table;

class row_file_batch {
public:
    row_file_batch();
    // Ends the batch when end() was not called.
    ~row_file_batch();
    row_file_batch(const row_file_batch&) = delete;
    row_file_batch& operator=(const row_file_batch&) = delete;
    // Ends it: the outermost batch writes what was noted. True when all of
    // it is durable (a nested batch: true, its outermost answers).
    bool end();

private:
    bool open = true;
};

// For table: when the calling thread has a batch open, notes row (0: the
// next row number) of rows for its end and answers true.
bool row_batch_note(table& rows, int row);

// File-system syncs that batches ran, and files they made durable, since
// the start.
uint64_t row_batch_sync_count();
uint64_t row_batch_file_count();
