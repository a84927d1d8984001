#pragma once
// The ring tones the ring-tone description names for calls that carry no
// melody of their own, and the tone of intercom calls. Control half; the
// description loader (services/provisioning/description_files.h) sets the
// names.
#include "core/str.h"

// The names of the tones of type "internal" and "external"; empty when
// none is defined.
void default_ring_melodies(str& internal, str& external);
// The name of the tone of type "intercom"; empty when none is defined.
str ring_melody_intercom();

// The last named tone of each type read; empty until one is read.
extern str ringtone_intercom;
extern str ringtone_internal;
extern str ringtone_external;
