#pragma once
// Restoring the configuration from an uploaded backup archive
// (system/config_backup.h builds one). Control half, main thread,
// ctrl_run_mutex held; the restart at the end runs inside the same call.
#include "core/str.h"

// What became of a restore.
struct restore_outcome {
    bool restored = false;
    // The archive itself was refused (empty, no tar file, a member outside
    // the working directory); otherwise the disk did not take it.
    bool bad_archive = false;
    // The log line of the refusal.
    str why;
};

// Restores the tables, settings and files from the tar archive, then
// restarts the system's services; the log lines are its report, and the
// outcome names the refusal for the request that asked for the restore.
//
// The whole archive is checked before anything is changed: an empty
// archive, a block that is no tar header, a size that is not a number or
// runs past the end, an entry that is neither a folder nor a non-empty
// file, a member name outside the working directory (absolute, with a
// ".." component, or in the staging folder), or settings "pbx.xml" that are
// damaged or, beside other files, lack the column key refuses the restore
// with a log line and leaves the tables and files as they were. Then every member is
// staged and made durable (refused, with nothing changed, when the disk
// has no room for them or one cannot be written), and the switch to them
// (the clean-up of config_backup.h, the members moved into place) runs as
// one committed step that a start after a kill completes
// (system/restore_switch.h). Leading "./" of member names is dropped, and
// the entry of the working directory itself empties nothing. The running
// settings stay when the archive brings no "pbx.xml", so that the key of
// the encrypted cells is never lost.
restore_outcome restore_config_tar(const str& archive);
