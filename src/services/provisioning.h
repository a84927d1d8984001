#pragma once
// Phone provisioning: the description files read at start-up.
//
// The ring-tone file is not read yet (SEAMS.md).
#include "core/str.h"

// The ring-tone description file (setting ring_description).
void load_ringtone_descriptions(const str& file_name);
// The dial-plan description file (setting dialplan_description), read as
// the web file store serves it; a missing file reads as empty and changes
// nothing.
void load_dialplan_descriptions(const str& file_name);
