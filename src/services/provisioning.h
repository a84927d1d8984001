#pragma once
// Phone provisioning: the description files read at start-up.
//
// Placeholder until provisioning exists (SEAMS.md): nothing is read.
#include "core/str.h"

// The ring-tone description file (setting ring_description).
void load_ringtone_descriptions(const str& file_name);
// The dial-plan description file (setting dialplan_description).
void load_dialplan_descriptions(const str& file_name);
