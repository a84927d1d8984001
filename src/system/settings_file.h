#pragma once
// The settings file: the registry kept as the XML element "pbx-config",
// "pbx.xml" in the working directory unless "--config" names another file.
//
// The file is rewritten whole on every saving write, through a temporary
// file in the same folder that is flushed and renamed, mode 0600; a failed
// save leaves the old file and is logged. The sensitive settings are written
// encrypted (attribute encrypted="true", Base64 of a fresh 16-byte IV and
// the AES-128-CFB cipher text under the column key of db/cell_cipher.h,
// which is derived from setting 0 "random"). Load and save run only in the
// control half: at start-up before the threads exist, later under
// ctrl_run_mutex.
#include "core/str.h"

extern str settings_file_path;

// Obsolete entries of old files, read once by the start-up migration and
// never written again.
struct legacy_recording_times_record {
    str record_start;
    str record_end;
    str mailbox_call;
    bool present = false;   // record_start or record_end was found
};
extern legacy_recording_times_record legacy_recording_times;

// Every setting back to its default, then the file over it. A missing or
// empty file is a first start: a fresh "random" is made and a file of
// defaults written at once. A file that is not one complete "pbx-config"
// document (the start's check lets it through only with
// "--ignore-corrupt") is copied to "<file>.damaged-<seconds>" (0600) and
// read up to its damage. A file without "random" gets a new key and is
// written whole at once; with tables present that is logged loudly (their
// encrypted cells cannot be read) and the file found is kept as a copy.
// Applies no side effect and posts nothing besides those writes.
void registry_load();
// Writes the file; does nothing while "random" is empty (true) and on a
// failover standby (false, logged once: the standby keeps no settings).
// False, with a log line, when the file could not be written; the old file
// then stays, and the settings in memory are kept for a later save
// (registry_save_kept) until a save works.
bool registry_save();
// The cause (errno, EIO when unknown) of the failed save that left the
// settings in memory newer than the file; 0 when the file holds them.
int settings_unsaved_cause();
// When a save failed since the last one that worked: writes the file again,
// logging "Saved the settings to <file> that were kept for a later save"
// once it works (a cause met again is not logged again). True when the file
// holds the settings.
bool registry_save_kept();
// The settings stored encrypted and hidden from read-outs.
bool registry_is_sensitive(int index);

// What a start finds of the settings file: usable (one complete document
// with the root "pbx-config" and a "random"), missing or empty, unreadable
// (damaged: cut short, not well-formed, or another root), or keyless (a
// complete "pbx-config" without "random").
enum settings_file_state {
    settings_file_usable,
    settings_file_missing,
    settings_file_unreadable,
    settings_file_keyless,
};
settings_file_state probe_settings_file();
// The same for a settings text (the settings of a restore archive).
settings_file_state probe_settings_text(const str& text);
