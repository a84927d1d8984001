// Placeholder; see transcribe.h and SEAMS.md.
#include "script/transcribe.h"

std::vector<transcribe_request> transcribe_seam;

void js_transcribe(int message, const str& pcm, bool cut, const str& language, const str& country_code)
{
    transcribe_seam.push_back({message, pcm.length(), cut, language, country_code});
}
