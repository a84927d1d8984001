#pragma once
// The spoken-value prompts live in the voice phrase builder; this header
// stays for the callers that include it by its older name.
#include "pbx/phrases/voice_phrases.h"
