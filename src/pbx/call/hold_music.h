#pragma once
// The music a held party hears: chosen by the application that serves the
// call, else the domain's own music source. Control half, ctrl_run_mutex
// held.
#include "core/str.h"

// What to play: a source text, its extra text (a seek position), the volume
// in percent and the index of the music row (0: none of the domain's rows).
struct hold_music {
    str file;
    str extra;
    int volume = 100;
    int index = 0;
};

// The music for the other party when holding_leg of the call puts it on hold.
hold_music get_hold_music(int call, const str& type, int holding_leg, int domain);
// The target gain of the music for a volume in percent (65536 is unity).
int hold_music_gain(int volume);

// The applications' own choices. A call-handler call plays the holding
// extension's music (get_extension_moh), a queue call its queue's, a hunt
// group call its group's (hunt_call::music_on_hold_source), an external
// call its owner's or holder's (get_hold_moh_source,
// pbx/records/last_call_stamp.h).
void leg_hold_music(int holding_leg, int domain, hold_music& music);
void acd_call_hold_music(int call, int domain, hold_music& music);
