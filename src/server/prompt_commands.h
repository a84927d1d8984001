#pragma once
// The prompt gate of the commands that play prompts: prompt names resolved
// into server file names, and a command held back until its prompts are at
// hand.
//
// Placeholder until the prompt commands exist (SEAMS.md): names stay as
// given and every command is posted at once. Control half, ctrl_run_mutex
// held.
#include "core/str.h"

// The prompt list with its "$" items rewritten into server file names,
// joined with single blanks. port chooses the call's language.
str resolve_audio_names(const str& port, const str& prompt_list);
// Posts the command at once when every prompt of the list is at hand,
// else once the missing prompts have been prepared.
void post_when_prompts_ready(const str& port, const str& prompt_list, const str& command);
