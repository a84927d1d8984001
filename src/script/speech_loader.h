#pragma once
// Missing prompt files fetched or synthesised by the script host.
//
// Placeholder until the script host exists (SEAMS.md): no loader runs, so
// nothing is started and the caller posts its held command itself. Tests
// may make the placeholder accept requests (speech_loader_seam.running) to
// stand in for a loader that calls back later, or never.
#include <vector>

#include "core/str.h"

// Starts loading the missing entries (server file names, and "text:"
// language ":" base64 text for speech to synthesise) for the command held
// under the ticket; the loader writes the files and then calls
// prompts_loaded (server/prompt_commands.h) with the ticket. False when no
// loader runs: nothing will call back. Control half, ctrl_run_mutex held.
bool load_speech(const std::vector<str>& missing, int ticket);

struct speech_loader_requests {
    bool running = false;
    std::vector<std::vector<str>> missing;
    std::vector<int> tickets;
};
extern speech_loader_requests speech_loader_seam;
