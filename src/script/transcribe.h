#pragma once
// Speech to text for voicemails through the script "transcribe.js"; its
// callback hands the text to deliver_voicemail_message. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// system.transcribe(message, audio, cut, language, country code, callback)
// with the message's row, its 16-bit PCM audio as a buffer (cut: it was
// shortened to the limit) and callback(message, text), which delivers the
// message with the text (once). When the script or the function is
// missing, or it throws ("JavaScript threw error for transcription",
// SCRIPT, level 1), the message is delivered at once without a
// transcript, so that no voicemail waits for a transcript that cannot
// come.
void js_transcribe(int message, const str& pcm, bool cut, const str& language, const str& country_code);
