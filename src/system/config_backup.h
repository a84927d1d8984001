#pragma once
// The configuration backup: the settings file and the folders of the
// configuration, statistics and record tables and the recordings, as one
// tar archive built in memory. Control half, main thread, ctrl_run_mutex
// held (the restore side is system/config_restore.h).
#include <list>

#include "core/str.h"

// The content type of the tar downloads (this backup and a tenant's export).
extern const char* const tar_content_type;

// Builds the archive under the size limit of the setting max_tar and hands
// its pieces to body (replacing what it held). True when the archive holds
// every member; otherwise body is emptied, problem says why (the size the
// archive needs and the limit, or the first member that could not go in)
// and the refusal is logged: a backup is never handed out with a member
// missing.
bool build_config_backup(std::list<str>& body, str& problem);

// The clean-up before a restore: in the folder and every folder below it,
// except those whose name begins with "audio_" and a restore's staging
// folder (".restore", system/restore_switch.h), removes every file ending
// in ".xml" or ".wav" and every "index.txt". Folders stay; symbolic links
// are neither removed nor followed.
void clean_working_directory(const str& folder);
// Removes every file below the folder, descending into subfolders (which
// stay, emptied); symbolic links are neither removed nor followed.
void remove_tree_files(const str& folder);
