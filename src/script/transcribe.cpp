// Placeholder; see transcribe.h and SEAMS.md.
#include "script/transcribe.h"

#include "core/recent_list.h"

std::vector<transcribe_request> transcribe_seam;

void js_transcribe(int message, const str& pcm, bool cut, const str& language, const str& country_code)
{
    keep_recent(transcribe_seam);
    transcribe_seam.push_back({message, pcm.length(), cut, language, country_code});
}
