#include "script/speech_loader.h"

speech_loader_requests speech_loader_seam;

bool load_speech(const std::vector<str>& missing, int ticket)
{
    if (!speech_loader_seam.running)
        return false;
    speech_loader_seam.missing.push_back(missing);
    speech_loader_seam.tickets.push_back(ticket);
    return true;
}
