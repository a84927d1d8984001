#pragma once
// The listening log of call recordings: one entry per playback (who, with
// which device, from where), kept in the recording's "recs" row.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

// Appends {"time":..,"user":..,"device":..,"adr":..} (now, in seconds) to
// the JSON array in the recording's "l" cell; a cell that holds no array
// starts a new one. Nothing for a row that does not exist.
void add_recording_access(int recording_row, const str& user, const str& device, const str& address);
