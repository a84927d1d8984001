#pragma once
// Phone provisioning: the description files read at start-up.
//
// The ring-tone file is not read yet, and no message-waiting notification
// table is kept (SEAMS.md).
#include <cstddef>

#include "core/str.h"

// The ring-tone description file (setting ring_description).
void load_ringtone_descriptions(const str& file_name);
// The dial-plan description file (setting dialplan_description), read as
// the web file store serves it; a missing file reads as empty and changes
// nothing.
void load_dialplan_descriptions(const str& file_name);
// Entries of the message-waiting notification table ("mwi-notify" of the
// provisioning data), one per domain, 0 for the system-wide set.
size_t mwi_notify_table_size();
