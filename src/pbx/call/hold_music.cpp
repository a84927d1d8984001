// Which music a held party hears, by the application of the call.
#include "pbx/call/hold_music.h"

#include <climits>
#include <cstdint>

#include "pbx/acd/acd_call.h"
#include "pbx/attendant/call_handler.h"
#include "pbx/hunt/hunt_call.h"
#include "pbx/records/last_call_stamp.h"
#include "system/audio_languages.h"

namespace {

void domain_music(int domain, hold_music& music)
{
    music.file = moh_source(domain, music.extra, music.volume, music.index);
}

}  // namespace

hold_music get_hold_music(int call, const str& type, int holding_leg, int domain)
{
    hold_music music;
    if (type == "acd")
        acd_call_hold_music(call, domain, music);
    else if (type == "hunt")
        hunt_call(call, 0).music_on_hold_source(music.file, music.extra, music.volume, music.index);
    else if (type == "attendant")
        leg_hold_music(holding_leg, domain, music);
    else if (type == "extcall")
        get_hold_moh_source(holding_leg, domain, music);
    else
        domain_music(domain, music);
    return music;
}

int hold_music_gain(int volume)
{
    // Widened first: a volume set far above 100 must not overflow.
    const int64_t gain = int64_t(volume) * 65536 / 100;
    return gain < 0 ? 0 : gain > INT_MAX ? INT_MAX : int(gain);
}

void leg_hold_music(int holding_leg, int domain, hold_music& music)
{
    get_extension_moh(holding_leg, domain, music.file, music.extra, music.volume, music.index);
}

// The queue's own music row when it may use it, else the domain's.
void acd_call_hold_music(int call, int, hold_music& music)
{
    acd_call(call, 0).moh_source(music.file, music.extra, music.volume, music.index);
}
