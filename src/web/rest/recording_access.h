#pragma once
// The listening log of call recordings: one entry per playback (who, with
// which device, from where).
//
// Placeholder until the REST API for system administration exists
// (SEAMS.md): the entries are kept in memory only.
#include <vector>

#include "core/str.h"

void log_recording_access(int recording_row, const str& user, const str& device, const str& address);
extern std::vector<str> recording_access_entries;
