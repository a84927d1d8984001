#pragma once
// Speech to text for voicemails through the script "transcribe.js"; its
// callback hands the text to deliver_voicemail_message.
//
// Placeholder until the script host exists (SEAMS.md): no script runs, the
// request is kept (transcribe_seam) and no callback ever comes.
// Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

// Hands the message's 16-bit PCM audio (cut: it was shortened to the
// limit) to the script with the language and country code.
void js_transcribe(int message, const str& pcm, bool cut, const str& language, const str& country_code);

struct transcribe_request {
    int message = 0;
    int bytes = 0;
    bool cut = false;
    str language;
    str country_code;
};
extern std::vector<transcribe_request> transcribe_seam;
