#pragma once
// File helpers: the whole system reads and writes files through these.
// Paths are `str` values (not NUL-terminated); each operation copies the
// path with a NUL added and leaves the caller's value alone. A file that
// cannot be read reads as empty text; writes report success as a bool;
// failures worth an administrator's attention are logged (GENERAL, level 1).
// No operation keeps state or takes a lock.
//
// Files created here are mode 0600 and folders 0700. write_file replaces a
// file through a temporary file in the same folder, flushed and renamed, so
// a reader never sees it half written and a failed write leaves the old
// file in place; the folder is flushed after the rename, so that a write
// reported as done also outlives a power loss.
#include <cstdint>
#include <vector>

#include "core/str.h"

struct directory_entry {
    str name;              // without the directory
    bool is_dir = false;   // for a symbolic link: its target's
    int32_t size = 0;      // low 32 bits; 0 when it cannot be examined
};

// Backslashes become "/", NUL bytes are dropped.
str normalize_path(const str& path);

// Whether a name taken from a setting, a cell or a request stays inside the
// working directory: not empty, relative, no ".." component, no NUL byte
// (backslashes count as "/").
bool path_is_confined(const str& path);

// The whole file; "" when it cannot be read. Unless quiet, a failed status
// query is logged.
str read_file(const str& path, bool quiet);

// Up to count bytes from offset into text (empty on entry); size and mtime
// (seconds) of the file into the outs. True when the file was opened and
// examined, also when the read fell short (text is then empty).
bool read_file_part(const str& path, int offset, int count, int& size, int& mtime, str& text);

bool file_exists(const str& path);   // opens for reading and its size is not 0
int file_size(const str& path);      // 0 when it cannot be opened
int file_mtime(const str& path);     // seconds since 1970; 0 when it cannot be opened
bool is_directory(const str& path);

// Creates every folder on the way to the last component.
void create_parent_directories(const str& path);

// Replaces the file with data (parent folders created). False, with a log
// line, when it could not be written; the old file then stays. Not durable:
// the same replacement without the flushes of the file and its folder, so a
// crash of the process still leaves the old or the new file whole, but a
// power loss may bring back the old one (or, on a file system that does not
// order the data before the rename, an empty or cut one, which the reader
// must take as damaged).
bool write_file(const str& data, const str& path, bool durable = true);
// Appends data in one write; false with a log line when not all of it
// went, and the file is then cut back to what it held before.
bool append_file(const str& data, const str& path);

// Failed writes are logged with the system's reason after the text
// ("Could not write x: No space left on device"). A cause that every write
// meets until it ends (a full disk, a read-only or failing file system) is
// logged once, until a write works again; a cause of one path alone every
// time.
//
// The cause (errno) of this thread's last failed write_file or
// append_file, 0 when its last write worked.
int write_error();
// Its text (strerror); that of EIO when there is none.
str write_error_reason();
// For writers of their own (descriptors kept open): notes err (0: EIO) as
// this thread's last cause and logs text (one or two %s, the paths) with
// the reason, once per resource cause as above.
void log_write_failure(int err, const char* text, const str& path, const str* second = nullptr);

// Flushes the folder itself (its names: renames and new files in it) to
// the disk; false when it cannot be opened or synced. A file system that
// cannot sync folders counts as synced.
bool sync_folder(const str& folder);

// Appends one entry per directory entry other than "." and "..".
void list_directory(std::vector<directory_entry>& entries, const str& path);

void remove_file(const str& path, bool quiet);
void rename_file(const str& old_path, const str& new_path);
// 0 on success, -1 on failure.
int set_nonblocking(int fd);
