#pragma once
// One process per working folder: two servers on one folder would both
// write "pbx.xml" and the tables and tear each other's files.
//
// The lock is flock(2) on "pbx.lock" in the working folder (mode 0600),
// taken without waiting and held until the process ends: the kernel drops
// it with the last descriptor, so a killed server leaves nothing to clean
// up. A daemon's child inherits it across the fork; the descriptor is
// closed on exec, so a restart by exec takes it anew.
#include "core/str.h"

extern const char folder_lock_name[];   // "pbx.lock"

// Takes the lock. False when another process holds it (error names the
// folder) or the lock file cannot be opened (error says why).
bool lock_working_folder(str& error);
