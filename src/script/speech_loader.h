#pragma once
// Missing prompt files fetched or synthesised by the script
// "transcribe.js". Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// system.speech(list, command, callback) with the missing entries (server
// file names, and "text:" language ":" base64 text for speech to
// synthesise), the ticket of the command held for them, and
// callback(files, command): files is an object whose members, named by the
// entries of the list, hold the files' content (a buffer or a string);
// each is written (a "text:" entry to "audio_<language>/synth/<MD5 of the
// decoded text>.wav"; content that is no playable WAV is brought to 8 kHz
// first, else dropped), and the held command is then posted (prompts_loaded,
// server/prompt_commands.h). Only the first callback of a ticket counts,
// and only entries of its list are written. False when the script or the
// function is missing or it throws ("JavaScript threw error for loading
// speech"): nothing will call back, and the caller posts the command.
bool load_speech(const std::vector<str>& missing, int ticket);
