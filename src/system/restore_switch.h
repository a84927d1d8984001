#pragma once
// The switch of a configuration restore (system/config_restore.h), which
// replaces files all over the working directory: every member is first
// written, durable, into a staging folder of its own, and only then does one
// step, recorded in a marker file, commit the restore. A start that finds a
// staging folder without its marker removes it (the old configuration is
// untouched); one that finds the marker completes the switch. So a kill at
// any moment leaves the old configuration or the restored one, whole.
//
// The staging folder is "<restore_staging_folder>" in the working
// directory:
//   "new/<member path>"  each file member, the settings as "pbx.xml"
//   "folders"            the archive's folder entries, each ended by NUL
//   "state"              the marker: "clean" (the switch is committed; the
//                        clean-up comes next) or "move" (the clean-up is
//                        done; the members move into place)
// The clean-up of the switch is that of a restore: every ".xml", ".wav" and
// "index.txt" outside the "audio_" folders, every file below a folder entry
// of the archive, and the index bucket folders of the large tables (whose
// row files the clean-up removed; each rebuilds its index from the row
// files it gets back). Each step may be done again after a kill.
//
// Control half, main thread: during a request with ctrl_run_mutex held, or
// at start before any table is loaded and before any other thread exists.
#include <vector>

#include "core/str.h"

extern const str restore_staging_folder;  // ".restore"

struct restore_member {
    str path;    // relative to the working directory, confined
    str data;    // a file's bytes (empty for a folder entry)
    bool folder = false;
};

// Writes the members into a new staging folder (what an earlier one held is
// removed first) and makes them durable. When the members bring no
// "pbx.xml", settings is staged as it, so that the key of the encrypted
// cells outlives the switch. False, with a log line that says why (its text
// also in why), when the disk has no room for them (checked before the first
// write) or a member could not be written; the staging folder is then
// removed and nothing else has changed.
bool stage_restore(const std::vector<restore_member>& members, const str& settings, str& why);

// Commits the staged restore (the marker) and switches to it. False, with a
// log line (its text also in why), when the marker could not be written: the
// staging folder is removed and the old configuration stays. Once the marker
// is written the switch is carried out to its end, also by the next start
// after a kill; false then names a member that could not be moved.
bool switch_to_staged_restore(str& why);

// At start, before anything is loaded: completes a switch that a marker
// names, or removes a staging folder left without one. True when a switch
// was completed.
bool finish_restore_switch();

// Where a test stops a restore to kill the program: the environment
// variable PBX_TEST_RESTORE_PAUSE names the point ("unpack": half the
// members staged; "switch": the clean-up done and half the members moved;
// "after": the switch done, before the restart); there the restore logs
// "Configuration: Test pause at <point>" and waits for a signal. Nothing
// happens when the variable is not set.
void restore_test_pause(const char* point);
