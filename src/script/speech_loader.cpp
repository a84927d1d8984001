#include "script/speech_loader.h"

#include "core/recent_list.h"

speech_loader_requests speech_loader_seam;

bool load_speech(const std::vector<str>& missing, int ticket)
{
    if (!speech_loader_seam.running)
        return false;
    keep_recent(speech_loader_seam.missing);
    speech_loader_seam.missing.push_back(missing);
    keep_recent(speech_loader_seam.tickets);
    speech_loader_seam.tickets.push_back(ticket);
    return true;
}
