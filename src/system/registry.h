#pragma once
// The settings registry: the 424 numbered system settings (indexes and
// defaults in system/settings_table.h), each a text, owned by the control
// half.
//
// Reading takes no lock: a read copies the shared str, and str copies are
// serialised by the process-wide string lock, so a reader sees the old or
// the new value whole. Writers are control-half threads holding
// ctrl_run_mutex (asserted). The server half never reads here: every write
// reaches its own copy (hook setting_written, server/srv_bridge.h), changed
// or not; it may call registry_index_of, because names never change.
//
// Values are not validated: numbers are decimal texts and booleans "true" and
// "false", parsed by each reader when it reads.
#include <cstdint>

#include "core/str.h"
#include "system/settings_table.h"

// The result of a name lookup that finds nothing.
constexpr int registry_not_found = registry_setting_count;

// Index of the setting of that name, ASCII case ignored, slots without a
// name skipped; registry_not_found when none matches.
int registry_index_of(const str& name);
// The name of a numbered setting; "" outside 0..423.
str registry_name_of(int index);

// Control-side read: "" outside the slots; index 178 (codec_preference) in
// its payload-number form. Asserts that the caller does not hold
// srv_run_mutex.
str ctrl_read_registry(int index);
// The same stored text read in place, for a caller that compares it or
// takes its number at once: valid until the setting's next write. Index 178
// is given as stored, not in its payload-number form.
const str& ctrl_registry_cell(int index);
// The stored value without assertion or conversion; for the log writer
// thread, which holds neither run lock.
str registry_read_nolock(int index);
// Counts every store into a slot (a write, a restore of the defaults): what
// is worked out from settings is still right while the count is the same.
// Control half, as the writes.
uint64_t registry_generation();

// Stores and posts the value; no side effect, no save (start-up's listener
// ports from the command line). Ignored outside 0..423.
void ctrl_write_setting(int index, const str& value);
// The write of every other caller: stores the value, applies the setting's
// side effect when the value changed (log_duration: on every write; the
// side effects of higher layers through the hook setting_changed), saves
// the settings file when save is set, and posts the setting. Ignored (nothing
// stored, saved or posted) outside 0..423, except the installation slots
// 424..429 (settings_table.h), which are stored and saved but never posted.
void ctrl_write_registry(int index, const str& value, bool save);

// The codec preference with codec names turned into payload numbers
// ("ilbc" and "opus" stay names; unknown items are dropped).
str codec_preference_to_payloads(const str& value);

// The log level slot that a log_event_ setting (11..33) sets; -1 for any
// other index.
int log_level_slot_of_setting(int index);

// For the settings file: every slot back to its built-in default, and a
// plain store without side effect or post.
void registry_assign_defaults();
void registry_store(int index, const str& value);
