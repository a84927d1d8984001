#pragma once
// The caller display of group members and the spoken telephone number live
// in the hunt-group and voice-phrase folders; this header stays for the
// callers that include it by its older name.
#include "pbx/hunt/caller_display.h"
#include "pbx/phrases/voice_phrases.h"
