#pragma once
// The audio language of a call: what "$a" prompts of its legs are read in.
#include "core/str.h"

// The call's "lang" cell, else its domain's "lang_audio", else the system's
// "language_audio", else "en". Call 0 (no call) has no cells of its own.
// Control half, ctrl_run_mutex held.
str get_call_language(int call);
// The tone language of the call's domain: "lang_tones", else the system's
// "language_tones", else "en".
str get_call_tone_language(int call);
