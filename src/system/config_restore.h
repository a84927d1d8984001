#pragma once
// Restoring the configuration from an uploaded backup archive. Control
// half, ctrl_run_mutex held.
//
// Placeholder until system maintenance exists (SEAMS.md): the archive is
// counted and its length kept; nothing is restored and no restart follows.
#include <cstdint>

#include "core/str.h"

// Restores the tables, settings and files from the tar archive, then
// restarts the system; the log lines are its report.
void restore_config_tar(const str& archive);

struct config_restore_seam_state {
    int64_t calls = 0;
    int64_t last_length = 0;
};
extern config_restore_seam_state config_restore_seam;
