#pragma once
// The web interface back end's control of the recording of an account's
// current call ("start", "stop", ...).
//
// Placeholder until the web interface back end exists (SEAMS.md): nothing
// is recorded; the commands are kept.
#include <vector>

#include "core/str.h"

void control_call_recording(int account, const str& command);
extern std::vector<str> call_recording_commands;
