#pragma once
// The ring tones the provisioning definitions name for calls that carry no
// melody of their own, and the tone of intercom calls. Control half.
#include "core/str.h"

// The names of the tones of type "internal" and "external"; empty when
// none is defined.
void default_ring_melodies(str& internal, str& external);
// The name of the tone of type "intercom"; empty when none is defined.
str ring_melody_intercom();

// Placeholder state until provisioning loads the definitions: the intercom
// tone name that ring_melody_intercom answers (tests set it).
struct ring_melodies_record {
    str intercom;
};
extern ring_melodies_record ring_melodies_seam;
